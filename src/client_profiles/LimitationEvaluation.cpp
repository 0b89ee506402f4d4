#include "client_profiles/LimitationEvaluation.h"

#include <cstdint>
#include <optional>
#include <vector>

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

std::string JoinList(const std::vector<std::string>& list) {
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) joined += '|';
    joined += list[i];
  }
  return joined;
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

ActualValue ReadActual(std::string_view text) {
  if (text.empty()) return {};
  // Most values are a few digits (sizes, bitrates, levels); 18 digits cannot
  // pass 64 bits, so they need no overflow check.
  constexpr size_t kDigitsThatAlwaysFit = 18;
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

// Sets and logs the detail of a rule that applies to `actual`.
[[gnu::cold, gnu::noinline]] void DescribeApplyingRule(const ProfileLimitation& limitation, std::string_view actual,
                                                       std::string_view title, std::string& detail) {
  std::string limit;
  const char* suffix = "";
  if (limitation.hasValue) {
    limit = limitation.value;
  } else if (!limitation.substring.empty()) {
    limit = limitation.substring;
    suffix = " [substring]";
  } else {
    limit = JoinList(limitation.list);
    suffix = " [list]";
  }
  detail = std::string(LimitationScopeName(limitation.scope)) + "." + limitation.property + " limitation applies: " + std::string(actual) + " " +
           OperatorText(limitation.op) + " " + limit + suffix;
  Log::Printf(LogLevel::Debug, "%s - %s", std::string(title).c_str(), detail.c_str());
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

bool AppliesToObject(const ProfileLimitation& limitation, const PropertyContainer* object, bool forTranscode,
                     bool forDirectPlay, std::string_view title, std::string& detail) {
  const std::string_view actual = object ? object->getView(limitation.property) : std::string_view();
  return EvaluateLimitation(limitation, actual, forTranscode, forDirectPlay, title, detail);
}

// Whether `limitation` applies to the selection, with its detail.
bool AppliesToSelection(const ProfileLimitation& limitation, bool forTranscode, bool forDirectPlay,
                        const LimitationSubjects& selection, std::string_view title, std::string& detail) {
  if (limitation.scope == LimitationScope::kSynthetic) {
    if (!EqualsIgnoringAsciiCase(limitation.property, "videostreamcount") || !selection.part) return false;
    std::vector<std::shared_ptr<TarnStream>> videoStreams;
    selection.part->streamsOfType(kVideoStream, videoStreams);
    return EvaluateLimitation(limitation, std::to_string(videoStreams.size()), forTranscode, forDirectPlay, title,
                              detail);
  }
  const uint32_t streamKind = StreamKindOfScope(limitation.scope);
  if (limitation.allStreams && streamKind != 0) {
    if (!selection.part) return false;
    std::vector<std::shared_ptr<TarnStream>> streams;
    selection.part->streamsOfType(static_cast<int32_t>(streamKind), streams);
    for (const auto& stream : streams) {
      if (AppliesToObject(limitation, stream.get(), forTranscode, forDirectPlay, title, detail)) return true;
    }
    return false;
  }
  return AppliesToObject(limitation, SelectedObject(limitation.scope, selection), forTranscode, forDirectPlay, title,
                         detail);
}

}  // namespace

bool EvaluateLimitation(const ProfileLimitation& limitation, std::string_view actual, bool forTranscode,
                        bool forDirectPlay, std::string_view title, std::string& detail) {
  if ((limitation.onlyTranscodes && !forTranscode) || (limitation.onlyDirectPlay && !forDirectPlay)) return false;

  if (actual.empty()) {
    if (!limitation.isRequired) return false;
    if (!title.empty()) LogMissingValue(limitation, title);
    return true;
  }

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
      return false;
    }
  }

  if (applies && !title.empty()) DescribeApplyingRule(limitation, actual, title, detail);
  return applies;
}

bool LimitationApplies(const ProfileLimitation& limitation, std::string_view actual, bool forTranscode,
                       bool forDirectPlay, std::string_view title) {
  std::string detail;
  return EvaluateLimitation(limitation, actual, forTranscode, forDirectPlay, title, detail);
}

bool LimitationAppliesToObject(const ProfileLimitation& limitation,
                               const std::shared_ptr<const PropertyContainer>& object, bool forTranscode,
                               bool forDirectPlay, std::string_view title, std::string& detail) {
  return AppliesToObject(limitation, object.get(), forTranscode, forDirectPlay, title, detail);
}

bool AnyLimitationApplies(const ProfileLimitationList& list, uint32_t scopeMask, bool forTranscode, bool forDirectPlay,
                          const std::shared_ptr<const PropertyContainer>& object, std::string_view title) {
  std::string detail;
  for (const auto& limitation : list) {
    if (!limitation || (limitation->scope & scopeMask) == 0) continue;
    if (AppliesToObject(*limitation, object.get(), forTranscode, forDirectPlay, title, detail)) return true;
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
                                   bool forDirectPlay, const LimitationSubjects& selection, bool quiet) {
  // The title is only needed for log lines: read it once, on the first rule
  // in scope.
  std::optional<std::string_view> title;
  // Set only by the rule that applies, which ends the walk.
  std::string detail;
  for (const auto& limitation : list) {
    if (!limitation || (limitation->scope & scopeMask) == 0) continue;
    if (!title) {
      if (quiet || !selection.item) {
        title = std::string_view();
      } else {
        title = selection.itemTitle ? *selection.itemTitle : selection.item->getView("title");
      }
    }
    if (AppliesToSelection(*limitation, forTranscode, forDirectPlay, selection, *title, detail)) {
      return ReasonAppCannotPlay(limitation->code, std::move(detail));
    }
  }
  return {};
}

bool LimitationsApply(const ProfileLimitationList& list, bool forTranscode, bool forDirectPlay,
                      const MediaInformation& selection, bool quiet) {
  return EvaluateLimitations(list, LimitationScope::kAll, forTranscode, forDirectPlay, selection, quiet).code != 0;
}
