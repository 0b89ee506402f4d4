/*
 * Turns the positive or limited values of a client's media settings into upper-bound rules
 * appended to the caller's list. The video and music builders add their own bitrate rule and share
 * the helpers for channels and sampling rate. Order matters: EvaluateLimitations stops at the
 * first rule that applies, so earlier rules decide which reason is reported.
 */
#include "client_profiles/LimitationBuilders.h"

#include <algorithm>
#include <limits>

#include "foundation/media/MediaSettings.h"

namespace {

// The code of a limit that comes from the bitrate the client's settings allow.
constexpr int32_t kBitrateSettingCode = 3001;

}  // namespace

void AddResolutionLimitations(uint32_t scope, const Resolution& resolution, ProfileLimitationList& list) {
  // One missing side drops both bounds: 1920 by 0 adds nothing.
  if (resolution.width <= 0 || resolution.height <= 0) return;
  list.push_back(MakeUpperBoundLimitation(scope, "width", resolution.width));
  list.push_back(MakeUpperBoundLimitation(scope, "height", resolution.height));
}

void AddChannelsLimitation(int32_t channels, ProfileLimitationList& list) {
  if (channels <= 0) return;
  list.push_back(MakeUpperBoundLimitation(LimitationScope::kAudio, "channels", channels));
}

void AddSamplingRateLimitation(int32_t rate, ProfileLimitationList& list) {
  if (rate <= 0) return;
  list.push_back(MakeUpperBoundLimitation(LimitationScope::kAudio, "samplingRate", rate));
}

void AddVideoSettingLimitations(const MediaSettings& settings, ProfileLimitationList& list) {
  // Every video decision builds this list: room for all five rules at once.
  list.reserve(list.size() + 5);
  AddResolutionLimitations(LimitationScope::kVideo, settings.videoResolution, list);
  if (settings.videoBitrate != MediaSettings::kUnlimitedBitrate ||
      settings.peakBitrate != MediaSettings::kUnlimitedBitrate) {
    auto bitrate = MakeUpperBoundLimitation(LimitationScope::kVideo, "bitrate",
                                            std::min(settings.videoBitrate, settings.peakBitrate));
    // Set before the move below empties `bitrate`; EvaluateLimitations hands this code back as the
    // reason when the rule applies.
    bitrate->code = kBitrateSettingCode;
    list.push_back(std::move(bitrate));
  }
  AddChannelsLimitation(settings.audioChannelCount, list);
  AddSamplingRateLimitation(settings.audioSamplingRateLimit, list);
}

void AddMusicSettingLimitations(const MediaSettings& settings, ProfileLimitationList& list) {
  list.reserve(list.size() + 3);
  // A negative music bitrate counts as not set, but 0 counts as set and gives a bound of 0.
  const bool musicBitrateSet = settings.musicBitrate >= 0 && settings.musicBitrate < MediaSettings::kUnlimitedBitrate;
  if (musicBitrateSet || settings.peakBitrate != MediaSettings::kUnlimitedBitrate) {
    int32_t bound = settings.peakBitrate;
    if (musicBitrateSet) {
      // Single precision, truncated toward zero; saturated, since 1.5 times a
      // large bitrate passes 32 bits.
      const float scaled = static_cast<float>(settings.musicBitrate) * 1.5f;
      // The float literal rounds to 2147483648, so every value reaching the cast fits; casting a
      // larger one would be undefined. A music bitrate of 129 scales to 193.5 and gives 193.
      const int32_t music =
          scaled >= 2147483647.0f ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(scaled);
      bound = std::min(bound, music);
    }
    list.push_back(MakeUpperBoundLimitation(LimitationScope::kAudio, "bitrate", bound));
  }
  AddChannelsLimitation(settings.audioChannelCount, list);
  AddSamplingRateLimitation(settings.audioSamplingRateLimit, list);
}
