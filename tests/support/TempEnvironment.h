// Test fixture helper: a fresh temporary folder with HOME and every
// TARN_MEDIA_SERVER_* directory variable pointed into it. The previous values
// come back and the folder is removed when the object is destroyed.
#pragma once

#include <map>
#include <optional>
#include <string>

class TempEnvironment {
 public:
  TempEnvironment();
  ~TempEnvironment();
  TempEnvironment(const TempEnvironment&) = delete;
  TempEnvironment& operator=(const TempEnvironment&) = delete;

  // The temporary root; every variable points below it.
  const std::string& root() const { return root_; }
  // root() + "/" + relative.
  std::string path(const std::string& relative) const;

  // Sets (or, with std::nullopt, unsets) a variable for this object's lifetime.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;
};
