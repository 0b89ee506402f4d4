/*
 * Writes the decisions' debug lines and marks the thread while a candidate is decided. The level
 * is checked before arguments are formatted, so a disabled DEBUG level costs little.
 */
#include "media_decisions/DecisionLog.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "foundation/logging/Log.h"
#include "media_decisions/MediaDecisionContext.h"

namespace {

thread_local bool tHeldCandidate = false;

}  // namespace

void DecisionDebug(const MediaDecisionContext& context, const char* format, ...) {
  if (context.options.quiet || !Log::IsEnabled(LogLevel::Debug)) return;
  va_list args;
  va_start(args, format);
  Log::VPrintf(LogLevel::Debug, format, args);
  va_end(args);
}

void decision_log_detail::WriteJoinedLine(std::span<const std::string_view> pieces) {
  std::string line;
  // Without a NUL, find gives npos and substr keeps the whole piece; "ab\0c" adds "ab".
  for (const std::string_view piece : pieces) line.append(piece.substr(0, piece.find('\0')));
  Log::Printf(LogLevel::Debug, "%s", line.c_str());
}

void DecisionDebugAlways(const char* format, ...) {
  if (!Log::IsEnabled(LogLevel::Debug)) return;
  const HeldLogLines::Scope writtenAndHeld(HeldLogLines::Mode::kWriteAndKeep);
  va_list args;
  va_start(args, format);
  Log::VPrintf(LogLevel::Debug, format, args);
  va_end(args);
}

// The previous flag is saved so that nested scopes restore it; they must close in reverse order on
// the same thread.
HeldCandidateScope::HeldCandidateScope(HeldLogLines& lines)
    : scope_(&lines, HeldLogLines::Mode::kHoldDebug), saved_(tHeldCandidate) {
  tHeldCandidate = true;
}

HeldCandidateScope::~HeldCandidateScope() { tHeldCandidate = saved_; }

bool HeldCandidateScope::Active() { return tHeldCandidate; }
