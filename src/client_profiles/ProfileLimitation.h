// One rule of a client profile that restricts what the client accepts: a
// property of a part, stream or media compared with a value. Rules are read
// from profile files (or built from a client's media settings) and shared
// read-only afterwards. How a rule is judged is in LimitationEvaluation.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_profiles/AttributeReads.h"
#include "client_profiles/LimitationScope.h"

// How a rule compares the actual value with its limit. The values are bits so
// that callers can ask for several operators at once.
enum class LimitationOperator : int32_t {
  Match = 1,
  UpperBound = 4,
  LowerBound = 16,
  NotMatch = 32,
};

// Operator masks the decisions ask with: the upper-bound rules, the
// lower-bound rules, and every rule.
inline constexpr int32_t kUpperBoundOperators = 6;
inline constexpr int32_t kLowerBoundOperators = 24;
inline constexpr int32_t kAllOperators = -1;

// How a value text may be compared (bits of ClassifyValue's answer).
struct ValueKind {
  static constexpr uint32_t kText = 1;
  static constexpr uint32_t kDecimal = 2;
  static constexpr uint32_t kInteger = 4;
};

// The decision code a rule reports unless its maker sets another.
inline constexpr int32_t kLimitationDecisionCode = 3000;

// The fields a judgement reads of every rule it meets come first, within
// the rule's first 64 bytes: a decision walks a few rules of several lists
// for every item, and a rule read this way costs one cache line, not three.
struct ProfileLimitation {
  uint32_t scope = LimitationScope::kPart;
  LimitationOperator op = LimitationOperator::Match;
  // How `value` may be compared (ValueKind bits): ClassifyValue(value) when a
  // value is given, else text only.
  uint32_t valueKinds = ValueKind::kText;
  // Decision code reported when the rule applies.
  int32_t code = kLimitationDecisionCode;
  // A limit `value` was given: a given empty value differs from none.
  bool hasValue = false;
  // The rule applies when the actual value is missing.
  bool isRequired = false;
  // Test every stream of the scope's type, not only the selected one.
  bool allStreams = false;
  // Considered only when deciding a conversion.
  bool onlyTranscodes = false;
  // Considered only when deciding direct play.
  bool onlyDirectPlay = false;
  // AttributeReadSlotOf(property), set where the rule is made; a rule
  // without one has its attribute looked up at every judgement.
  uint8_t readSlot = kNoAttributeReadSlot;
  // `value` as numbers, parsed once where the rule is made
  // (PrepareLimitValue) instead of on every judgement; the value of a rule
  // made without it is parsed when judged.
  struct ParsedLimit {
    bool prepared = false;
    std::optional<int64_t> integer;
    std::optional<double> decimal;
  };
  ParsedLimit parsedLimit;
  // Attribute name on the object the scope selects, trimmed of blanks.
  std::string property;
  // The limit.
  std::string value;
  // Text the actual value must contain.
  std::string substring;
  // Values of which the actual value must be one.
  std::vector<std::string> list;
};

using ProfileLimitationHandle = std::shared_ptr<const ProfileLimitation>;
using ProfileLimitationList = std::vector<ProfileLimitationHandle>;

// The kinds of comparison a value text allows (ValueKind bits): "" is text
// (1); digits only are integer, decimal and text (7); digits with one or more
// "." and nothing else are decimal and text (3); anything else (a sign, a
// blank, a letter) is text (1).
uint32_t ClassifyValue(std::string_view text);

// Sets `parsedLimit` from `value`, once that value is final.
void PrepareLimitValue(ProfileLimitation& limitation);

// "part", "video", "audio", "subtitle", "media", "synthetic" for the single
// scopes, "all" for the mask LimitationScope::kAll, "" for anything else.
const char* LimitationScopeName(uint32_t scope);

// The first rule of `list` whose scope has a bit of `scopeMask`, whose
// operator has a bit of `operatorMask` and whose property equals `name`
// ignoring ASCII case; an empty handle when none does. For reading limits out
// of a profile, not for judging a value.
ProfileLimitationHandle FindLimitation(const ProfileLimitationList& list, uint32_t scopeMask, int32_t operatorMask,
                                       std::string_view name);

// A new rule: `property` of `scope` at most `bound` (code 3000).
std::shared_ptr<ProfileLimitation> MakeUpperBoundLimitation(uint32_t scope, std::string property, int32_t bound);
