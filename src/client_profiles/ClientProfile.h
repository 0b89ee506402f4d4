// What one kind of DLNA client can play, how it is recognised, what it must be
// sent instead of what it cannot play, and how the server presents itself to
// it. A profile is filled once by its reader (ClientProfileReader.h) and then
// handed out as a shared handle and only read; the capability string is the
// one part that is filled later, once, on first request.
//
// Threading: every field may be read from any thread without a lock once the
// profile is handed out; getCapabilities guards its cache with the profile's
// own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client_profiles/AudioVideoProfileEntry.h"
#include "client_profiles/ClientIdentification.h"
#include "client_profiles/CodecProfile.h"
#include "client_profiles/DeviceDescription.h"
#include "client_profiles/DlnaMediaProfile.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "client_profiles/TranscodeTargetProfile.h"
#include "foundation/media/Resolution.h"
#include "server_client/ClientCapabilities.h"

// Bits of ClientProfile::settingFlags, each set by the profile setting of the
// same name.
struct ProfileSettingFlag {
  static constexpr uint32_t kOnlyPlainVideoItems = 0x01;
  static constexpr uint32_t kOnlyStorageFolders = 0x02;
  static constexpr uint32_t kIgnoreTranscodeByteRangeRequests = 0x04;
  static constexpr uint32_t kEmitAlbumArtResources = 0x08;
  static constexpr uint32_t kEmitSinglePhotoResource = 0x10;
  static constexpr uint32_t kDirectPlayStreamSelection = 0x20;
  static constexpr uint32_t kStreamUnselectedIncompatibleAudioStreams = 0x40;
};

class ClientProfile : public ClientCapabilities {
 public:
  ClientProfile() = default;
  ClientProfile(const ClientProfile&) = delete;
  ClientProfile& operator=(const ClientProfile&) = delete;

  // Direct-play tests: true at the first entry of the kind's list that
  // accepts the combination; false for an empty list. The protocol is
  // compared with MatchesWildcard, names exactly (case counts). Wildcards:
  // - video: a "*" container or codec listed accepts any; a wanted video
  //   codec "*" is not tested, nor a wanted audio or subtitle codec that is
  //   "*" or empty.
  // - music: the container must be listed as it is ("*" listed does not
  //   help); a wanted audio codec "*" passes, else it must be listed or "*"
  //   listed.
  // - photo: only the container is tested, listed as it is.
  // - subtitle: a "*" container listed accepts any; a wanted codec "*"
  //   passes, else it must be listed or "*" listed.
  bool hasVideoDirectPlayProfile(std::string_view protocol, std::string_view container, std::string_view videoCodec,
                                 std::string_view audioCodec, std::string_view subtitleCodec) const;
  bool hasMusicDirectPlayProfile(std::string_view protocol, std::string_view container,
                                 std::string_view audioCodec) const;
  bool hasPhotoDirectPlayProfile(std::string_view container) const;
  bool hasSubtitleDirectPlayProfile(std::string_view protocol, std::string_view container,
                                    std::string_view subtitleCodec) const;

  // The client capability string the main server is told about this client:
  // "protocols=http-streaming-video", then, from the first "http" video
  // direct-play entry that lists h264, ";videoDecoders=h264{profile:high&
  // resolution:<height>&level:<level>}" (limits of the "h264" video codec
  // profile, else 1080 and 41) and ";audioDecoders=" with that entry's audio
  // codecs joined by ",", each with its "{bitrate:..&channels:..}" limits
  // when known. Built on the first call and kept; never empty, never throws
  // (short of running out of memory). Control characters of the profile's
  // texts are left out, so the value cannot break the header it travels in.
  std::string getCapabilities() const override;

  // Profile name; the client mapping finds profiles by it.
  std::string name;
  // Name of the profile to use in place of this one when redirects are
  // followed (ClientProfileManager).
  std::string redirect;
  // The protocolInfo list reported as Source to this client; empty means the
  // server's default.
  std::string protocolInfoSource;
  // Overrides of the server's device description for this client, or none.
  std::shared_ptr<const DeviceDescription> deviceDescription;
  std::vector<std::shared_ptr<const ClientIdentificationHeaderMechanism>> headerMechanisms;
  std::vector<std::shared_ptr<const ClientIdentificationDeviceDescriptionMechanism>> deviceDescriptionMechanisms;
  // More specialised profiles the client mapping tries after this one matched.
  std::vector<std::string> considerNames;
  // ProfileSettingFlag bits.
  uint32_t settingFlags = 0;
  // 0 "full", 1 "limited": how the DLNA seek capability is written.
  int32_t randomAccessDataModel = 0;
  // DLNA.ORG_PN of album-art resources.
  std::string albumArtPN;
  // Absent (invalid) means the server's own size.
  Resolution iconResolution;
  Resolution albumArtResolution;
  // Seconds subtracted from the playback position reported to the main server.
  int32_t timelineBufferOffset = 0;

  // What the client plays directly.
  std::vector<AudioVideoProfileEntry> videoDirectPlayProfiles;
  std::vector<AudioVideoProfileEntry> musicDirectPlayProfiles;
  std::vector<AudioVideoProfileEntry> photoDirectPlayProfiles;
  std::vector<AudioVideoProfileEntry> subtitleDirectPlayProfiles;

  // What media is converted into, searched in list order.
  TranscodeTargetList videoTranscodeTargets;
  TranscodeTargetList musicTranscodeTargets;
  TranscodeTargetList photoTranscodeTargets;
  TranscodeTargetList subtitleTranscodeTargets;

  // Limitations per codec name.
  NameKeyedProfileMap<CodecProfile> videoCodecProfiles;
  // Limitations per audio codec name inside video.
  NameKeyedProfileMap<CodecProfile> videoAudioCodecProfiles;
  NameKeyedProfileMap<CodecProfile> musicCodecProfiles;
  NameKeyedProfileMap<CodecProfile> subtitleCodecProfiles;
  // Limitations per container name.
  NameKeyedProfileMap<ContainerProfile> videoContainerProfiles;
  NameKeyedProfileMap<ContainerProfile> musicContainerProfiles;
  NameKeyedProfileMap<ContainerProfile> photoContainerProfiles;
  // Codec limitations of converted media, by protocol and context.
  TranscodeTargetProfileList videoTranscodeTargetProfiles;
  TranscodeTargetProfileList musicTranscodeTargetProfiles;
  // Limitations per protocol name.
  NameKeyedProfileMap<ProtocolProfile> protocolProfiles;

  // DLNA media-profile names and MIME types.
  DlnaMediaProfileList videoDlnaMediaProfiles;
  DlnaMediaProfileList musicDlnaMediaProfiles;
  DlnaMediaProfileList photoDlnaMediaProfiles;

 private:
  std::string buildCapabilities() const;

  mutable std::mutex capabilitiesMutex_;
  // Empty until the first getCapabilities. Guarded by capabilitiesMutex_.
  mutable std::string capabilities_;
};

using ClientProfileHandle = std::shared_ptr<const ClientProfile>;

// True when `names` holds `name` byte for byte.
bool ListContains(const std::vector<std::string>& names, std::string_view name);
// True when either protocol is "*" or the two are equal ignoring ASCII case.
bool MatchesWildcard(std::string_view entryProtocol, std::string_view wantedProtocol);
