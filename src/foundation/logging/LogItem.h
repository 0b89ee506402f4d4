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

// Who logged a line and when.
struct LogStamp {
  pthread_t thread{};
  int64_t seconds = 0;
  int32_t milliseconds = 0;
  // The monotonic clock in nanoseconds, which orders the lines of different
  // threads; 0 when unknown.
  uint64_t monotonic = 0;

  // The calling thread and the current time. The wall-clock time is the
  // monotonic clock plus the difference between the two clocks, which each
  // thread measures again every few milliseconds.
  static LogStamp Now();
};

class LogItem {
 public:
  // Stamps the calling thread and the current wall-clock time.
  LogItem(int32_t level, std::string text);
  LogItem(int32_t level, const LogStamp& stamp, std::string text);

  int32_t level() const { return level_; }
  void setLevel(int32_t level) { level_ = level; }
  pthread_t thread() const { return stamp_.thread; }
  const LogStamp& stamp() const { return stamp_; }
  // The message; the logger prefixes the log context and masks it in place.
  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

  // Makes this item another line, reusing its text's storage and, within the
  // same second, its formatted timestamp.
  void reset(int32_t level, const LogStamp& stamp, std::string_view text);

  // The local time of the item as "%b %d, %Y %H:%M:%S" + ".%03d"
  // (e.g. "Jan 05, 2024 09:03:07.045"), made on first use and cached.
  std::string_view GetTimestampText();

 private:
  int32_t level_;
  LogStamp stamp_;
  std::string text_;
  char timestamp_[32] = {};
  std::size_t timestampLength_ = 0;  // 0: not made for the current stamp
  // The second timestamp_ holds and where its milliseconds start.
  int64_t formattedSeconds_ = 0;
  std::size_t secondsLength_ = 0;
  bool haveSeconds_ = false;
};
