// The process-wide logger. Lines pass a level threshold, get the thread's log
// context as prefix, are masked for secrets and are written by one writer
// thread, "TMS Logger", to <log directory>/<name>.log (or to syslog).
//
// Entry points may be called from any thread, also before InitializeLogging:
// such lines are queued and written after the first file's header.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

enum class LogLevel : int32_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Verbose = 4 };

// The name written in a line for a level: "ERROR" ... "VERBOSE", "?" otherwise.
const char* LogLevelName(int32_t level);

class Log {
 public:
  // The one logger, made on first use and never destroyed.
  static Log& GetSingleton();

  // printf-style; the compiler checks the format against the arguments, so
  // pass std::string as .c_str().
  static void Printf(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // "{}"-style; the format is checked at compile time. A runtime format
  // (fmt::runtime) that cannot be filled ends in Log::Fatal.
  template <typename... Args>
  static void Format(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    if (!IsEnabled(level)) return;
    FormatChecked(level, format.get(), fmt::make_format_args(args...));
  }

  // printf-style with an already started argument list (the XML error handler).
  static void VPrintf(LogLevel level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // Logs "FATAL ERROR: <message>" at ERROR, flushes, then throws
  // std::runtime_error carrying the message.
  [[noreturn]] static void Fatal(const std::string& message);

  // Waits until the writer has drained the queue. Returns at once when no
  // writer runs yet or when called on the writer thread.
  static void Flush();

  // True when a line of this level passes the current threshold.
  static bool IsEnabled(LogLevel level);

 private:
  static void FormatChecked(LogLevel level, fmt::string_view format, fmt::format_args args);
};

// Starts logging under `logName` (first call only). On failure writes
// "Startup Crash.log" in the log directory and rethrows.
void InitializeLogging(const std::string& logName);
