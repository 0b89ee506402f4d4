/*
 * Finds the profile rules that bear on one property of a stream and adjusts numbers to them.
 * Collect gathers rules by scope, operator and property, either from the profile maps or from a
 * set gathered earlier and held in the scope. ApplicableRules then keeps those that apply to the
 * current value, and the clamp functions hand the result to ClampNumberToLimitations. The channel
 * functions leave out that middle step and pass on every rule found. Borrowed lists hold plain
 * pointers, so the profiles, the target and the extra list must outlive them.
 */
#include "media_decisions/StreamLimitations.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/logging/Log.h"
#include "client_profiles/ClientProfile.h"
#include "client_profiles/LimitationEvaluation.h"
#include "client_profiles/TranscodeTargetProfile.h"
#include "foundation/media/NumberParsing.h"
#include "media_decisions/BorrowedLimitations.h"
#include "media_decisions/LimitationClamp.h"
#include "server_client/PropertyContainer.h"

namespace {

using BorrowedRules = BorrowedLimitationList;

// The overloads let one set of templates fill both kinds of list. The first stores the handle
// itself; the other two store a plain pointer, valid only while the source list still holds the
// rule.
void Keep(const ProfileLimitationHandle& rule, ProfileLimitationList& out) { out.push_back(rule); }
void Keep(const ProfileLimitationHandle& rule, BorrowedRules& out) { out.push_back(rule.get()); }
void Keep(const ProfileLimitationHandle& rule, GatheredLimitationList& out) { out.push_back(rule.get()); }

// The property filter of a gathering; none keeps every property.
using PropertyFilter = const std::string_view*;

// Folds A to Z only, whatever the locale; other bytes must match exactly.
char FoldedCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// EqualsIgnoringAsciiCase in line: every value adjustment walks the rules of
// its stream by property name, and the names are a few letters.
bool SamePropertyName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldedCase(a[i]) != FoldedCase(b[i])) return false;
  }
  return true;
}

// Operators are bit flags here: a rule passes when its operator shares at least one bit with the
// mask. A null `property` accepts every name.
bool Wanted(const ProfileLimitation& rule, int32_t operatorMask, PropertyFilter property) {
  if ((static_cast<int32_t>(rule.op) & operatorMask) == 0) return false;
  return !property || SamePropertyName(rule.property, *property);
}

template <typename Out>
void CollectFrom(const ProfileLimitationList& list, uint32_t streamScope, int32_t operatorMask,
                 PropertyFilter property, Out& out) {
  for (const auto& rule : list) {
    // The scope is compared for equality, not as a mask, so callers have to pass one single scope.
    // Two scopes combined with "or" would not match a rule that belongs to just one of them. Null
    // handles are skipped.
    if (!rule || rule->scope != streamScope) continue;
    if (!Wanted(*rule, operatorMask, property)) continue;
    Keep(rule, out);
  }
}

// The rules of the entry under `name` (else "*") of `map`; none without a map.
template <typename Profile, typename Out>
void CollectFromMap(const NameKeyedProfileMap<Profile>* map, std::string_view name, uint32_t streamScope,
                    int32_t operatorMask, PropertyFilter property, Out& out) {
  if (!map) return;
  if (const auto* profile = FindProfileRecordByName(*map, name)) {
    CollectFrom(profile->limitations, streamScope, operatorMask, property, out);
  }
}

// Every operator of LimitationOperator.
constexpr int32_t kEveryOperator = -1;

// 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int32_t Saturated(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// A whole decimal integer; values beyond 32 bits (a bitrate or size limit
// written in bits or bytes) saturate instead of failing.
bool ParseInteger(const std::string& text, int32_t& out) {
  const char* end = text.data() + text.size();
  int64_t wide = 0;
  const auto [rest, error] = std::from_chars(text.data(), end, wide);
  // On overflow std::from_chars still moves past all the digits, so this test can come before the
  // error is looked at: "12abc" fails here, while a number of 25 digits goes on to saturate. An
  // empty text leaves `rest` at the end as well and needs its own test. A leading plus sign is not
  // accepted.
  if (rest != end || text.empty()) return false;
  if (error == std::errc::result_out_of_range) {
    // The wide value is not written on overflow, so the sign has to come from the text.
    out = text.front() == '-' ? INT32_MIN : INT32_MAX;
    return true;
  }
  if (error != std::errc()) return false;
  out = Saturated(wide);
  return true;
}

// ParseInteger, reading a rule's own limit as parsed where the rule was made
// when that is a whole 64-bit integer: the same number, saturated alike.
struct ReadIntegerLimit {
  bool operator()(const std::string& text, int32_t& out) const { return ParseInteger(text, out); }
  bool operator()(const ProfileLimitation& rule, int32_t& out) const {
    const ProfileLimitation::ParsedLimit& parsed = rule.parsedLimit;
    // A prepared limit without an integer still goes through the text, where a number too long for
    // 64 bits saturates and anything else fails.
    if (parsed.prepared && parsed.integer) {
      out = Saturated(*parsed.integer);
      return true;
    }
    return ParseInteger(rule.value, out);
  }
};

// Collect without the gathered rules: from the profile records and the extra list.
template <typename Out>
void CollectFromProfiles(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                         std::string_view container, std::string_view codec, PropertyFilter property, Out& out) {
  const ClientProfile* profile = scope.clientProfile.get();
  const TranscodeTargetProfile* target = scope.targetProfile.get();
  const NameKeyedProfileMap<CodecProfile>* codecMap = nullptr;
  const NameKeyedProfileMap<ContainerProfile>* containerMap = nullptr;
  const NameKeyedProfileMap<CodecProfile>* targetMap = nullptr;
  if (profile) {
    // Picks the maps by media kind: 1 uses the video maps, 2 the music maps, and 3 only the photo
    // containers, with no codec rules. With another kind, such as the 0 of a scope made without an
    // item, the three pointers stay null and only protocol and extra rules can be found.
    switch (scope.mediaKind) {
      case 3:
        containerMap = &profile->photoContainerProfiles;
        break;
      case 2:
        codecMap = &profile->musicCodecProfiles;
        containerMap = &profile->musicContainerProfiles;
        if (target) targetMap = &target->audioCodecProfiles;
        break;
      case 1:
        containerMap = &profile->videoContainerProfiles;
        // Subtitles get no target map, so a conversion's target profile adds no rules for them.
        // The last branch takes in every scope other than subtitle and audio.
        if (streamScope == LimitationScope::kSubtitle) {
          codecMap = &profile->subtitleCodecProfiles;
        } else if (streamScope == LimitationScope::kAudio) {
          codecMap = &profile->videoAudioCodecProfiles;
          if (target) targetMap = &target->audioCodecProfiles;
        } else {
          codecMap = &profile->videoCodecProfiles;
          if (target) targetMap = &target->videoCodecProfiles;
        }
        break;
      default:
        break;
    }
  }
  // The rules land in the output in this order: codec, container, target, protocol, extra. Nothing
  // removes duplicates, so a rule present in two of these lists appears twice.
  CollectFromMap(codecMap, codec, streamScope, operatorMask, property, out);
  CollectFromMap(containerMap, container, streamScope, operatorMask, property, out);
  CollectFromMap(targetMap, codec, streamScope, operatorMask, property, out);
  if (profile && !scope.protocol.empty()) {
    CollectFromMap(&profile->protocolProfiles, scope.protocol, streamScope, operatorMask, property, out);
  }
  if (scope.extraLimitations) CollectFrom(*scope.extraLimitations, streamScope, operatorMask, property, out);
}

// Whether two texts are equal; the callers name the container and codec with
// the very strings the rules were gathered for, told so without a comparison.
bool SameText(std::string_view a, std::string_view b) {
  // Equal sizes with the same start address prove equality at once; otherwise the characters are
  // compared, so the answer is the same either way.
  return a.size() == b.size() && (a.data() == b.data() || a == b);
}

template <typename Out>
void Collect(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask, std::string_view container,
             std::string_view codec, PropertyFilter property, Out& out) {
  // Only borrowed output may take the shortcut, because the gathered rules are plain pointers and
  // cannot supply the handles an owning list stores. Other outputs go back to the profiles.
  if constexpr (std::is_same_v<Out, BorrowedRules>) {
    const LimitationScope::GatheredRules& gathered = scope.gathered;
    // The gathered set counts only for the exact scope, container and codec it was made for. Any
    // difference falls through to the full walk, so an outdated set costs time but does not supply
    // rules for another stream.
    if (gathered.set && gathered.streamScope == streamScope && SameText(gathered.container, container) &&
        SameText(gathered.codec, codec)) {
      for (const ProfileLimitation* rule : gathered.rules) {
        // The set was gathered for all operators and properties, so both filters are applied now.
        // The scope needs no second test, as it was compared for the whole set above.
        if (Wanted(*rule, operatorMask, property)) out.push_back(rule);
      }
      return;
    }
  }
  CollectFromProfiles(scope, streamScope, operatorMask, container, codec, property, out);
}

// The gathered rules that apply to `value` (see ApplicableStreamLimitations);
// `number`, when not null, is the integer `value` writes.
BorrowedRules ApplicableRules(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                              std::string_view container, std::string_view codec, std::string_view property,
                              std::string_view value, const int32_t* number = nullptr) {
  BorrowedRules gathered;
  Collect(scope, streamScope, operatorMask, container, codec, &property, gathered);
  // The span covers the storage of `gathered`, so the filters work in place and return how many
  // rules remain at the front; the resize then cuts off the rest. The vector must not grow while
  // the span is in use.
  const std::span<const ProfileLimitation*> rules(gathered.data(), gathered.size());
  // A scope without a target profile is judged as direct play, here and in the other functions
  // that read the scope.
  const bool forDirectPlay = !scope.targetProfile;
  const std::size_t kept = number ? KeepRulesApplyingToInteger(rules, *number, value, scope.forTranscode, forDirectPlay)
                                  : KeepApplyingRules(rules, value, scope.forTranscode, forDirectPlay);
  gathered.resize(kept);
  return gathered;
}

}  // namespace

void CollectStreamLimitations(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                              std::string_view container, std::string_view codec, std::string_view property,
                              ProfileLimitationList& out) {
  Collect(scope, streamScope, operatorMask, container, codec, &property, out);
}

GatheredLimitationList GatherStreamRules(const LimitationScope& scope, uint32_t streamScope,
                                         std::string_view container, std::string_view codec) {
  GatheredLimitationList gathered;
  // Goes straight to the profiles, so a set already held in the scope is not read back. Operators
  // and property are left open because Collect narrows the result for each later question.
  CollectFromProfiles(scope, streamScope, kEveryOperator, container, codec, nullptr, gathered);
  return gathered;
}

void ApplicableStreamLimitations(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                                 std::string_view container, std::string_view codec, std::string_view property,
                                 std::string_view value, ProfileLimitationList& out) {
  ProfileLimitationList gathered;
  Collect(scope, streamScope, operatorMask, container, codec, &property, gathered);
  const bool forDirectPlay = !scope.targetProfile;
  for (auto& rule : gathered) {
    // `gathered` is a local list of handles, so moving a handle out of it leaves the profile's own
    // list untouched. Rules are appended, and what `out` held before stays.
    if (LimitationApplies(*rule, value, scope.forTranscode, forDirectPlay, {})) out.push_back(std::move(rule));
  }
}

void ApplicableStreamLimitations(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                                 std::string_view container, std::string_view codec, std::string_view property,
                                 std::string_view value, BorrowedLimitationList& out) {
  const BorrowedLimitationList gathered =
      ApplicableRules(scope, streamScope, operatorMask, container, codec, property, value);
  // Appends as well. The pointers outlive the local vector because the rules belong to the
  // profiles, the target or the extra list.
  out.insert(out.end(), gathered.begin(), gathered.end());
}

void ClampToLimitations(const ProfileLimitationList& limitations, int32_t& value, bool clamp, bool forTranscode,
                        bool forDirectPlay) {
  ClampNumberToLimitations(limitations, value, clamp, forTranscode, forDirectPlay, ReadIntegerLimit{});
}

bool ClampIntByLimitations(const LimitationScope& scope, uint32_t scopeMask, std::string_view container,
                           std::string_view codec, std::string_view property, int32_t& value) {
  // The value as std::to_string writes it, without a string.
  char digits[16];
  // 16 characters are enough, as the longest 32-bit number, -2147483648, takes 11, so the
  // conversion cannot run out of room. The digits and the number describe the same value for
  // ApplicableRules.
  const auto written = std::to_chars(digits, digits + sizeof(digits), value);
  const BorrowedRules applicable = ApplicableRules(scope, scopeMask, kEveryOperator, container, codec, property,
                                                   std::string_view(digits, written.ptr - digits), &value);
  ClampNumberToLimitations(applicable, value, true, scope.forTranscode, !scope.targetProfile, ReadIntegerLimit{});
  // True means that at least one rule applied, not that the number changed: a value already within
  // its limits also returns true.
  return !applicable.empty();
}

void ClampAttributeByLimitations(const LimitationScope& scope, uint32_t scopeMask, const PropertyContainer& object,
                                 std::string_view container, std::string_view codec, std::string_view property,
                                 int32_t& value) {
  // Read as text first: the number check and its log line are ours.
  std::string text;
  object.get(property, text);
  // The caller's number is replaced, not used as a starting point. A missing attribute leaves 0
  // without a log line, while a text that is not a number leaves 0 and logs an error.
  value = 0;
  bool read = false;
  if (!text.empty()) {
    int64_t wide = 0;
    read = ParseWholeInt64(text, wide);
    // A text of "3000000000" reads as a valid number and is held at 2147483647.
    if (read) value = Saturated(wide);
    if (!read) {
      value = 0;
      Log::Printf(LogLevel::Error, "CPLE: failed to cast media value");
    }
  }
  // Rules are chosen by the original text, not by the saturated number, and are looked up even
  // when the text is empty or unreadable. `read` then tells the clamp below whether `value` came
  // from a real number.
  const BorrowedRules applicable = ApplicableRules(scope, scopeMask, kEveryOperator, container, codec, property, text);
  ClampNumberToLimitations(applicable, value, read, scope.forTranscode, !scope.targetProfile, ReadIntegerLimit{});
}

bool ClampChannelsByLimitations(const LimitationScope& scope, int32_t operatorMask, std::string_view container,
                                std::string_view codec, std::string_view property, int32_t& value) {
  BorrowedRules found;
  // Takes the rules for the property without first asking which apply to `value`, unlike
  // ClampIntByLimitations. The result can therefore be true for a rule that ClampIntByLimitations
  // would have dropped.
  Collect(scope, LimitationScope::kAudio, operatorMask, container, codec, &property, found);
  return ClampChannelsToRules(scope, found, value);
}

void CollectChannelBoundRules(const LimitationScope& scope, std::string_view container, std::string_view codec,
                              std::string_view property, BorrowedLimitationList& upperBounds,
                              BorrowedLimitationList& lowerBounds) {
  // The loop below tests only the upper-bound bits and sends every other rule to the lower bounds.
  // That is correct only while no operator bit belongs to both masks.
  static_assert((kUpperBoundOperators & kLowerBoundOperators) == 0);
  BorrowedRules found;
  Collect(scope, LimitationScope::kAudio, kUpperBoundOperators | kLowerBoundOperators, container, codec, &property,
          found);
  // The gathering let through only operators from the two masks, so a rule without an upper-bound
  // bit has a lower-bound one. Both lists are appended to and keep the order in which the rules
  // were found.
  for (const ProfileLimitation* rule : found) {
    (static_cast<int32_t>(rule->op) & kUpperBoundOperators ? upperBounds : lowerBounds).push_back(rule);
  }
}

bool ClampChannelsToRules(const LimitationScope& scope, const BorrowedLimitationList& rules, int32_t& value) {
  // With an empty list the function returns false. Otherwise it returns true whether or not
  // `value` was changed, so a caller that needs to know about a change must compare the number
  // itself.
  ClampNumberToLimitations(rules, value, false, scope.forTranscode, !scope.targetProfile, ReadIntegerLimit{});
  return !rules.empty();
}
