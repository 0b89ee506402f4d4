// Small pure rules over encoder, codec, container and colour-transfer names.
// Names compare exactly unless a rule says otherwise. No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct GPU;

// 2 for "libmp3lame", "wmav2", "mp2" and names ending "_mf"; 6 for "aac",
// "aac_at", "ac3"; 8 for "alac", "libvorbis", "libopus", "eac3_mlw"; else
// INT_MAX.
int32_t MaxChannelsForEncoder(std::string_view encoder);
// "aac_mf" 1, "aac" 2, "libmp3lame" 3, "aac_at" 4, "libvorbis" 5,
// "libopus" 6, else 0.
int32_t AudioEncoderRank(std::string_view encoder);
// Negative puts `a` first: names not ending "_mlw" before those that do,
// then the higher rank.
int32_t CompareAudioEncoders(std::string_view a, std::string_view b);
// Negative puts `a` first: "av1" over "hevc" over "h264" over anything else.
int32_t CompareVideoEncoders(std::string_view a, std::string_view b);

// "flac", "alac", "wmalossless".
bool IsLosslessAudioCodec(std::string_view codec);
// channels x rate x bit depth / 1024 for a lossless codec with all three
// above 0 (64-bit arithmetic, at most INT_MAX), else INT_MAX.
int32_t LosslessAudioBitrate(std::string_view codec, int32_t channels, int32_t sampleRate, int32_t bitDepth);

// The encoder is "libmp3lame", ignoring case.
bool SupportsVbr(std::string_view encoder);
// The codec starts with "hevc" and the GPU can encode 10-bit HEVC.
bool CanEncodeHevc10Bit(std::string_view codec, const std::optional<GPU>& gpu);
// False only for "avi", ignoring case.
bool IsRemuxSafeContainer(std::string_view container);

// "smpte2084" or "arib-std-b67".
bool IsHdrTransfer(std::string_view transfer);
// True for "", "unknown", "bt709", "bt470m", "bt470bg", "smpte170m",
// "smpte240m"; `allowBt2020` for "bt2020-10" and "bt2020-12"; else false.
bool IsSdrTransfer(std::string_view transfer, bool allowBt2020);
