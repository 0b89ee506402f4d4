// Codec limitations that apply to converted media of one protocol and
// delivery context. Read once from a profile file, then shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client_profiles/CodecProfile.h"

struct TranscodeTargetProfile {
  TranscodeTargetProfile(std::string protocol, int32_t context) : protocol(std::move(protocol)), context(context) {}

  std::string protocol;
  // A context mask as TranscodeAudioVideoProfile::context.
  int32_t context = -1;
  NameKeyedProfileMap<CodecProfile> videoCodecProfiles;
  NameKeyedProfileMap<CodecProfile> audioCodecProfiles;
};

using TranscodeTargetProfileList = std::vector<std::shared_ptr<const TranscodeTargetProfile>>;

// The first entry whose context has `contextBit` and whose protocol matches
// `protocol` (MatchesWildcard); empty when none does. Codec profiles are not
// consulted.
std::shared_ptr<const TranscodeTargetProfile> FindTranscodeTargetProfile(const TranscodeTargetProfileList& profiles,
                                                                         int32_t contextBit, std::string_view protocol);
// The same entry without taking a reference, for decisions that only read it
// while the profile is held (see FindProfileRecordByName).
const TranscodeTargetProfile* FindTranscodeTargetProfileRecord(const TranscodeTargetProfileList& profiles,
                                                               int32_t contextBit, std::string_view protocol);
