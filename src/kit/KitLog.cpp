/*
 * Static front of the layer's log: the level test reads the singleton file's threshold, and
 * writing queues an item there for its writer.
 */
#include "kit/KitLog.h"

#include <memory>

#include "foundation/logging/LogItem.h"
#include "kit/KitLogFile.h"

bool KitLog::IsEnabled(KitLogLevel level) {
  // Severity falls as numbers rise: with threshold 3, Warning (2) passes and Fine (4) does not.
  return static_cast<int32_t>(level) <= KitLogFile::GetSingleton().GetThreshold();
}

void KitLog::Write(KitLogLevel level, std::string text) {
  KitLogFile::GetSingleton().Enqueue(std::make_shared<LogItem>(static_cast<int32_t>(level), std::move(text)));
}

void KitLog::Flush() { KitLogFile::GetSingleton().Drain(); }
