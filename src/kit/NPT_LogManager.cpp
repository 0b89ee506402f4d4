/*
 * Chooses the configuration text, parses it and hands the result to the log file.
 */
#include "kit/NPT_LogManager.h"

#include <cstdlib>
#include <string>

#include "foundation/logging/Log.h"
#include "kit/KitLogConfig.h"
#include "kit/KitLogFile.h"

NPT_LogManager& NPT_LogManager::GetDefault() {
  static NPT_LogManager manager;
  return manager;
}

NPT_Result NPT_LogManager::Configure(std::string_view config) {
  std::string text(config);
  // An empty variable counts as unset.
  if (const char* replacement = std::getenv("NEPTUNE_LOG_CONFIG"); replacement && *replacement) text = replacement;

  // Parsing comes before Apply, so a refused text never reaches the log file's current
  // configuration.
  const KitLogConfigParse parsed = ParseKitLogConfig(text);
  if (!parsed.ok()) {
    Log::Format(LogLevel::Error, "NPT_LogManager::Configure - {}", parsed.error);
    return NPT_ERROR_INVALID_SYNTAX;
  }
  return KitLogFile::GetSingleton().Apply(parsed.config);
}
