// Quality-based bitrates and per-codec bitrate limits, in kilobits per
// second. All arithmetic is done in 128 bits and results saturate at
// 2147483647 (and at the lowest 32-bit value), so large channel counts or
// sample rates cannot wrap. No state; any thread.
#pragma once

#include <climits>
#include <cstdint>
#include <string_view>

#include "foundation/media/Resolution.h"

// `value` limited to the 32-bit range; for bitrate arithmetic done in 128 bits.
inline int32_t SaturateToInt32(__int128 value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The size band's minimum plus (maximum - minimum) x quality / 99, rounded
// to the nearest integer (halves away from zero).
int32_t VideoBitrateForQuality(const Resolution& size, int32_t quality);
// Per-channel bitrate from the quality (-1 means 99), for `channels` (0
// means 2) channels, limited by ClampAudioBitrate.
int32_t AudioBitrateForQuality(std::string_view name, int32_t channels, int32_t sampleRate, int32_t quality);
// The bitrate lowered to the codec's maximum, then raised to its minimum.
int32_t ClampAudioBitrate(std::string_view name, int32_t bitrate, int32_t channels, int32_t sampleRate);
