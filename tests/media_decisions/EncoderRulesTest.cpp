/*
 * Checks encoder rules by calling free functions with literal arguments and comparing exact
 * results, with no state shared between tests. Channel limits, sample rates and layouts run from
 * tables of cases, where near-miss names show how strictly a name is matched. INT_MAX is the
 * answer when an encoder has no channel limit or no lossless bitrate can be worked out.
 */
#include "media_decisions/EncoderRules.h"

#include <climits>
#include <optional>

#include <gtest/gtest.h>

#include "foundation/gpu/GpuInfo.h"
#include "media_decisions/ChannelLayoutRules.h"
#include "media_decisions/SampleRateRules.h"

TEST(EncoderRulesTest, ChannelsRanksAndComparisons) {
  EXPECT_EQ(MaxChannelsForEncoder("libmp3lame"), 2);
  EXPECT_EQ(MaxChannelsForEncoder("aac_mf"), 2);
  EXPECT_EQ(MaxChannelsForEncoder("aac"), 6);
  EXPECT_EQ(MaxChannelsForEncoder("eac3_mlw"), 8);
  EXPECT_EQ(MaxChannelsForEncoder("flac"), INT_MAX);
  // The result is a signed distance in rank, so swapping the arguments flips the sign and encoders
  // of equal rank give 0.
  EXPECT_EQ(CompareAudioEncoders("aac", "eac3_mlw"), -1);
  EXPECT_EQ(CompareAudioEncoders("eac3_mlw", "aac"), 1);
  EXPECT_EQ(CompareAudioEncoders("aac", "libopus"), 4);
  EXPECT_EQ(CompareAudioEncoders("ac3_mlw", "eac3_mlw"), 0);
  EXPECT_EQ(CompareVideoEncoders("hevc", "h264"), -1);
  EXPECT_EQ(CompareVideoEncoders("mpeg4", "av1"), 3);
  EXPECT_TRUE(IsLosslessAudioCodec("wmalossless"));
  // 2 channels * 48000 Hz * 24 bits is 2,304,000 bits a second, and 2,304,000 / 1024 is 2250. A
  // zero channel count, a lossy codec and an overflowing product give INT_MAX.
  EXPECT_EQ(LosslessAudioBitrate("flac", 2, 48000, 24), 2250);
  EXPECT_EQ(LosslessAudioBitrate("flac", 0, 48000, 24), INT_MAX);
  EXPECT_EQ(LosslessAudioBitrate("aac", 2, 48000, 24), INT_MAX);
  EXPECT_EQ(LosslessAudioBitrate("flac", INT_MAX, INT_MAX, INT_MAX), INT_MAX);
  EXPECT_TRUE(SupportsVbr("LibMP3Lame"));
  EXPECT_FALSE(SupportsVbr("aac"));
  EXPECT_FALSE(IsRemuxSafeContainer("AVI"));
  EXPECT_TRUE(IsRemuxSafeContainer(""));
}

// Every listed encoder and names close to them (other case, a letter more or
// less, the suffix elsewhere).
TEST(EncoderRulesTest, MaxChannelsForEveryListedEncoderAndLookalikes) {
  // Names match whole and in exact case, except that ending in _mf is enough for 2 channels:
  // "x_mf" gets them, "mf" and "_mf_" do not.
  const struct {
    const char* encoder;
    int32_t channels;
  } cases[] = {
      {"libmp3lame", 2}, {"wmav2", 2},      {"mp2", 2},          {"aac_mf", 2},     {"_mf", 2},
      {"x_mf", 2},       {"aac", 6},        {"aac_at", 6},       {"ac3", 6},        {"alac", 8},
      {"libvorbis", 8},  {"libopus", 8},    {"eac3_mlw", 8},     {"", INT_MAX},     {"AAC", INT_MAX},
      {"aac ", INT_MAX}, {"aa", INT_MAX},   {"ac3_mlw", INT_MAX}, {"mp3", INT_MAX}, {"libmp3lam", INT_MAX},
      {"mf", INT_MAX},   {"_mf_", INT_MAX}, {"eac3", INT_MAX},    {"libopus2", INT_MAX}, {"wmav1", INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(MaxChannelsForEncoder(c.encoder), c.channels) << "'" << c.encoder << "'";
}

TEST(EncoderRulesTest, HevcTenBitAndTransfers) {
  GPU gpu;
  // The 10-bit check needs bit 6 (0x40); bit 0 alone does not satisfy it.
  gpu.flags = 1u << 6;
  EXPECT_TRUE(CanEncodeHevc10Bit("hevc_vaapi", gpu));
  EXPECT_FALSE(CanEncodeHevc10Bit("h264", gpu));
  EXPECT_FALSE(CanEncodeHevc10Bit("hevc", std::nullopt));
  gpu.flags = 1u << 0;
  EXPECT_FALSE(CanEncodeHevc10Bit("hevc", gpu));

  EXPECT_TRUE(IsHdrTransfer("smpte2084"));
  EXPECT_TRUE(IsHdrTransfer("arib-std-b67"));
  EXPECT_FALSE(IsHdrTransfer("bt709"));
  // An empty transfer counts as SDR. With the second argument true bt2020-12 passes, but smpte2084
  // is still refused.
  EXPECT_TRUE(IsSdrTransfer("", false));
  EXPECT_TRUE(IsSdrTransfer("smpte240m", false));
  EXPECT_FALSE(IsSdrTransfer("bt2020-10", false));
  EXPECT_TRUE(IsSdrTransfer("bt2020-12", true));
  EXPECT_FALSE(IsSdrTransfer("smpte2084", true));
  EXPECT_FALSE(IsSdrTransfer("BT709", true));
}

TEST(EncoderRulesTest, SupportedSampleRates) {
  struct Case {
    const char* encoder;
    int32_t rate;
    int32_t expected;
  };
  // A rate the encoder cannot take moves to one it can: aac_mf lifts 22050 to 44100, and flac
  // rounds 96001 up to 96010 but keeps 44101.
  const Case cases[] = {
      {"aac", 0, 96000},         {"libopus", 44100, 48000}, {"aac_mf", 22050, 44100},
      {"libvorbis", 96000, 48000}, {"libvorbis", 0, 8000},  {"aac", 200000, 96000},
      {"ac3", 22050, 32000},     {"eac3", 0, 48000},        {"flac", 700000, 655340},
      {"flac", 96001, 96010},    {"flac", 44101, 44101},    {"eac3_mlw", 44100, 48000},
      {"wmav2", 96000, 48000},   {"wmav2", -5, 0},          {"pcm_s16le", -5, 0},
      {"pcm_s16le", 192000, 192000},
  };
  for (const Case& c : cases) {
    // SupportedSampleRate changes its argument in place, so it gets a copy.
    int32_t rate = c.rate;
    SupportedSampleRate(c.encoder, rate);
    EXPECT_EQ(rate, c.expected) << c.encoder << " " << c.rate;
  }
}

TEST(EncoderRulesTest, TargetChannelLayouts) {
  const uint64_t sevenOne = 0x63f;  // side and back pairs, centre, LFE
  struct Case {
    uint64_t source;
    int32_t wanted;
    const char* encoder;
    uint64_t expected;
  };
  // Each set bit is one speaker, so 0x63f has eight channels and 0x60f six. A smaller source is
  // not widened (0x3 with 6 wanted stays 0x3), yet ac3_mlw asked for 2 gives six.
  const Case cases[] = {
      {sevenOne, 8, "eac3_mlw", 0x63f},
      {0x60f, 8, "eac3_mlw", 0x60f},
      {sevenOne, 6, "aac_mf", 0x60f},
      {0x3, 6, "aac_mf", 0x3},
      {sevenOne, 6, "aac", 0x3f},  // libav's 6-channel default (5.1 with back speakers)
      {0x3, 6, "aac", 0x3},
      {0x4, 2, "aac_at", 0x4},
      {sevenOne, 6, "aac_at", 0x60f},
      {sevenOne, 5, "aac_at", 0x607},
      {0x107, 4, "aac_at", 0x107},
      {0x7, 3, "aac_at", 0x7},
      {sevenOne, 8, "libopus", 0x63f},
      {0x70f, 7, "libvorbis", 0x70f},
      {0x60f, 6, "libvorbis", 0x3f},
      {0x637, 5, "libvorbis", 0x37},
      {0x637, 4, "libvorbis", 0x33},
      {0x7, 2, "libvorbis", 0x3},
      {0x7, 3, "libvorbis", 0x7},
      {sevenOne, 2, "ac3_mlw", 0x60f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TargetChannelLayout(c.source, c.wanted, c.encoder), c.expected)
        << std::hex << c.source << " " << std::dec << c.wanted << " " << c.encoder;
  }
}
