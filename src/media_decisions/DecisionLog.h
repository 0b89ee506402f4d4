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

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "foundation/logging/HeldLogLines.h"
#include "foundation/logging/Log.h"
#include "media_decisions/MediaDecisionContext.h"

// Log::Printf at DEBUG unless the context's options are quiet.
void DecisionDebug(const MediaDecisionContext& context, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace decision_log_detail {

// A piece's text; a literal's length is known when compiling, so that its
// copy is made in line.
template <std::size_t N>
constexpr std::string_view PieceText(const char (&literal)[N]) {
  return std::string_view(literal, N - 1);
}
inline std::string_view PieceText(std::string_view text) { return text; }

inline char* PutPiece(char* at, std::string_view text) {
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// DebugLineOfPieces for a line too long for the stack or a piece holding a
// NUL: joined on the heap, each piece cut at its NUL.
void WriteJoinedLine(std::span<const std::string_view> pieces);

}  // namespace decision_log_detail

// Logs at DEBUG the line `pieces` (texts, literals and DecimalText) make
// together, as Log::Printf at DEBUG with "%s" for each piece would: joined on
// the stack and handed over finished, instead of the format of every line of
// every item being walked a character at a time. Like "%s", a piece ends at
// a NUL it holds. Callers check that the decision is not quiet.
template <typename... Pieces>
void DebugLineOfPieces(const Pieces&... pieces) {
  if (!Log::IsEnabled(LogLevel::Debug)) return;
  const std::string_view texts[] = {decision_log_detail::PieceText(pieces)...};
  std::size_t size = 0;
  for (const std::string_view text : texts) size += text.size();
  char line[384];
  if (size >= sizeof(line)) {
    decision_log_detail::WriteJoinedLine(texts);
    return;
  }
  char* at = line;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((at = decision_log_detail::PutPiece(at, texts[I])), ...);
  }(std::index_sequence_for<Pieces...>{});
  *at = '\0';
  // A NUL inside a piece would end the whole line.
  if (std::memchr(line, '\0', size) != nullptr) {
    decision_log_detail::WriteJoinedLine(texts);
    return;
  }
  Log::Printf(LogLevel::Debug, "%s", line);
}

// The decimal text of an integer (what "%d" writes), for DebugLineOfPieces.
class DecimalText {
 public:
  explicit DecimalText(int64_t value) : size_(std::to_chars(digits_, digits_ + sizeof(digits_), value).ptr - digits_) {}
  operator std::string_view() const { return std::string_view(digits_, static_cast<std::size_t>(size_)); }

 private:
  char digits_[24];
  std::ptrdiff_t size_;
};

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
