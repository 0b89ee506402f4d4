#include "client_profiles/ClientProfile.h"

#include <algorithm>

#include <fmt/format.h>

namespace {

constexpr int32_t kUpperBoundMask = 6;

// The value of the first upper-bound rule on `property` in `limitations`, ""
// when there is none.
std::string UpperLimit(const ProfileLimitationList& limitations, uint32_t scope, std::string_view property) {
  const auto limitation = FindLimitation(limitations, scope, kUpperBoundMask, property);
  return limitation ? limitation->value : std::string();
}

bool Lists(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string ClientProfile::getCapabilities() const {
  const std::lock_guard lock(capabilitiesMutex_);
  if (capabilities_.empty()) capabilities_ = buildCapabilities();
  return capabilities_;
}

std::string ClientProfile::buildCapabilities() const {
  std::string text = "protocols=http-streaming-video";

  const auto entry = std::find_if(
      videoDirectPlayProfiles.begin(), videoDirectPlayProfiles.end(),
      [](const AudioVideoProfileEntry& e) { return e.protocol == "http" && Lists(e.videoCodecs, "h264"); });
  if (entry == videoDirectPlayProfiles.end()) return text;

  std::string level = "41";
  std::string height = "1080";
  // An exact lookup: the "*" profile's limits are not the h264 limits.
  if (const auto h264 = videoCodecProfiles.find("h264"); h264 != videoCodecProfiles.end() && h264->second) {
    const auto& limitations = h264->second->limitations;
    if (const auto rule = FindLimitation(limitations, LimitationScope::kVideo, kUpperBoundMask, "level")) {
      level = rule->value;
    }
    if (const auto rule = FindLimitation(limitations, LimitationScope::kVideo, kUpperBoundMask, "height")) {
      height = rule->value;
    }
  }
  text += fmt::format(";videoDecoders=h264{{profile:high&resolution:{}&level:{}}}", height, level);

  std::string audio;
  for (size_t i = 0; i < entry->audioCodecs.size(); ++i) {
    const std::string& codec = entry->audioCodecs[i];
    if (i > 0) audio += ',';
    audio += codec;
    const auto profile = videoAudioCodecProfiles.find(codec);
    if (profile == videoAudioCodecProfiles.end() || !profile->second) continue;
    const std::string bitrate = UpperLimit(profile->second->limitations, LimitationScope::kAudio, "bitrate");
    const std::string channels = UpperLimit(profile->second->limitations, LimitationScope::kAudio, "channels");
    if (bitrate.empty() && channels.empty()) continue;
    audio += '{';
    if (!bitrate.empty()) audio += "bitrate:" + bitrate;
    if (!bitrate.empty() && !channels.empty()) audio += '&';
    if (!channels.empty()) audio += "channels:" + channels;
    audio += '}';
  }
  if (!audio.empty()) text += ";audioDecoders=" + audio;
  return text;
}
