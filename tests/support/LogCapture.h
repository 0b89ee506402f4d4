// Test helper: reads back what the process-wide logger wrote. The first
// capture starts logging into a temporary folder that lives until the
// process ends; each capture sees only the text written after it was made,
// so it works whether each test runs in its own process or all in one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LogCapture {
 public:
  LogCapture();

  // Waits for the logger to write what is queued, then returns the text
  // written since this capture was made.
  std::string text() const;
  // How often `needle` occurs in text().
  std::size_t count(std::string_view needle) const;
  // How many ERROR lines whose message starts with `message` there are.
  std::size_t errorCount(std::string_view message) const;

 private:
  std::string path_;
  std::uintmax_t start_;
};
