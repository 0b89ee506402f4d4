// Log lines of the media decisions: DEBUG lines about one item are dropped
// for quiet requests (the engine sets quiet while it tries candidates).
//
// With protocol "*" the engine decides each conversion target once and takes
// the decision of the winner as the final one (MediaDecision.cpp). For a
// caller that is not quiet, each such candidate is decided as the final
// decision would be, inside a HeldCandidateScope: what the final decision
// would log is held for the winner (HeldLogLines), and only the lines a
// quiet decision writes are written at once. The helpers below give the few
// lines that differ between the two their two forms.
#pragma once

#include <string_view>
#include <utility>

#include "foundation/logging/HeldLogLines.h"
#include "media_decisions/MediaDecisionContext.h"

// Log::Printf at DEBUG unless the context's options are quiet.
void DecisionDebug(const MediaDecisionContext& context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Log::Printf at DEBUG for a line quiet decisions write too.
void DecisionDebugAlways(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs `lines` on the calling thread for one candidate decided as a full
// decision: DEBUG lines are only held, the others written and held.
class HeldCandidateScope {
 public:
  explicit HeldCandidateScope(HeldLogLines& lines);
  ~HeldCandidateScope();
  HeldCandidateScope(const HeldCandidateScope&) = delete;
  HeldCandidateScope& operator=(const HeldCandidateScope&) = delete;

  // True inside a scope on the calling thread.
  static bool Active();

 private:
  HeldLogLines::Scope scope_;
  bool saved_;
};

// Runs `log(title)` for a line about the item that quiet decisions write
// with an empty title: once as the context's decision writes it, and inside
// a HeldCandidateScope once more, the first time written with the empty
// title and the second time only held with the context's title.
template <typename LogLine>
void DecisionItemLine(const MediaDecisionContext& context, LogLine&& log) {
  // Its two forms depend on whether a candidate is decided: a tape of them
  // cannot be replayed in the other kind of decision.
  HeldLogLines::MarkRecordingNotReplayable();
  if (!HeldCandidateScope::Active()) {
    log(std::string_view(context.title));
    return;
  }
  {
    const HeldLogLines::Scope written(nullptr);
    log(std::string_view());
  }
  const HeldLogLines::Scope onlyHeld(HeldLogLines::Mode::kHoldAll);
  log(std::string_view(context.title));
}

// For the length of a step whose lines every decision writes, quiet or not
// (the limitation tests of conversion targets): inside a HeldCandidateScope
// they are written and held.
class AlwaysWrittenLinesScope {
 public:
  AlwaysWrittenLinesScope() : scope_(HeldLogLines::Mode::kWriteAndKeep) {}

 private:
  HeldLogLines::Scope scope_;
};

// Runs `log()` for a line only a decision that is not quiet writes: held, not
// written, inside a HeldCandidateScope.
template <typename LogLine>
void DecisionFullOnlyLine(LogLine&& log) {
  const HeldLogLines::Scope onlyHeld(HeldLogLines::Mode::kHoldAll);
  log();
}
