#include "client_profiles/LimitationEvaluation.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "client_profiles/AttributeReads.h"
#include "client_profiles/ValueMatching.h"
#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/WholeNumber.h"
#include "server_client/AttributeHelpers.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

template <typename Number>
bool Compare(LimitationOperator op, Number actual, Number limit) {
  switch (op) {
    case LimitationOperator::Match:
      return actual != limit;
    case LimitationOperator::UpperBound:
      return actual > limit;
    case LimitationOperator::LowerBound:
      return actual < limit;
    case LimitationOperator::NotMatch:
      return actual == limit;
  }
  return false;
}

const char* OperatorText(LimitationOperator op) {
  switch (op) {
    case LimitationOperator::Match:
      return "!=";
    case LimitationOperator::UpperBound:
      return ">";
    case LimitationOperator::LowerBound:
      return "<";
    case LimitationOperator::NotMatch:
      return "==";
  }
  return "";
}

// An actual value: ClassifyValue's kinds and, for an integer text that fits
// 64 bits, its value, read in one pass.
struct ActualValue {
  uint32_t kinds = ValueKind::kText;
  std::optional<int64_t> integer;
};

// The whole text, digit by digit with an overflow check: texts that are not
// short runs of digits (decimals, words, numbers past 18 digits).
ActualValue ReadActualSlowly(std::string_view text) {
  ActualValue actual;
  uint32_t kinds = ValueKind::kText | ValueKind::kDecimal | ValueKind::kInteger;
  uint64_t value = 0;
  bool fits = true;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      const auto digit = static_cast<uint64_t>(c - '0');
      if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
        fits = false;
      } else {
        value = value * 10 + digit;
      }
    } else if (c == '.') {
      kinds &= ~ValueKind::kInteger;
    } else {
      kinds = ValueKind::kText;
      break;
    }
  }
  actual.kinds = kinds;
  if ((kinds & ValueKind::kInteger) && fits) actual.integer = static_cast<int64_t>(value);
  return actual;
}

// Most values are a few digits (sizes, bitrates, levels); 18 digits cannot
// pass 64 bits, so they need no overflow check.
constexpr size_t kDigitsThatAlwaysFit = 18;

ActualValue ReadActual(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() <= kDigitsThatAlwaysFit) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
      const auto digit = static_cast<uint64_t>(static_cast<unsigned char>(text[i])) - '0';
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (i == text.size()) {
      return {ValueKind::kText | ValueKind::kDecimal | ValueKind::kInteger, static_cast<int64_t>(value)};
    }
  }
  return ReadActualSlowly(text);
}

// Whether the rule forbids `actual`, judged as numbers of the kinds both
// allow; nothing when they cannot be compared as numbers.
std::optional<bool> CompareAsNumbers(const ProfileLimitation& limitation, std::string_view actual,
                                     const ActualValue& read, uint32_t kinds) {
  const ProfileLimitation::ParsedLimit& parsed = limitation.parsedLimit;
  if (kinds & ValueKind::kInteger) {
    // 64 bits: part sizes and bitrates in bits per second pass 32 bits.
    const auto limit = parsed.prepared ? parsed.integer : ParseWholeNumber<int64_t>(limitation.value);
    if (read.integer && limit) return Compare(limitation.op, *read.integer, *limit);
  }
  if (kinds & (ValueKind::kInteger | ValueKind::kDecimal)) {
    const auto actualNumber = ParseWholeNumber<double>(actual);
    const auto limit = parsed.prepared ? parsed.decimal : ParseWholeNumber<double>(limitation.value);
    if (actualNumber && limit) return Compare(limitation.op, *actualNumber, *limit);
    // Several points, or a number beyond every range: not comparable, so the
    // rule cannot say the value is forbidden.
    return false;
  }
  return std::nullopt;
}

// The DEBUG line about a required value that is missing. Kept out of line:
// EvaluateLimitation runs for every rule of every list, and needs these
// texts rarely.
[[gnu::cold, gnu::noinline]] void LogMissingValue(const ProfileLimitation& limitation, std::string_view title) {
  Log::Printf(LogLevel::Debug, "%s: unable to obtain value for %s.%s", std::string(title).c_str(),
              LimitationScopeName(limitation.scope), limitation.property.c_str());
}

[[gnu::cold, gnu::noinline]] void LogStringFallback(const ProfileLimitation& limitation) {
  Log::Printf(LogLevel::Error,
              "ProfileLimitation evaluation for %s.%s fell back to string for non-matched comparison. "
              "Limitation was ignored.",
              LimitationScopeName(limitation.scope), limitation.property.c_str());
}

// Logs the line of a rule that applies to `actual`, "<title> - <detail>", and
// sets `detail` unless it is null. The line is written once, on the stack as
// a rule, with the detail as its tail: a decision meets a few applying rules
// for every item it judges, and most of their reasons are only judged by
// their code. Out of line but not cold: compiled for size, each piece of the
// line would be copied by a call of its own.
[[gnu::noinline]] void DescribeApplyingRule(const ProfileLimitation& limitation, std::string_view actual,
                                            std::string_view title, std::string* detail) {
  const bool logged = Log::IsEnabled(LogLevel::Debug);
  if (!detail && !logged) return;
  const std::string_view scope = LimitationScopeName(limitation.scope);
  const std::string_view op = OperatorText(limitation.op);
  constexpr std::string_view kSeparator = " - ";
  constexpr std::string_view kApplies = " limitation applies: ";
  std::string_view suffix;
  std::size_t limitSize = 0;
  if (limitation.hasValue) {
    limitSize = limitation.value.size();
  } else if (!limitation.substring.empty()) {
    limitSize = limitation.substring.size();
    suffix = " [substring]";
  } else {
    for (const std::string& entry : limitation.list) limitSize += entry.size() + 1;
    if (limitSize > 0) --limitSize;
    suffix = " [list]";
  }
  const std::size_t detailSize = scope.size() + 1 + limitation.property.size() + kApplies.size() + actual.size() + 1 +
                                 op.size() + 1 + limitSize + suffix.size();
  const std::size_t lineSize = title.size() + kSeparator.size() + detailSize;
  char onStack[512];
  std::string onHeap;
  char* line = onStack;
  if (lineSize >= sizeof(onStack)) {
    onHeap.resize(lineSize);
    line = onHeap.data();
  }
  char* at = line;
  const auto put = [&at](std::string_view piece) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  };
  put(title);
  put(kSeparator);
  const char* const detailStart = at;
  put(scope);
  *at++ = '.';
  put(limitation.property);
  put(kApplies);
  put(actual);
  *at++ = ' ';
  put(op);
  *at++ = ' ';
  if (limitation.hasValue) {
    put(limitation.value);
  } else if (!limitation.substring.empty()) {
    put(limitation.substring);
  } else {
    for (std::size_t i = 0; i < limitation.list.size(); ++i) {
      if (i > 0) *at++ = '|';
      put(limitation.list[i]);
    }
  }
  put(suffix);
  *at = '\0';
  if (detail) detail->assign(detailStart, detailSize);
  if (logged) Log::Printf(LogLevel::Debug, "%s", line);
}

uint32_t StreamKindOfScope(uint32_t scope) {
  switch (scope) {
    case LimitationScope::kVideo:
      return kVideoStream;
    case LimitationScope::kAudio:
      return kAudioStream;
    case LimitationScope::kSubtitle:
      return kSubtitleStream;
    default:
      return 0;
  }
}

// Whether a rule's answer does not depend on which stream a selection holds:
// part, media and synthetic rules, and rules about every stream of a kind.
bool PartWide(const ProfileLimitation& limitation) {
  return limitation.allStreams || StreamKindOfScope(limitation.scope) == 0;
}

// The single object a scope selects from the selection; may be null.
const PropertyContainer* SelectedObject(uint32_t scope, const LimitationSubjects& selection) {
  switch (scope) {
    case LimitationScope::kPart:
      return selection.part;
    case LimitationScope::kVideo:
      return selection.videoStream;
    case LimitationScope::kAudio:
      return selection.audioStream;
    case LimitationScope::kSubtitle:
      return selection.subtitleStream;
    case LimitationScope::kMedia:
      return selection.media;
    default:
      return nullptr;
  }
}

// What judging one rule against one value found, before any line about the
// item is written.
enum class Verdict {
  kClear,
  // Does not apply; an ERROR line was written (a text against a bound).
  kClearAfterError,
  kApplies,
  // Applies: the value is missing and the rule requires one.
  kMissingRequired,
};

bool Forbids(Verdict verdict) { return verdict == Verdict::kApplies || verdict == Verdict::kMissingRequired; }

// Judge() for a value that is not a short run of digits against an integer
// limit: read as CompareAsNumbers and MatchValue need.
[[gnu::noinline]] Verdict JudgeRead(const ProfileLimitation& limitation, std::string_view actual) {
  const ActualValue read = ReadActual(actual);
  const uint32_t kinds = read.kinds & limitation.valueKinds;
  bool applies = false;
  if (const auto numeric = CompareAsNumbers(limitation, actual, read, kinds)) {
    applies = *numeric;
  } else {
    const bool matches = MatchValue(actual, limitation.substring, nullptr, limitation.list, limitation.value);
    if (limitation.op == LimitationOperator::Match) {
      applies = !matches;
    } else if (limitation.op == LimitationOperator::NotMatch) {
      applies = matches;
    } else {
      LogStringFallback(limitation);
      return Verdict::kClearAfterError;
    }
  }
  return applies ? Verdict::kApplies : Verdict::kClear;
}

// In line in the walks, which judge most rules of a decision.
[[gnu::always_inline]] inline Verdict Judge(const ProfileLimitation& limitation, std::string_view actual,
                                            bool forTranscode, bool forDirectPlay) {
  if ((limitation.onlyTranscodes && !forTranscode) || (limitation.onlyDirectPlay && !forDirectPlay)) {
    return Verdict::kClear;
  }
  if (actual.empty()) return limitation.isRequired ? Verdict::kMissingRequired : Verdict::kClear;

  // Most rules bound an integer and most values are a few digits: compared
  // here as CompareAsNumbers would.
  const ProfileLimitation::ParsedLimit& parsed = limitation.parsedLimit;
  if (parsed.integer && parsed.prepared && (limitation.valueKinds & ValueKind::kInteger) &&
      actual.size() <= kDigitsThatAlwaysFit) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < actual.size(); ++i) {
      const auto digit = static_cast<uint64_t>(static_cast<unsigned char>(actual[i])) - '0';
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (i == actual.size()) {
      return Compare(limitation.op, static_cast<int64_t>(value), *parsed.integer) ? Verdict::kApplies
                                                                                   : Verdict::kClear;
    }
  }
  return JudgeRead(limitation, actual);
}

// The lines (and detail) of a verdict that forbids `actual`; nothing when
// `title` is empty.
void Report(Verdict verdict, const ProfileLimitation& limitation, std::string_view actual, std::string_view title,
            std::string* detail) {
  if (title.empty()) return;
  if (verdict == Verdict::kMissingRequired) {
    LogMissingValue(limitation, title);
  } else if (verdict == Verdict::kApplies) {
    DescribeApplyingRule(limitation, actual, title, detail);
  }
}

bool AppliesToObject(const ProfileLimitation& limitation, const PropertyContainer* object, bool forTranscode,
                     bool forDirectPlay, std::string_view title, std::string* detail) {
  const std::string_view actual = object ? object->getView(limitation.property) : std::string_view();
  const Verdict verdict = Judge(limitation, actual, forTranscode, forDirectPlay);
  if (!Forbids(verdict)) return false;
  Report(verdict, limitation, actual, title, detail);
  return true;
}

// The item's title for the lines of a walk, read when a rule first needs it:
// most walks find no applying rule and need none.
class WalkTitle {
 public:
  WalkTitle(const LimitationSubjects& selection, bool quiet) : selection_(selection), quiet_(quiet) {}
  std::string_view get() {
    if (!title_) {
      if (quiet_ || !selection_.item) {
        title_ = std::string_view();
      } else {
        title_ = selection_.itemTitle ? *selection_.itemTitle : selection_.item->getView("title");
      }
    }
    return *title_;
  }

 private:
  const LimitationSubjects& selection_;
  const bool quiet_;
  std::optional<std::string_view> title_;
};

// Judges `actual`, writing the lines of a rule that forbids it.
Verdict JudgeValue(const ProfileLimitation& limitation, std::string_view actual, bool forTranscode,
                   bool forDirectPlay, WalkTitle& title, std::string* detail) {
  const Verdict verdict = Judge(limitation, actual, forTranscode, forDirectPlay);
  if (Forbids(verdict)) Report(verdict, limitation, actual, title.get(), detail);
  return verdict;
}

Verdict JudgeObject(const ProfileLimitation& limitation, const PropertyContainer* object, bool forTranscode,
                    bool forDirectPlay, WalkTitle& title, std::string* detail) {
  const std::string_view actual = object ? object->getView(limitation.property) : std::string_view();
  return JudgeValue(limitation, actual, forTranscode, forDirectPlay, title, detail);
}

// Whether `limitation` applies to the selection, with its detail.
Verdict JudgeSelection(const ProfileLimitation& limitation, bool forTranscode, bool forDirectPlay,
                       const LimitationSubjects& selection, WalkTitle& title, std::string* detail) {
  if (limitation.scope == LimitationScope::kSynthetic) {
    if (!EqualsIgnoringAsciiCase(limitation.property, "videostreamcount") || !selection.part) return Verdict::kClear;
    std::vector<std::shared_ptr<TarnStream>> videoStreams;
    selection.part->streamsOfType(kVideoStream, videoStreams);
    return JudgeValue(limitation, std::to_string(videoStreams.size()), forTranscode, forDirectPlay, title, detail);
  }
  const uint32_t streamKind = StreamKindOfScope(limitation.scope);
  if (limitation.allStreams && streamKind != 0) {
    if (!selection.part) return Verdict::kClear;
    std::vector<std::shared_ptr<TarnStream>> streams;
    selection.part->streamsOfType(static_cast<int32_t>(streamKind), streams);
    Verdict walked = Verdict::kClear;
    for (const auto& stream : streams) {
      const Verdict verdict = JudgeObject(limitation, stream.get(), forTranscode, forDirectPlay, title, detail);
      if (Forbids(verdict)) return verdict;
      if (verdict == Verdict::kClearAfterError) walked = verdict;
    }
    return walked;
  }
  return JudgeObject(limitation, SelectedObject(limitation.scope, selection), forTranscode, forDirectPlay, title,
                     detail);
}

}  // namespace

bool EvaluateLimitation(const ProfileLimitation& limitation, std::string_view actual, bool forTranscode,
                        bool forDirectPlay, std::string_view title, std::string& detail) {
  const Verdict verdict = Judge(limitation, actual, forTranscode, forDirectPlay);
  if (!Forbids(verdict)) return false;
  Report(verdict, limitation, actual, title, &detail);
  return true;
}

bool LimitationApplies(const ProfileLimitation& limitation, std::string_view actual, bool forTranscode,
                       bool forDirectPlay, std::string_view title) {
  const Verdict verdict = Judge(limitation, actual, forTranscode, forDirectPlay);
  if (!Forbids(verdict)) return false;
  Report(verdict, limitation, actual, title, nullptr);
  return true;
}

std::size_t KeepApplyingRules(std::span<const ProfileLimitation*> rules, std::string_view actual, bool forTranscode,
                              bool forDirectPlay) {
  std::size_t kept = 0;
  for (const ProfileLimitation* rule : rules) {
    // No title: an applying rule writes no line.
    if (Forbids(Judge(*rule, actual, forTranscode, forDirectPlay))) rules[kept++] = rule;
  }
  return kept;
}

std::size_t KeepRulesApplyingToInteger(std::span<const ProfileLimitation*> rules, int32_t value,
                                       std::string_view actual, bool forTranscode, bool forDirectPlay) {
  std::size_t kept = 0;
  for (const ProfileLimitation* rule : rules) {
    const ProfileLimitation::ParsedLimit& parsed = rule->parsedLimit;
    // What Judge finds for the digits of a value that is not negative.
    const bool judgedAsIntegers = value >= 0 && parsed.integer && parsed.prepared &&
                                  (rule->valueKinds & ValueKind::kInteger) &&
                                  !(rule->onlyTranscodes && !forTranscode) && !(rule->onlyDirectPlay && !forDirectPlay);
    const bool applies = judgedAsIntegers ? Compare(rule->op, int64_t{value}, *parsed.integer)
                                          : Forbids(Judge(*rule, actual, forTranscode, forDirectPlay));
    if (applies) rules[kept++] = rule;
  }
  return kept;
}

bool LimitationAppliesToObject(const ProfileLimitation& limitation,
                               const std::shared_ptr<const PropertyContainer>& object, bool forTranscode,
                               bool forDirectPlay, std::string_view title, std::string& detail) {
  return AppliesToObject(limitation, object.get(), forTranscode, forDirectPlay, title, &detail);
}

bool AnyLimitationApplies(const ProfileLimitationList& list, uint32_t scopeMask, bool forTranscode, bool forDirectPlay,
                          const std::shared_ptr<const PropertyContainer>& object, std::string_view title) {
  for (const auto& limitation : list) {
    if (!limitation || (limitation->scope & scopeMask) == 0) continue;
    if (AppliesToObject(*limitation, object.get(), forTranscode, forDirectPlay, title, nullptr)) return true;
  }
  return false;
}

LimitationSubjects LimitationSubjects::Of(const MediaInformation& selection) {
  LimitationSubjects subjects;
  subjects.item = selection.item.get();
  subjects.media = selection.media.get();
  subjects.part = selection.part.get();
  subjects.videoStream = selection.videoStream.get();
  subjects.audioStream = selection.audioStream.get();
  subjects.subtitleStream = selection.subtitleStream.get();
  return subjects;
}

DecisionReason EvaluateLimitations(const ProfileLimitationList& list, uint32_t scopeMask, bool forTranscode,
                                   bool forDirectPlay, const MediaInformation& selection, bool quiet) {
  return EvaluateLimitations(list, scopeMask, forTranscode, forDirectPlay, LimitationSubjects::Of(selection), quiet);
}

DecisionReason EvaluateLimitations(const ProfileLimitationList& list, uint32_t scopeMask, bool forTranscode,
                                   bool forDirectPlay, const LimitationSubjects& selection, bool quiet,
                                   ReasonUse use) {
  WalkTitle title(selection, quiet);
  // Set only by the rule that applies, which ends the walk.
  std::string detail;
  std::string* const wanted = use == ReasonUse::kText ? &detail : nullptr;
  PartWideRuleOutcomes* const shared = selection.partWideOutcomes;
  const PartWideRuleOutcomes::Walk walk{&list, scopeMask, forTranscode, forDirectPlay, selection.part, selection.media};
  const bool skipPartWide = shared && shared->known(walk);
  // Part-wide rules were judged, all without a line.
  bool partWideJudged = false;
  bool partWideQuiet = true;
  for (const auto& limitation : list) {
    if (!limitation || (limitation->scope & scopeMask) == 0) continue;
    const bool partWide = shared && PartWide(*limitation);
    if (partWide && skipPartWide) continue;
    partWideJudged |= partWide;
    Verdict verdict;
    if (limitation->allStreams || limitation->scope == LimitationScope::kSynthetic) {
      verdict = JudgeSelection(*limitation, forTranscode, forDirectPlay, selection, title, wanted);
    } else {
      // One object: the rule's value read and judged here.
      const PropertyContainer* object = SelectedObject(limitation->scope, selection);
      std::string_view actual;
      if (object) {
        actual = selection.reads && limitation->readSlot != kNoAttributeReadSlot
                     ? selection.reads->read(*object, limitation->readSlot, limitation->property)
                     : object->getView(limitation->property);
      }
      verdict = Judge(*limitation, actual, forTranscode, forDirectPlay);
      if (Forbids(verdict)) {
        const std::string_view named = title.get();
        Report(verdict, *limitation, actual, named, wanted);
        if (selection.refusal) {
          *selection.refusal = {.known = true,
                                .rule = limitation.get(),
                                .actual = actual,
                                .title = named,
                                .missingValue = verdict == Verdict::kMissingRequired};
        }
      }
    }
    if (Forbids(verdict)) {
      if (use == ReasonUse::kCodeOnly) return DecisionReason{limitation->code, nullptr};
      return ReasonAppCannotPlay(limitation->code, std::move(detail));
    }
    if (verdict == Verdict::kClearAfterError) {
      if (partWide) partWideQuiet = false;
      if (selection.wroteLineWithoutApplying) *selection.wroteLineWithoutApplying = true;
    }
  }
  if (partWideJudged && partWideQuiet) shared->remember(walk);
  return {};
}

bool PartWideRuleOutcomes::known(const Walk& walk) const {
  for (size_t i = 0; i < size_; ++i) {
    if (walks_[i] == walk) return true;
  }
  return false;
}

void PartWideRuleOutcomes::remember(const Walk& walk) {
  if (size_ < kCapacity) walks_[size_++] = walk;
}

void WriteRefusalLines(const RefusalLines& refusal) {
  if (!refusal.known || !refusal.rule) return;
  Report(refusal.missingValue ? Verdict::kMissingRequired : Verdict::kApplies, *refusal.rule, refusal.actual,
         refusal.title, nullptr);
}

bool LimitationsApply(const ProfileLimitationList& list, bool forTranscode, bool forDirectPlay,
                      const MediaInformation& selection, bool quiet) {
  return EvaluateLimitations(list, LimitationScope::kAll, forTranscode, forDirectPlay, selection, quiet).code != 0;
}
