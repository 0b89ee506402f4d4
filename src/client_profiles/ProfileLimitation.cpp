/*
 * Works out how a limit text can be compared, turns it into numbers, and finds or builds rules.
 * ClassifyValue and PrepareLimitValue derive a rule's comparison data from its text, while
 * MakeUpperBoundLimitation starts from a number and fills in the same fields directly.
 * FindLimitation returns a shared handle to the rule in the list, not a copy of it.
 */
#include "client_profiles/ProfileLimitation.h"

#include "foundation/text/StringUtils.h"
#include "foundation/text/WholeNumber.h"

uint32_t ClassifyValue(std::string_view text) {
  if (text.empty()) return ValueKind::kText;
  uint32_t kinds = ValueKind::kText | ValueKind::kDecimal | ValueKind::kInteger;
  for (const char c : text) {
    // Only the text bit is left, and no later character can bring a kind back. For "12a4" the
    // kinds are 7 until the "a" makes them 1, and the "4" is not examined.
    if (kinds < ValueKind::kDecimal) break;
    if (c >= '0' && c <= '9') continue;
    if (c == '.') {
      kinds &= ~ValueKind::kInteger;
    } else {
      kinds &= ~(ValueKind::kInteger | ValueKind::kDecimal);
    }
  }
  return kinds;
}

void PrepareLimitValue(ProfileLimitation& limitation) {
  limitation.parsedLimit.integer = ParseWholeNumber<int64_t>(limitation.value);
  limitation.parsedLimit.decimal = ParseWholeNumber<double>(limitation.value);
  // Records that the parsing was done, not that it gave a number.
  limitation.parsedLimit.prepared = true;
}

const char* LimitationScopeName(uint32_t scope) {
  switch (scope) {
    case LimitationScope::kPart:
      return "part";
    case LimitationScope::kVideo:
      return "video";
    case LimitationScope::kAudio:
      return "audio";
    case LimitationScope::kSubtitle:
      return "subtitle";
    case LimitationScope::kMedia:
      return "media";
    case LimitationScope::kSynthetic:
      return "synthetic";
    case LimitationScope::kAll:
      return "all";
    default:
      return "";
  }
}

ProfileLimitationHandle FindLimitation(const ProfileLimitationList& list, uint32_t scopeMask, int32_t operatorMask,
                                       std::string_view name) {
  const std::string wanted = ToLower(name);
  for (const auto& limitation : list) {
    if (!limitation) continue;
    if ((limitation->scope & scopeMask) == 0) continue;
    // With mask 6, UpperBound (4) passes, while Match (1), LowerBound (16) and NotMatch (32) share
    // no bit with it.
    if ((static_cast<int32_t>(limitation->op) & operatorMask) == 0) continue;
    if (ToLower(limitation->property) == wanted) return limitation;
  }
  return nullptr;
}

std::shared_ptr<ProfileLimitation> MakeUpperBoundLimitation(uint32_t scope, std::string property, int32_t bound) {
  auto limitation = std::make_shared<ProfileLimitation>();
  limitation->scope = scope;
  limitation->op = LimitationOperator::UpperBound;
  limitation->property = std::move(property);
  limitation->value = std::to_string(bound);
  limitation->hasValue = true;
  limitation->valueKinds = ValueKind::kText | ValueKind::kDecimal | ValueKind::kInteger;
  // What PrepareLimitValue would read back from the text, known already:
  // every decision builds these rules from its settings.
  limitation->parsedLimit.integer = bound;
  limitation->parsedLimit.decimal = static_cast<double>(bound);
  limitation->parsedLimit.prepared = true;
  // Taken from the rule's own field, as the parameter was moved from above.
  limitation->readSlot = AttributeReadSlotOf(limitation->property);
  return limitation;
}
