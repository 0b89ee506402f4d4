// The layer's log manager: configures the layer's own log (kit/KitLog.h) from
// a configuration text (kit/KitLogConfig.h gives the format). The environment
// variable NEPTUNE_LOG_CONFIG, when set and not empty, replaces whatever text
// the caller passes.
//
// Threading: Configure may be called from any thread; calls are serialised.
#pragma once

#include <string_view>

#include "kit/NptTypes.h"

class NPT_LogManager {
 public:
  // The process-wide manager.
  static NPT_LogManager& GetDefault();

  // Applies `config` (or NEPTUNE_LOG_CONFIG). Returns NPT_SUCCESS;
  // NPT_ERROR_INVALID_SYNTAX for a text the parser refuses (the reason is
  // logged at ERROR in the program's log); NPT_ERROR_CANNOT_OPEN_FILE when
  // the log file's folder is missing or not writable. On failure the earlier
  // configuration stays in force.
  NPT_Result Configure(std::string_view config);

 private:
  NPT_LogManager() = default;
};
