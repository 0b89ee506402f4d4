// Judging profile limitations: one rule against a value or an object, and a
// list of rules against a whole selection, the first applying rule becoming
// the decision reason. A rule "applies" when it forbids what is judged.
//
// forTranscode and forDirectPlay say what is judged: a conversion target is
// judged with forTranscode true and forDirectPlay false, a direct-play check
// with forTranscode false. A non-empty `title` names the item in DEBUG lines
// and makes the detail text; an empty one keeps both quiet.
//
// Threading: no state; callable from any thread. The only side effect is
// logging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_profiles/DecisionReason.h"
#include "client_profiles/ProfileLimitation.h"
#include "client_profiles/RefusalLines.h"
#include "server_client/StreamSelection.h"

class AttributeReads;
class PropertyContainer;
class TarnItem;
class TarnMedia;
class TarnPart;
class TarnStream;

// What several walks over the streams of one part share: the lists whose
// part-wide rules (about the part, the media, a synthetic value, or every
// stream of a kind) were judged against that part and media, none applying
// and none writing a line. Another walk of such a list for another stream of
// the same part, with the same scope mask and flags, skips those rules: their
// answer cannot differ. Bounded; a list it has no room for is judged whole.
// REQUIRES: the lists, part and media stay unchanged while it is used.
class PartWideRuleOutcomes {
 public:
  struct Walk {
    const ProfileLimitationList* list = nullptr;
    uint32_t scopeMask = 0;
    bool forTranscode = false;
    bool forDirectPlay = false;
    const void* part = nullptr;
    const void* media = nullptr;
    bool operator==(const Walk&) const = default;
  };
  bool known(const Walk& walk) const;
  void remember(const Walk& walk);

 private:
  static constexpr size_t kCapacity = 8;
  Walk walks_[kCapacity];
  size_t size_ = 0;
};

// The objects of a selection, borrowed for one judgement (no reference
// counts touched per rule); each may be null.
struct LimitationSubjects {
  const TarnItem* item = nullptr;
  const TarnMedia* media = nullptr;
  const TarnPart* part = nullptr;
  const TarnStream* videoStream = nullptr;
  const TarnStream* audioStream = nullptr;
  const TarnStream* subtitleStream = nullptr;
  // The item's "title" when the caller already read it (several lists
  // judged over one selection); read from the item otherwise.
  std::optional<std::string_view> itemTitle;
  // Optional, borrowed: walks over other streams of the same part share it.
  PartWideRuleOutcomes* partWideOutcomes = nullptr;
  // Optional, borrowed: set to true when a rule that did not apply wrote a
  // line (a text judged against a bound); left as it was otherwise.
  bool* wroteLineWithoutApplying = nullptr;
  // Optional, borrowed: set when a rule about one object (not every stream of
  // a kind, not a synthetic value) ends the walk by applying.
  RefusalLines* refusal = nullptr;
  // Optional, borrowed: the values the decision has read of these objects;
  // a rule about one object reads its value through it.
  AttributeReads* reads = nullptr;

  static LimitationSubjects Of(const MediaInformation& selection);
};

// Whether `limitation` forbids the value `actual`:
// - a rule only for conversions (direct play) never applies while judging
//   anything else;
// - an empty value applies only to a required rule;
// - values that are both integers are compared as 64-bit integers, decimal
//   values as doubles (a value that does not convert, such as "1.2.3", makes
//   the rule not apply); Match applies when they differ, UpperBound when the
//   value is above the limit, LowerBound when below, NotMatch when equal;
// - otherwise MatchValue decides for Match and NotMatch; any other operator
//   logs an ERROR and does not apply.
// When the rule applies and `title` is not empty, `detail` is set to
// "<scope>.<property> limitation applies: <actual> <op> <limit>" and logged at
// DEBUG; otherwise `detail` is left as it was. Never raises.
bool EvaluateLimitation(const ProfileLimitation& limitation, std::string_view actual, bool forTranscode,
                        bool forDirectPlay, std::string_view title, std::string& detail);

// EvaluateLimitation without the detail.
bool LimitationApplies(const ProfileLimitation& limitation, std::string_view actual, bool forTranscode,
                       bool forDirectPlay, std::string_view title);

// Keeps, in order at the front of `rules`, those that apply to `actual` as
// LimitationApplies with an empty title judges them, and returns how many
// were kept; the rest of `rules` is left unspecified. One call for a rule
// list: value adjustments judge every gathered rule against one value.
std::size_t KeepApplyingRules(std::span<const ProfileLimitation*> rules, std::string_view actual, bool forTranscode,
                              bool forDirectPlay);
// KeepApplyingRules for an integer value: `actual` is `value` as decimal
// text. A rule whose limit is an integer compares `value` with it without
// reading the text again; the same rules are kept.
std::size_t KeepRulesApplyingToInteger(std::span<const ProfileLimitation*> rules, int32_t value,
                                       std::string_view actual, bool forTranscode, bool forDirectPlay);

// EvaluateLimitation with the value of `object`'s attribute named exactly as
// the rule's property ("" when the object is empty or lacks it).
bool LimitationAppliesToObject(const ProfileLimitation& limitation,
                               const std::shared_ptr<const PropertyContainer>& object, bool forTranscode,
                               bool forDirectPlay, std::string_view title, std::string& detail);

// True at the first rule of `list` whose scope meets `scopeMask` and that
// applies to `object`.
bool AnyLimitationApplies(const ProfileLimitationList& list, uint32_t scopeMask, bool forTranscode, bool forDirectPlay,
                          const std::shared_ptr<const PropertyContainer>& object, std::string_view title);

// What the caller of a walk reads of the reason it gives: its text as well
// as its code, or only the code (the reason then has no text; the lines are
// those of a full walk).
enum class ReasonUse : uint8_t { kText, kCodeOnly };

// The rules of `list` whose scope meets `scopeMask`, judged in order against
// the objects of `selection` their scope selects (the part, the selected
// stream of a kind or, with allStreams, every stream of that kind in the part,
// the media, or the synthetic "videoStreamCount"). The first applying rule
// gives ReasonAppCannotPlay(its code, its detail); none gives code 0. `quiet`
// leaves the details empty and logs nothing about the item.
DecisionReason EvaluateLimitations(const ProfileLimitationList& list, uint32_t scopeMask, bool forTranscode,
                                   bool forDirectPlay, const MediaInformation& selection, bool quiet);
// The same over borrowed objects, with only the code of the reason for
// ReasonUse::kCodeOnly. REQUIRES: they outlive the call.
DecisionReason EvaluateLimitations(const ProfileLimitationList& list, uint32_t scopeMask, bool forTranscode,
                                   bool forDirectPlay, const LimitationSubjects& selection, bool quiet,
                                   ReasonUse use = ReasonUse::kText);

// Writes again the lines the refusing rule of `refusal` wrote (nothing
// unless it is known).
void WriteRefusalLines(const RefusalLines& refusal);

// True when EvaluateLimitations over every scope gives a non-zero code.
bool LimitationsApply(const ProfileLimitationList& list, bool forTranscode, bool forDirectPlay,
                      const MediaInformation& selection, bool quiet);
