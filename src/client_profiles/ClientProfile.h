// What one kind of DLNA client can play. A profile is filled once by its
// reader and then handed out as a shared handle and only read; the capability
// string is the one part that is filled later, once, on first request.
//
// Threading: every field may be read from any thread without a lock once the
// profile is handed out; getCapabilities guards its cache with the profile's
// own mutex.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "client_profiles/AudioVideoProfileEntry.h"
#include "client_profiles/CodecProfile.h"

class ClientProfile {
 public:
  ClientProfile() = default;
  ClientProfile(const ClientProfile&) = delete;
  ClientProfile& operator=(const ClientProfile&) = delete;

  // The client capability string the main server is told about this client:
  // "protocols=http-streaming-video", then, from the first "http" video
  // direct-play entry that lists h264, ";videoDecoders=h264{profile:high&
  // resolution:<height>&level:<level>}" (limits of the "h264" video codec
  // profile, else 1080 and 41) and ";audioDecoders=" with that entry's audio
  // codecs joined by ",", each with its "{bitrate:..&channels:..}" limits
  // when known. Built on the first call and kept; never empty, never throws
  // (short of running out of memory).
  std::string getCapabilities() const;

  // What the client plays directly: video.
  std::vector<AudioVideoProfileEntry> videoDirectPlayProfiles;
  // Limitations per video codec name.
  NameKeyedProfileMap<CodecProfile> videoCodecProfiles;
  // Limitations per audio codec name inside video.
  NameKeyedProfileMap<CodecProfile> videoAudioCodecProfiles;

 private:
  std::string buildCapabilities() const;

  mutable std::mutex capabilitiesMutex_;
  // Empty until the first getCapabilities. Guarded by capabilitiesMutex_.
  mutable std::string capabilities_;
};
