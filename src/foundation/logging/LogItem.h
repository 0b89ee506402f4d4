// One log line in flight between the caller and the writer, shared by
// reference count so queuing copies no text.
//
// Threading: made on the calling thread; afterwards touched by one thread at a
// time (the caller until it is queued, then whoever writes it under the
// logger's write lock).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LogItem {
 public:
  // Stamps the calling thread and the current wall-clock time.
  LogItem(int32_t level, std::string text);

  int32_t level() const { return level_; }
  void setLevel(int32_t level) { level_ = level; }
  pthread_t thread() const { return thread_; }
  // The message; the logger prefixes the log context and masks it in place.
  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

  // The local time of the item as "%b %d, %Y %H:%M:%S" + ".%03d"
  // (e.g. "Jan 05, 2024 09:03:07.045"), made on first use and cached.
  std::string_view GetTimestampText();

 private:
  int32_t level_;
  pthread_t thread_;
  std::string text_;
  int64_t seconds_ = 0;
  int32_t milliseconds_ = 0;
  char timestamp_[32] = {};
  std::size_t timestampLength_ = 0;
};
