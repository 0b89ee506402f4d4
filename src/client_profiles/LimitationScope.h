// What a limitation is about, in two roles that share one name:
// - the static constants are the scope bits of ProfileLimitation::scope (the
//   object a rule's property belongs to) and, combined, scope masks;
// - an instance is the context of one value adjustment of a stream decision:
//   which client profile, media kind, conversion target and protocol the
//   rules are gathered from (StreamLimitations.h in media_decisions).
// Kept as one record so that the scope bits read the same everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ClientProfile;
struct ProfileLimitation;
struct TranscodeTargetProfile;

struct LimitationScope {
  // Scope bits: what a rule's property belongs to.
  static constexpr uint32_t kPart = 1;
  static constexpr uint32_t kVideo = 2;
  static constexpr uint32_t kAudio = 4;
  static constexpr uint32_t kSubtitle = 8;
  // Also written "photo" in profile files.
  static constexpr uint32_t kMedia = 16;
  // Values computed from a selection rather than read from an object.
  static constexpr uint32_t kSynthetic = 32;
  // As a mask: every scope.
  static constexpr uint32_t kAll = 0xFFFFFFFFu;

  // The context of a value adjustment, in this order. The profile whose
  // codec, container and protocol profiles are consulted; may be empty (then
  // only `extraLimitations` count).
  std::shared_ptr<const ClientProfile> clientProfile;
  // The item's media kind: 1 video, 2 music, 3 photo, 0 other.
  int32_t mediaKind = 0;
  // Borrowed, such as the settings limitations of the decision context; may
  // be null. REQUIRES: outlives every use of the scope.
  const std::vector<std::shared_ptr<const ProfileLimitation>>* extraLimitations = nullptr;
  // The conversion target's codec limitations; empty when the value is
  // judged for direct play.
  std::shared_ptr<const TranscodeTargetProfile> targetProfile;
  // The requested protocol; empty: no protocol profile is consulted.
  std::string protocol;
  bool forTranscode = false;

  // Optional: the rules of one stream kind already gathered for one
  // container and codec, whatever their property (GatherStreamRules in
  // media_decisions/StreamLimitations.h). A caller that adjusts several
  // values of one stream sets it; the rule gathering then filters these for
  // the same kind, container and codec instead of looking the profile
  // records up again. Borrowed: REQUIRES they outlive every use of the scope.
  struct GatheredRules {
    bool set = false;
    uint32_t streamScope = 0;
    std::string_view container;
    std::string_view codec;
    std::span<const ProfileLimitation* const> rules;
  };
  GatheredRules gathered;
};
