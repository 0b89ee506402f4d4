// The sample rate an audio encoder will actually use. No state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

// Moves `sampleRate` (in hertz; 0 means "not given") to the rate the encoder
// supports: the first listed rate not below it for encoders with a list
// (the highest when 0 or above all), a clamp for "libvorbis" and "wmav2",
// 48000 for "ac3_mlw", "eac3_mlw", "ac3_mf", the flac rounding, and for any
// other encoder a clamp to 0..INT_MAX.
void SupportedSampleRate(std::string_view encoder, int32_t& sampleRate);
