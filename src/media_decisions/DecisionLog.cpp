#include "media_decisions/DecisionLog.h"

#include <cstdarg>

#include "foundation/logging/Log.h"
#include "media_decisions/MediaDecisionContext.h"

void DecisionDebug(const MediaDecisionContext& context, const char* format, ...) {
  if (context.options.quiet || !Log::IsEnabled(LogLevel::Debug)) return;
  va_list args;
  va_start(args, format);
  Log::VPrintf(LogLevel::Debug, format, args);
  va_end(args);
}
