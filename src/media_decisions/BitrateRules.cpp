/*
 * Maps a quality linearly into a kilobit band and holds audio results within limits derived from
 * codec name, channel count and sample rate. Video takes its band from the picture size alone.
 * Audio scales a rate meant for two channels to the real count, then goes through the same clamp
 * that callers can use directly. Codec names are matched exactly, and an unlisted one gets the
 * last limits in AudioLimits.
 */
#include "media_decisions/BitrateRules.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Wide enough for every product of two 32-bit values and a small factor.
using Wide = __int128;

int64_t RoundedShare(int64_t span, int32_t quality) {
  return std::llround(static_cast<double>(span) * (static_cast<double>(quality) / 99.0));
}

struct Limits {
  Wide minimum;
  Wide maximum;
};

// Vorbis limits per channel by sample rate.
Limits VorbisPerChannel(Wide channels, Wide rate) {
  const bool stereo = channels == 2;
  if (rate <= 8999) return stereo ? Limits{6, 32} : Limits{8, 42};
  if (rate <= 14999) return stereo ? Limits{8, 44} : Limits{12, 50};
  if (rate <= 18999) return stereo ? Limits{12, 86} : Limits{16, 100};
  if (rate <= 25999) return stereo ? Limits{15, 86} : Limits{16, 90};
  if (rate <= 39999) return stereo ? Limits{18, 190} : Limits{30, 190};
  if (stereo) return {23, 250};
  return {channels == 6 ? Wide{14} : Wide{32}, 240};
}

Limits AudioLimits(std::string_view name, Wide ch, Wide r) {
  // Multiplying before dividing keeps the precision: 2 channels at 48000 give 288000 / 1024 = 281.
  if (name == "aac") return {8, 3 * ch * r / 1024};
  if (name == "ac3") return {8, 640};
  if (name == "eac3") return {(r + 255) / 16384, r / 48};
  if (name == "dca") {
    // Three or six channels count as one fewer, with a larger constant. Six at 48000 give 48000 x
    // 7117 / 524288, cut to 651, plus 1 = 652.
    const Wide k = (ch == 3 || ch == 6) ? 1 : 0;
    return {(r * (1389 * (ch - k) + (k ? 172 : 100)) + 1) / 524288 + 1, 1510};
  }
  if (name == "mp3") return {32, 320};
  if (name == "vorbis") {
    const Limits perChannel = VorbisPerChannel(ch, r);
    return {ch * perChannel.minimum, ch * perChannel.maximum};
  }
  if (name == "opus") return {8, ch * 256};
  return {32, 4096};
}

}  // namespace

int32_t VideoBitrateForQuality(const Resolution& size, int32_t quality) {
  const int32_t w = size.width;
  const int32_t h = size.height;
  Limits band{50, 150};
  // Either dimension is enough and the largest band is tried first, so 1920x800 gets 8000 to
  // 20000.
  if (h >= 1080 || w >= 1440) {
    band = {8000, 20000};
  } else if (h >= 720 || w >= 960) {
    band = {2500, 9000};
  } else if (h >= 480 || w >= 640) {
    band = {800, 2000};
  } else if (h >= 240 || w >= 320) {
    band = {200, 750};
  }
  return SaturateToInt32(band.minimum + RoundedShare(band.maximum - band.minimum, quality));
}

int32_t AudioBitrateForQuality(std::string_view name, int32_t channels, int32_t sampleRate, int32_t quality) {
  const int64_t base = name == "ac3" ? 160 : 96;
  if (quality == -1) quality = 99;
  // Stereo aac at 99 gives 96 + 160 = 256; six channels give 256 x 6 / 2 = 768.
  const int64_t add = RoundedShare(256 - base, quality);
  const int32_t n = channels == 0 ? 2 : channels;
  return ClampAudioBitrate(name, SaturateToInt32(Wide{n} * (base + add) / 2), n, sampleRate);
}

int32_t ClampAudioBitrate(std::string_view name, int32_t bitrate, int32_t channels, int32_t sampleRate) {
  const Limits limits = AudioLimits(name, channels, sampleRate);
  Wide value = bitrate;
  if (value > limits.maximum) value = limits.maximum;
  // Raised last, so the minimum wins when the limits cross: aac at sample rate 0 has maximum 0 and
  // yields 8.
  if (value < limits.minimum) value = limits.minimum;
  return SaturateToInt32(value);
}
