// The UPnP layer's own log: what the layer writes about its SSDP, HTTP, SOAP
// and DIDL work goes to the layer's log file ("Tarn DLNA Server Neptune.log"
// as the program configures it), not to the program's log. Its level and file
// are set by NPT_LogManager::Configure (kit/NPT_LogManager.h); until then, and
// at level OFF, nothing is written.
//
// Threading: every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/core.h>

// The layer's levels, most severe first; a line is written when its level is
// at or above the configured one.
enum class KitLogLevel : int32_t { Fatal = 0, Severe = 1, Warning = 2, Info = 3, Fine = 4, Finer = 5, Finest = 6 };

class KitLog {
 public:
  // True when a line of this level would be written.
  static bool IsEnabled(KitLogLevel level);

  // "{}"-style, checked at compile time. Lines carry the thread's log
  // context and have known secrets masked, as the program's log does.
  template <typename... Args>
  static void Format(KitLogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    if (!IsEnabled(level)) return;
    Write(level, fmt::vformat(format, fmt::make_format_args(args...)));
  }

  // Queues one line (no level test beyond the writer's own).
  static void Write(KitLogLevel level, std::string text);

  // Waits until every queued line is in the file.
  static void Flush();
};
