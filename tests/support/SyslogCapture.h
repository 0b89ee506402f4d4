// Test helper: routes the process-wide logger to memory for the lifetime of
// the object, through the logger's syslog seam, so a test can assert which
// lines a call logged and at which level.
#pragma once

#include <syslog.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/Log.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"

class SyslogCapture {
 public:
  struct Line {
    int priority;  // LOG_ERR, LOG_WARNING, LOG_INFO or LOG_DEBUG
    std::string text;
  };

  SyslogCapture() {
    // The logger starts once per process, and one started in syslog mode
    // never opens a log file: it is started (if no test did yet) the way
    // LogCapture starts it, with its file, so captures of either kind work
    // in any order within one process. Syslog mode is chosen per line.
    LogCapture{};
    environment_.set("TARN_MEDIA_SERVER_USE_SYSLOG", "1");
    Log::GetSingleton().SetSyslogWriterForTesting(&Record);
    Log::Flush();
    const std::lock_guard lock(Mutex());
    Lines().clear();
  }
  ~SyslogCapture() {
    Log::Flush();
    Log::GetSingleton().SetSyslogWriterForTesting(nullptr);
  }
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  // Every line written since the capture started (or since the last clear).
  std::vector<Line> lines() const {
    Log::Flush();
    const std::lock_guard lock(Mutex());
    return Lines();
  }
  // How many lines of `priority` contain `fragment`.
  size_t count(int priority, std::string_view fragment) const {
    const std::vector<Line> all = lines();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
      return line.priority == priority && line.text.find(fragment) != std::string::npos;
    }));
  }
  void clear() {
    Log::Flush();
    const std::lock_guard lock(Mutex());
    Lines().clear();
  }

 private:
  static void Record(int priority, const char* text) {
    const std::lock_guard lock(Mutex());
    Lines().push_back({priority, text});
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }

  TempEnvironment environment_;
};
