#include "media_decisions/VideoSettingLimitations.h"

#include <cstdint>

#include "client_profiles/LimitationBuilders.h"
#include "foundation/media/MediaSettings.h"

namespace {

// The settings AddVideoSettingLimitations reads.
struct VideoLimitSettings {
  Resolution resolution;
  int32_t videoBitrate = 0;
  int32_t peakBitrate = 0;
  int32_t audioChannelCount = 0;
  int32_t audioSamplingRateLimit = 0;

  VideoLimitSettings() = default;
  explicit VideoLimitSettings(const MediaSettings& settings)
      : resolution(settings.videoResolution),
        videoBitrate(settings.videoBitrate),
        peakBitrate(settings.peakBitrate),
        audioChannelCount(settings.audioChannelCount),
        audioSamplingRateLimit(settings.audioSamplingRateLimit) {}
  bool operator==(const VideoLimitSettings& other) const = default;
};

std::shared_ptr<const ProfileLimitationList> MakeVideoSettingLimitations(const MediaSettings& settings) {
  auto list = std::make_shared<ProfileLimitationList>();
  AddVideoSettingLimitations(settings, *list);
  return list;
}

struct KeptVideoLimitations {
  // The address alone could name a later object: the weak handle tells
  // whether the object it was taken from still lives.
  const MediaSettings* settings = nullptr;
  std::weak_ptr<const MediaSettings> owner;
  // What the list was built from: an object changed since gets a new one.
  VideoLimitSettings values;
  std::shared_ptr<const ProfileLimitationList> list;
};

}  // namespace

std::shared_ptr<const ProfileLimitationList> VideoSettingLimitations(
    const std::shared_ptr<const MediaSettings>& settings) {
  thread_local KeptVideoLimitations kept;
  if (settings.use_count() == 0) return MakeVideoSettingLimitations(*settings);
  const VideoLimitSettings values(*settings);
  if (kept.settings == settings.get() && !kept.owner.expired() && kept.values == values) return kept.list;
  kept.list = MakeVideoSettingLimitations(*settings);
  kept.settings = settings.get();
  kept.owner = settings;
  kept.values = values;
  return kept.list;
}
