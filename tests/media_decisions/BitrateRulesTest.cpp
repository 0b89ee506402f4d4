/*
 * Pins the bitrate arithmetic for video and audio with worked numbers. Video bitrate is
 * interpolated inside a band picked by frame size. Audio has a quality-based value and a separate
 * clamp to each codec's range, and the last test drives both with extreme inputs to check that
 * they stop at INT_MAX.
 */
#include "media_decisions/BitrateRules.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

TEST(BitrateRulesTest, VideoBitrateByBandAndQuality) {
  struct Case {
    Resolution size;
    // Runs from 0, the low end of a band, to 99, the high end. Values between are interpolated and
    // the fraction is dropped.
    int32_t quality;
    int32_t expected;
  };
  const Case cases[] = {
      {{1920, 1080}, 99, 20000},
      {{1920, 1080}, 0, 8000},
      {{1920, 1080}, 49, 8000 + 5939},  // 12000 x 49 / 99 = 5939.39
      {{1440, 600}, 99, 20000},         // top band by its width
      {{1280, 720}, 99, 9000},
      {{960, 400}, 0, 2500},
      {{720, 480}, 50, 800 + 606},  // 1200 x 50 / 99 = 606.06
      {{320, 200}, 99, 750},
      {{160, 120}, 99, 150},
      {{160, 120}, 0, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VideoBitrateForQuality(c.size, c.quality), c.expected)
        << c.size.width << "x" << c.size.height << " q" << c.quality;
  }
}

TEST(BitrateRulesTest, AudioBitrateForQualityAndClamps) {
  EXPECT_EQ(AudioBitrateForQuality("aac", 2, 48000, 99), 256);
  EXPECT_EQ(AudioBitrateForQuality("aac", 6, 48000, 99), 768);  // below 3 x 6 x 48000 / 1024 = 843
  EXPECT_EQ(AudioBitrateForQuality("aac", 0, 48000, -1), 256);   // 0 channels count as 2, -1 as 99
  EXPECT_EQ(AudioBitrateForQuality("ac3", 6, 48000, -1), 640);
  // Quality 0 gives the low end of the mp3 range, not zero.
  EXPECT_EQ(AudioBitrateForQuality("mp3", 2, 44100, 0), 96);

  struct Case {
    std::string name;
    int32_t bitrate;
    int32_t channels;
    int32_t rate;
    // The bitrate after clamping. For aac the upper limit is 3 x 6 x 48000 / 1024 = 843.75, cut to
    // 843, so a request for 900 comes down to that.
    int32_t expected;
  };
  const Case cases[] = {
      {"aac", 900, 6, 48000, 843},
      {"aac", 1, 2, 48000, 8},
      {"ac3", 700, 6, 48000, 640},
      {"eac3", 5000, 6, 48000, 1000},
      {"eac3", 1, 6, 48000, 2},  // (48000 + 255) / 16384 = 2
      {"dca", 1, 6, 48000, 652},  // (48000 x (1389 x 5 + 172) + 1) / 524288 + 1
      {"dca", 1, 2, 48000, 264},  // (48000 x (1389 x 2 + 100) + 1) / 524288 + 1
      {"dca", 2000, 2, 48000, 1510},
      {"mp3", 400, 2, 44100, 320},
      {"vorbis", 1000, 2, 44100, 500},
      {"vorbis", 1, 6, 44100, 84},   // 6 x 14
      {"vorbis", 1, 1, 8000, 8},
      {"opus", 2000, 2, 48000, 512},
      {"flac", 9000, 2, 48000, 4096},
      {"flac", 1, 2, 48000, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampAudioBitrate(c.name, c.bitrate, c.channels, c.rate), c.expected) << c.name << " " << c.bitrate;
  }
}

TEST(BitrateRulesTest, LargeInputsSaturateInsteadOfWrapping) {
  // 3 x ch x r overflows 32 bits for these; the limit saturates.
  EXPECT_EQ(ClampAudioBitrate("aac", INT_MAX, 1000, 96000), 281250);
  // 3 x INT_MAX x INT_MAX is about 1.4e19, which is too large even for a signed 64-bit integer, so
  // a wider type alone would not be enough.
  EXPECT_EQ(ClampAudioBitrate("aac", INT_MAX, INT_MAX, INT_MAX), INT_MAX);
  // The dca minimum with a huge rate: far above the maximum, so it wins,
  // saturated, and never turns negative.
  EXPECT_EQ(ClampAudioBitrate("dca", 100, 8, INT_MAX), 45924352);
  // For 8 channels the factor is 1389 x 8 + 100 = 11212, and 11212 x 4096 gives the value above.
  // With 100000 channels the same formula goes far past 32 bits, and the check is that the result
  // stays positive.
  EXPECT_GT(ClampAudioBitrate("dca", 100, 100000, INT_MAX), 0);
  EXPECT_EQ(ClampAudioBitrate("dca", 100, INT_MAX, INT_MAX), INT_MAX);
  EXPECT_EQ(AudioBitrateForQuality("opus", INT_MAX, 48000, 99), INT_MAX);
  EXPECT_EQ(ClampAudioBitrate("vorbis", INT_MAX, INT_MAX, 48000), INT_MAX);
}
