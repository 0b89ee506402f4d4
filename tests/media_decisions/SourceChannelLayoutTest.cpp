/*
 * Runs SourceChannelLayout over a table of audio streams and compares the channel mask it returns
 * and the number of error lines it logs. Each row becomes an in-memory TarnStream, so no media
 * file is needed. A second test pins the default mask for a channel count, the value that several
 * rows fall back to.
 */
#include "media_decisions/SourceChannelLayout.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server_client/TarnStream.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

// An empty `channels` or `layout` leaves the attribute off the stream altogether, so "" in the
// table means a missing attribute and not one with an empty value.
std::shared_ptr<TarnStream> AudioStream(const std::string& codec, const std::string& channels,
                                        const std::string& layout) {
  auto stream = std::make_shared<TarnStream>();
  stream->set("streamType", 2);
  stream->set("codec", codec);
  if (!channels.empty()) stream->set("channels", channels);
  if (!layout.empty()) stream->set("audioChannelLayout", layout);
  return stream;
}

struct LayoutCase {
  const char* name;
  const char* codec;
  const char* channels;
  const char* layout;
  uint64_t expected;
  bool logsError;
};

class SourceChannelLayoutTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override { TestSettings::Install(); }
};

}  // namespace

TEST_P(SourceChannelLayoutTest, ReadsLayoutOrFallsBack) {
  const LayoutCase& c = GetParam();
  LogCapture log;
  EXPECT_EQ(SourceChannelLayout(*AudioStream(c.codec, c.channels, c.layout), "Film"), c.expected);
  EXPECT_EQ(log.count("ERROR - MDE: Film: "), c.logsError ? 1u : 0u) << log.text();
}

// The masks add up from speaker bits: 0xf is front left, front right, centre and LFE, 0x30 the
// back pair and 0x600 the side pair. So 5.1 with back speakers is 0x3f, 5.1(side) is 0x60f, and
// the decimal text "1551" is 0x60f again. For "dca" 7.1, 0x63f loses 0x30 and becomes 0x60f.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourceChannelLayoutTest,
    ::testing::Values(
        LayoutCase{"NoChannelsNoLayoutIsStereo", "aac", "", "", 0x3, false},
        LayoutCase{"LayoutTextWins", "aac", "2", "5.1(side)", 0x60f, false},
        LayoutCase{"DefaultForCount", "aac", "6", "", 0x3f, false},
        LayoutCase{"MaskText", "ac3", "", "1551", 0x60f, false},
        LayoutCase{"DtsSevenOneCutToSideSubset", "dca", "8", "7.1", 0x60f, false},
        LayoutCase{"DtsDefaultBackPairGainsSides", "dca", "6", "", 0x60f, false},
        LayoutCase{"DtsStereoStays", "dca", "2", "stereo", 0x3, false},
        // Faults of the main server's text: fall back instead of throwing.
        LayoutCase{"RejectedLayoutText", "aac", "6", "not-a-layout", 0x3f, true},
        LayoutCase{"RejectedLayoutTextWithoutChannels", "aac", "", "7.9(bogus)", 0x3, true},
        LayoutCase{"DtsLayoutCutToNothing", "dca", "6", "BL+BR", 0x60f, true},
        LayoutCase{"DtsBackOnlyWithoutCount", "dca", "", "BL+BR", 0x3, true},
        LayoutCase{"TwelveChannelsWithoutLayoutTakeLargestDefault", "aac", "12", "", DefaultChannelLayoutUpTo(8),
                   false},
        LayoutCase{"NegativeChannelCountIsStereo", "aac", "-4", "", 0x3, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(DefaultChannelLayoutUpToTest, NeverEmpty) {
  EXPECT_EQ(DefaultChannelLayoutUpTo(0), 0x3u);
  EXPECT_EQ(DefaultChannelLayoutUpTo(1), 0x4u);
  EXPECT_EQ(DefaultChannelLayoutUpTo(2), 0x3u);
  EXPECT_EQ(DefaultChannelLayoutUpTo(6), 0x3fu);
  EXPECT_EQ(DefaultChannelLayoutUpTo(8), 0x63fu);
  for (int32_t channels = 9; channels <= 15; ++channels) EXPECT_NE(DefaultChannelLayoutUpTo(channels), 0u);
  // The largest int32_t stands for a count far above any real layout; it still has to give a
  // usable mask and not 0.
  EXPECT_NE(DefaultChannelLayoutUpTo(2147483647), 0u);
}
