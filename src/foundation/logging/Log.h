// The process-wide logger. Lines pass a level threshold, get the thread's log
// context as prefix, are masked for secrets and are written by one writer
// thread, "TMS Logger", to <log directory>/<name>.log (or to syslog).
//
// Entry points may be called from any thread, also before InitializeLogging:
// such lines are queued and written after the first file's header.
//
// The logger reads its preferences through GetSettings() and follows their
// changes through the event "tarn.event.preferences.modified".
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "foundation/logging/BaseLog.h"
#include "foundation/logging/ServerEventSink.h"

enum class LogLevel : int32_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Verbose = 4 };

// The name written in a line for a level: "ERROR" ... "VERBOSE", "?" otherwise.
const char* LogLevelName(int32_t level);

template <typename T>
class NoDestructor;

class Log final : public BaseLog, public IServerEventSink {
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
    FormatChecked(level, static_cast<fmt::string_view>(format), fmt::make_format_args(args...));
  }

  // printf-style with an already started argument list (the XML error handler).
  // A format the C library cannot fill logs nothing.
  static void VPrintf(LogLevel level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // Logs "FATAL ERROR: <message>" at ERROR, flushes, then throws
  // std::runtime_error carrying the message.
  [[noreturn]] static void Fatal(const std::string& message);

  // Waits until the writer has drained the queue. Returns at once when no
  // writer runs yet or when called on the writer thread.
  static void Flush();

  // True when a line of this level passes the current threshold.
  static bool IsEnabled(LogLevel level) { return static_cast<int32_t>(level) <= GetSingleton().GetThreshold(); }

  // Re-reads LogMemoryUse, LogTokensForDebug, LogVerbose, logDebug and
  // LogSynchronous. The threshold only rises: VERBOSE with LogVerbose, DEBUG
  // with logDebug or LogMemoryUse.
  void ApplyLogPreferences();
  // Re-applies the preferences when `id` is exactly one of the five above.
  void OnPreferenceChanged(std::string_view id);

  // BaseLog
  std::string GetName() const override;
  // True when TARN_MEDIA_SERVER_USE_SYSLOG is set.
  bool UseSyslog() const override;
  // Subscribes to "tarn.event.preferences.modified", then applies the preferences.
  void SubscribeToEvents() override;
  // Fires "tarn.event.log.sent".
  void OnLogSent() override;
  std::string GetLogDirectory() const override;
  // The preference LogNumFiles.
  int GetNumLogFiles() const override;
  // The preference TarnOnlineUsername.
  std::string GetUserName() const override;
  // The registered start-up banner (StartupBanner.h).
  void WriteHeader() override;
  // Masks the value after each known token pattern with 'x' unless
  // LogTokensForDebug is on, and the value after each crash-report key
  // pattern always. A value ends at the next "&", blank, quote or the end of
  // the line, so a token of any length is masked whole.
  void ScrubTokens(std::span<char> text) const override;
  void ScrubTokens(std::string& text) const { ScrubTokens(std::span<char>(text)); }

  // IServerEventSink
  void onPreferencesModified(const std::string& id) override;

 private:
  friend class NoDestructor<Log>;
  Log() = default;

  static void FormatChecked(LogLevel level, fmt::string_view format, fmt::format_args args);

  std::atomic<bool> memoryUse_{false};
  std::atomic<bool> tokenLogging_{false};
};

// Starts logging under `logName` (first call only). On failure writes
// "Startup Crash.log" in the log directory and rethrows.
void InitializeLogging(const std::string& logName);
