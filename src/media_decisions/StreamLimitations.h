// Gathering the client-profile rules that bear on one property of one kind of
// output stream, and moving an integer value into the bounds they set. The
// value clamps of the stream decisions are built on these.
//
// Threading: pure functions over read-only profile data; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client_profiles/CodecProfile.h"
#include "client_profiles/ProfileLimitation.h"

// The name-keyed profile maps a rule lookup may consult, as views into the
// client profile and the conversion target profile (null: the profile has no
// such map). Every profile named here carries its rules in `limitations`.
struct LimitationProfileMaps {
  const NameKeyedProfileMap<CodecProfile>* videoContainerProfiles = nullptr;
  const NameKeyedProfileMap<CodecProfile>* videoCodecProfiles = nullptr;
  const NameKeyedProfileMap<CodecProfile>* videoAudioCodecProfiles = nullptr;
  const NameKeyedProfileMap<CodecProfile>* subtitleCodecProfiles = nullptr;
  const NameKeyedProfileMap<CodecProfile>* musicContainerProfiles = nullptr;
  const NameKeyedProfileMap<CodecProfile>* musicCodecProfiles = nullptr;
  const NameKeyedProfileMap<CodecProfile>* photoContainerProfiles = nullptr;
  const NameKeyedProfileMap<CodecProfile>* protocolProfiles = nullptr;
  // Of the conversion target profile; both null when the value is tested
  // for direct play.
  const NameKeyedProfileMap<CodecProfile>* targetVideoCodecProfiles = nullptr;
  const NameKeyedProfileMap<CodecProfile>* targetAudioCodecProfiles = nullptr;
  bool hasTargetProfile = false;
};

// The context of one value adjustment, per stream decision.
struct StreamLimitationScope {
  LimitationProfileMaps maps;
  // 1 video, 2 music, 3 photo, 0 other.
  int32_t mediaKind = 0;
  // Such as the settings limitations of the decision context; may be null.
  const ProfileLimitationList* extraLimitations = nullptr;
  // Empty: no protocol profile is consulted.
  std::string protocol;
  bool forTranscode = false;
};

// Appends to `out`, in this order, the rules of the codec profile of `codec`,
// the container profile of `container`, the target codec profile of `codec`,
// the protocol profile and the extra limitations whose scope equals
// `streamScope`, whose property equals `property` ignoring case and whose
// operator shares a bit with `operatorMask`. Which maps are consulted
// follows the media kind and, for video, the stream scope (8 subtitles, 4
// audio, other video). A name is looked up exactly, else under "*".
void CollectStreamLimitations(const StreamLimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                              std::string_view container, std::string_view codec, std::string_view property,
                              ProfileLimitationList& out);

// Moves `value` into the bounds the rules set, in list order. A Match list
// picks the smallest listed value not below the value (the largest when all
// are below, or always when `clamp` is clear); an UpperBound or LowerBound
// moves the value unless `clamp` is set and it already lies inside; once a
// rule stores a value, `clamp` holds for the rest. Rules only for
// conversions or only for direct play are skipped unless that flag is set.
// A rule value that is not an integer logs an ERROR and ends the operation,
// keeping what earlier rules did.
void ClampToLimitations(const ProfileLimitationList& limitations, int32_t& value, bool clamp, bool forTranscode,
                        bool forDirectPlay);
