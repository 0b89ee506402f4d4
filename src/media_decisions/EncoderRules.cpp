/*
 * Answers questions about encoders, codecs, containers and transfers by matching names against
 * fixed lists. The two comparison functions turn ranks into a sort sign, and INT_MAX stands for
 * "no limit known" in the channel and bitrate rules.
 */
#include "media_decisions/EncoderRules.h"

#include <climits>
#include <cstdint>

#include "foundation/gpu/GpuInfo.h"
#include "foundation/text/StringUtils.h"

namespace {

constexpr uint64_t kGpuCapabilityHevc10Bit = 1u << 6;

}  // namespace

int32_t MaxChannelsForEncoder(std::string_view encoder) {
  // Asked for every audio encoder candidate: literal compares, which the
  // compiler turns into a size test and a word or two.
  if (encoder == "libmp3lame" || encoder == "wmav2" || encoder == "mp2" || encoder.ends_with("_mf")) return 2;
  // Whole names are compared, so "aac_mf" has already returned 2 and does not get the 6 of "aac".
  if (encoder == "aac" || encoder == "aac_at" || encoder == "ac3") return 6;
  if (encoder == "alac" || encoder == "libvorbis" || encoder == "libopus" || encoder == "eac3_mlw") return 8;
  return INT_MAX;
}

int32_t AudioEncoderRank(std::string_view encoder) {
  static constexpr std::string_view kRanked[] = {"aac_mf", "aac", "libmp3lame", "aac_at", "libvorbis", "libopus"};
  // The bound must follow the length of kRanked; the rank is the index plus one, which leaves 0
  // for unlisted names.
  for (int32_t i = 0; i < 6; ++i) {
    if (encoder == kRanked[i]) return i + 1;
  }
  return 0;
}

int32_t CompareAudioEncoders(std::string_view a, std::string_view b) {
  const bool aMlw = a.ends_with("_mlw");
  const bool bMlw = b.ends_with("_mlw");
  if (bMlw && !aMlw) return -1;
  if (aMlw && !bMlw) return 1;
  // Subtracting a's rank from b's makes the higher rank negative: "aac" (2) against "libopus" (6)
  // gives 4, so `b` goes first.
  return AudioEncoderRank(b) - AudioEncoderRank(a);
}

int32_t CompareVideoEncoders(std::string_view a, std::string_view b) {
  const auto rank = [](std::string_view codec) {
    if (codec == "h264") return 1;
    if (codec == "hevc") return 2;
    if (codec == "av1") return 3;
    return 0;
  };
  return rank(b) - rank(a);
}

bool IsLosslessAudioCodec(std::string_view codec) {
  return codec == "flac" || codec == "alac" || codec == "wmalossless";
}

int32_t LosslessAudioBitrate(std::string_view codec, int32_t channels, int32_t sampleRate, int32_t bitDepth) {
  if (!IsLosslessAudioCodec(codec) || channels <= 0 || sampleRate <= 0 || bitDepth <= 0) return INT_MAX;
  // Up to 2^93 before the division: done in 128 bits, then saturated.
  const __int128 bitrate = static_cast<__int128>(channels) * sampleRate * bitDepth / 1024;
  return bitrate > INT_MAX ? INT_MAX : static_cast<int32_t>(bitrate);
}

bool SupportsVbr(std::string_view encoder) { return EqualsIgnoringAsciiCase(encoder, "libmp3lame"); }

bool CanEncodeHevc10Bit(std::string_view codec, const std::optional<GPU>& gpu) {
  // The prefix test also accepts longer names that begin with "hevc"; `gpu` is tested before its
  // flags are read, so no GPU means false.
  return codec.starts_with("hevc") && gpu && (gpu->flags & kGpuCapabilityHevc10Bit) != 0;
}

bool IsRemuxSafeContainer(std::string_view container) { return !EqualsIgnoringAsciiCase(container, "avi"); }

bool IsHdrTransfer(std::string_view transfer) { return transfer == "smpte2084" || transfer == "arib-std-b67"; }

bool IsSdrTransfer(std::string_view transfer, bool allowBt2020) {
  static constexpr std::string_view kSdr[] = {"", "unknown", "bt709", "bt470m", "bt470bg", "smpte170m", "smpte240m"};
  if (IsOneOf(transfer, kSdr)) return true;
  // Not the opposite of IsHdrTransfer: with allowBt2020 false, "bt2020-10" is neither HDR nor SDR.
  if (transfer == "bt2020-10" || transfer == "bt2020-12") return allowBt2020;
  return false;
}
