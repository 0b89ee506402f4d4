// HEVC encoding permission, the hardware-codec switch, channel layouts and
// the codec requirements made from a stream.
#include "media_decisions/HevcEncoding.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/system/HardwareCodecPlatform.h"
#include "media_decisions/ChannelLayout.h"
#include "media_decisions/CodecRequirements.h"
#include "server_client/TarnStream.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

TEST(HevcEncodingTest, FollowsTheModeForHevcTargetsOnly) {
  struct Case {
    std::string mode;
    std::string target;
    std::string source;
    bool allowed;
  };
  // The mode matters only for hevc targets, so "never" still allows h264. Under "hevc-sources" an
  // av1 source counts like an hevc one, while h264 does not. An unknown mode behaves like
  // "hevc-sources": av1 is allowed, mpeg2video is not.
  const Case cases[] = {
      {"never", "h264", "hevc", true},     {"never", "hevc", "hevc", false},
      {"always", "hevc", "h264", true},    {"hevc-sources", "hevc", "hevc", true},
      {"hevc-sources", "hevc", "av1", true}, {"hevc-sources", "hevc", "h264", false},
      {"bogus", "hevc", "av1", true},      {"bogus", "hevc", "mpeg2video", false},
  };
  const LogCapture log;
  for (const Case& c : cases) {
    TestSettings::Install({{"TranscoderHEVCEncodingMode", c.mode}});
    EXPECT_EQ(HevcEncodingAllowed(c.target, c.source), c.allowed) << c.mode << " " << c.target << " " << c.source;
  }
  // One line for each of the two bogus rows; the capture spans the whole loop, so the known modes
  // must add none.
  EXPECT_EQ(log.count("Preferences: Unknown HEVC Encoding Mode"), 2u);
}

TEST(HardwareCodecsEnabledTest, NeedsThePreferenceAndThePlatform) {
  TempEnvironment env;
  TestSettings::Install({{"HardwareAcceleratedCodecs", "1"}});
  EXPECT_FALSE(HardwareCodecsEnabled());
  // The answer changes within one process, so neither the variable nor the preference may be
  // cached after the first call.
  env.set("TARN_MEDIA_SERVER_IS_TORVEL", "1");
  EXPECT_TRUE(HardwareCodecsEnabled());
  TestSettings::Install({{"HardwareAcceleratedCodecs", "0"}});
  EXPECT_FALSE(HardwareCodecsEnabled());
}

TEST(ChannelLayoutTest, ReadsMasksAndNames) {
  struct Case {
    const char* text;
    int channels;
    uint64_t mask;
  };
  // A number is read as a decimal mask and its set bits are the channels: "63" is 0x3f, six bits,
  // hence six channels. Names give the mask of their speakers, so 5.1(side) has 0x60f, four low
  // bits and two high ones.
  const Case cases[] = {
      {"3", 2, 0x3}, {"stereo", 2, 0x3}, {"5.1(side)", 6, 0x60f}, {"mono", 1, 0x4}, {"63", 6, 0x3f},
  };
  for (const Case& c : cases) {
    const ChannelLayout layout = ChannelLayoutFromString(c.text);
    EXPECT_EQ(layout.channels, c.channels) << c.text;
    EXPECT_EQ(layout.mask, c.mask) << c.text;
  }
  // A null text means no layout and gives zero channels, whereas the empty string below is an
  // error.
  EXPECT_EQ(ChannelLayoutFromString(nullptr).channels, 0);
  for (const char* rejected : {"3x", "not a layout", ""}) {
    try {
      ChannelLayoutFromString(rejected);
      ADD_FAILURE() << rejected << " was accepted";
    } catch (const MediaCommon::FFException& e) {
      // libav reports errors as negative codes, and the exception has to carry that code along
      // with a message.
      EXPECT_LT(e.code(), 0);
      EXPECT_STRNE(e.what(), "");
    }
  }
}

TEST(ChannelLayoutTest, TextsAskedAgainInAnyOrderGiveTheirOwnLayouts) {
  struct Case {
    const char* text;
    int channels;
    uint64_t mask;
  };
  // More texts than are kept per thread, texts that share a prefix or a
  // length, and one longer than any kept.
  const Case cases[] = {
      {"stereo", 2, 0x3},      {"5.1(side)", 6, 0x60f}, {"5.1", 6, 0x3f}, {"mono", 1, 0x4},
      {"7.1", 8, 0x63f},       {"3", 2, 0x3},           {"4.0", 4, 0x107},
      {"FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR", 10, 0x563f},
  };
  // Refusals are mixed in between the good texts, so a failed lookup must neither be kept as an
  // answer nor disturb the kept ones. "stereo2" extends a valid name, which would expose a match
  // on the prefix alone.
  const auto expectRefused = [](const char* text) {
    EXPECT_THROW(ChannelLayoutFromString(text), MediaCommon::FFException) << text;
  };
  // The rounds vary how long ago each text was last asked. With eight texts, the last round visits
  // 0, 2, 4, 6 and then the same four again, so it mixes repeats with entries that may have been
  // dropped.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // Forwards, backwards, then every other one twice.
      const Case& c = round == 1 ? cases[std::size(cases) - 1 - i] : cases[round == 2 ? (i * 2) % std::size(cases) : i];
      const ChannelLayout layout = ChannelLayoutFromString(c.text);
      EXPECT_EQ(layout.channels, c.channels) << c.text << " round " << round;
      EXPECT_EQ(layout.mask, c.mask) << c.text << " round " << round;
      expectRefused("stereo2");
      expectRefused("");
    }
  }
}

TEST(CodecRequirementsTest, FromStreams) {
  // For pcm the profile names the real codec, so it replaces "pcm". The layout outranks the plain
  // channel count: 5.1(side) gives 6 although channels says 2.
  TarnStream audio;
  audio.set("streamType", 2);
  audio.set("codec", "pcm");
  audio.set("profile", "pcm_s16le");
  audio.set("samplingRate", 48000);
  audio.set("audioChannelLayout", "5.1(side)");
  audio.set("channels", 2);
  const CodecRequirements fromAudio(audio, true);
  EXPECT_EQ(fromAudio.codec, "pcm_s16le");
  EXPECT_EQ(fromAudio.channels, 6);
  EXPECT_EQ(fromAudio.sampleRate, 48000);
  EXPECT_EQ(fromAudio.direction, kCodecDecoder);
  EXPECT_TRUE(fromAudio.hardwareWanted);

  TarnStream plain;
  plain.set("streamType", 2);
  plain.set("codec", "aac");
  // An audio stream with neither a layout nor a channel count is taken as stereo.
  EXPECT_EQ(CodecRequirements(plain, false).channels, 2);

  TarnStream video;
  video.set("streamType", 1);
  video.set("codec", "h264");
  video.set("width", 1920);
  video.set("height", 1080);
  video.set("profile", "high");
  const CodecRequirements fromVideo(video, false);
  EXPECT_EQ(fromVideo.width, 1920);
  EXPECT_EQ(fromVideo.height, 1080);
  EXPECT_EQ(fromVideo.profile, "high");
  // Video keeps its profile as a profile, and the stereo default for audio does not apply to it.
  EXPECT_EQ(fromVideo.channels, 0);

  TarnStream badLayout;
  badLayout.set("streamType", 2);
  badLayout.set("audioChannelLayout", "3x");
  // A layout that cannot be read is not replaced by a default; the libav error passes out of the
  // constructor.
  EXPECT_THROW(CodecRequirements(badLayout, false), MediaCommon::FFException);

  // The pcm rule holds for directly given values too, and an empty profile leaves the codec name
  // alone.
  EXPECT_EQ(CodecRequirements(false, "pcm", kCodecEncoder, "pcm_u8", false).codec, "pcm_u8");
  EXPECT_EQ(CodecRequirements(false, "pcm", kCodecEncoder, "", false).codec, "pcm");
}
