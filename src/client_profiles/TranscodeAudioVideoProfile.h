// One conversion target of a client profile: what media is converted into
// for this client (protocol, container and codecs), in which delivery
// context, under which conditions it is refused, and the converter settings
// that go with it. Read once from a profile file, then shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_profiles/AudioVideoProfileEntry.h"
#include "client_profiles/ProfileLimitation.h"
#include "server_client/StreamSelection.h"

// Delivery contexts, tested against a target's context mask with AND.
struct TranscodeContext {
  static constexpr int32_t kStreaming = 1;
  static constexpr int32_t kStatic = 2;
  static constexpr int32_t kAll = -1;
};

// Bits of TranscodeAudioVideoProfile::transcodeFlags.
struct TranscodeFlag {
  static constexpr uint32_t kMpegtsM2tsMode = 0x001;
  static constexpr uint32_t kEstimateContentLength = 0x002;
  // The two-bit seek offering: none 0, bytes, time (the default), or both.
  static constexpr uint32_t kSeekBytes = 0x004;
  static constexpr uint32_t kSeekTime = 0x008;
  static constexpr uint32_t kSeekMask = kSeekBytes | kSeekTime;
  static constexpr uint32_t kBreakNonKeyframes = 0x010;
  static constexpr uint32_t kGenerateDummyAudioStreams = 0x020;
  static constexpr uint32_t kHlsElideExtXStart = 0x040;
  static constexpr uint32_t kSkipAudioBeforeStart = 0x080;
  static constexpr uint32_t kForceTranscodesForLive = 0x100;
  static constexpr uint32_t kCopyMatroskaAttachments = 0x200;
  static constexpr uint32_t kIncludeMapInEmptyVTT = 0x400;
  static constexpr uint32_t kForceZeroByteEmptySegment = 0x800;
};

class TranscodeAudioVideoProfile {
 public:
  TranscodeAudioVideoProfile(int32_t context, std::string protocol, std::string id)
      : context(context), protocol(std::move(protocol)), id(std::move(id)) {}

  // True when `contextBit` is in `context`, the protocols match (MatchesWildcard)
  // and no limitation of the target applies to `selection` when judged as a
  // conversion. An applying limitation is logged with the item's title.
  bool accepts(int32_t contextBit, std::string_view wantedProtocol, const MediaInformation& selection) const;
  // The first two tests of accepts(), which judge no limitation and log
  // nothing.
  bool opensFor(int32_t contextBit, std::string_view wantedProtocol) const;

  // 1 streaming, 2 static, -1 all (every bit).
  int32_t context = TranscodeContext::kAll;
  std::string protocol = "http";
  std::string id;
  // Conditions under which this target is refused.
  ProfileLimitationList limitations;
  std::string videoEncodeFlags;
  int32_t subtitleSize = 100;
  int32_t audioSyncFlags = 0;
  uint32_t transcodeFlags = TranscodeFlag::kSeekTime;
  // 0 "4:1:1", 1 "4:2:0", 2 "4:2:2", 3 "4:4:4".
  int32_t chromaSubsampling = 3;
  std::string hlsExtraMultiChannelAudioStream;
  bool videoSwitchOnResolution = false;
  bool videoSwitchOnConfig = false;
  bool audioSwitchOnChannel = false;
  bool audioSwitchOnConfig = false;
  // What the media is converted into.
  AudioVideoProfileEntry target;
};

using TranscodeTargetList = std::vector<std::shared_ptr<const TranscodeAudioVideoProfile>>;

// The first target of `targets`, in order, that accepts the selection for
// `contextBit` and `protocol`; empty when none does.
std::shared_ptr<const TranscodeAudioVideoProfile> FindTranscodeTarget(const TranscodeTargetList& targets,
                                                                      int32_t contextBit, std::string_view protocol,
                                                                      const MediaInformation& selection);
