// Test double: a Preferences object whose store is an in-memory map, with no
// definitions until the test adds them (or calls initialize() for the
// registry's).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "preferences/PreferenceText.h"
#include "preferences/Preferences.h"

// Keeps each preference as text in one map and parses it on every typed read, so a value written
// with setString can be read back as any of the four types. The reads go through stored(), which
// copies the text out under the mutex, so parsing happens after the lock is released. An id with
// no entry gives the caller's default.
class MemoryPreferences final : public Preferences {
 public:
  MemoryPreferences() : Preferences(std::nullopt) {}

  bool readBool(std::string_view id, bool defaultValue) const override {
    const std::optional<std::string> text = stored(id);
    // Just the text "1" reads as true; a stored "true" or empty text gives false, not the default.
    return text ? *text == "1" : defaultValue;
  }
  std::string readString(std::string_view id, const std::string& defaultValue) const override {
    return stored(id).value_or(defaultValue);
  }
  int32_t readInt(std::string_view id, int32_t defaultValue) const override {
    const std::optional<std::string> text = stored(id);
    return text ? ReadLeadingInt(*text) : defaultValue;
  }
  double readDouble(std::string_view id, double defaultValue) const override {
    const std::optional<std::string> text = stored(id);
    return text ? ReadLeadingDouble(*text) : defaultValue;
  }
  bool setString(std::string_view id, std::string_view value) override {
    const std::lock_guard lock(mutex_);
    values_[std::string(id)] = std::string(value);
    return true;
  }
  bool remove(std::string_view id) override {
    const std::lock_guard lock(mutex_);
    // Erasing an id that isn't stored does nothing, and the result is still true.
    values_.erase(std::string(id));
    return true;
  }

 private:
  std::optional<std::string> stored(std::string_view id) const {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(id);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;  // guarded by mutex_
};
