/*
 * Checks, row by row, which source subtitle format fits a container for a requested target, and
 * what bandwidth a decision is given for its subtitle encoder. The format rules depend on their
 * arguments alone, so no fixture is needed, and the bandwidth test fills in just the encoder of a
 * decision without a stream.
 */
#include "media_decisions/SubtitleFormatRules.h"

#include <string>

#include <gtest/gtest.h>

#include "media_decisions/MediaStreamDecisionInfo.h"

TEST(SubtitleFormatRulesTest, FitsContainer) {
  struct Case {
    const char* source;
    const char* container;
    const char* target;
    int32_t advanced;
    bool embedded;
    bool fits;
  };
  // Neighbouring rows differ in one argument where possible: ass to ass in mkv fails with advanced
  // 0 and fits with 1.
  const Case cases[] = {
      {"", "mkv", "*", 0, false, true},
      {"", "mkv", "srt", 0, false, false},
      {"srt", "mkv", "srt_embedded", 0, true, true},
      {"srt", "mkv", "srt", 0, true, false},
      {"ass", "mkv", "ass", 0, false, false},
      {"ass", "mkv", "ass", 1, false, true},
      {"srt", "mkv", "*", 0, false, true},
      {"pgs", "mkv", "srt", 0, false, false},  // image to text
      {"srt", "mp4", "mov_text", 0, false, true},
      {"srt", "mp4", "TX3G", 0, false, true},
      {"srt", "mp4", "srt", 0, false, false},
      {"srt", "mkv", "subrip", 0, false, false},  // not a conversion target
      {"dvb_subtitle", "mpegts", "*", 0, false, true},
      {"srt", "srt", "*", 0, false, true},
      {"srt", "webvtt", "webvtt", 0, false, true},
      {"srt", "ass", "webvtt", 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubtitleFormatFitsContainer(c.source, c.container, c.target, c.advanced, c.embedded), c.fits)
        << c.source << " " << c.container << " " << c.target;
  }
  EXPECT_TRUE(IsImageSubtitleFormat("sup"));
  // Upper case is not matched here, while the mov_text check below does take mixed case.
  EXPECT_FALSE(IsImageSubtitleFormat("PGS"));
  EXPECT_TRUE(IsMovTextFamily("Text"));
}

TEST(SubtitleFormatRulesTest, BandwidthByEncoder) {
  MediaStreamDecisionInfo decision(nullptr);
  decision.encoder = "pgs";
  EXPECT_EQ(SubtitleBandwidth(decision), 128);
  decision.encoder = "srt";
  EXPECT_EQ(SubtitleBandwidth(decision), 1);
}
