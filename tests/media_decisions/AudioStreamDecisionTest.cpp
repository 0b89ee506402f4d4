/*
 * Runs the audio stream decision on items, conversion targets and settings built in the fixture,
 * and checks whether a stream is copied, converted or left out, and with which values. A table of
 * cases covers the values of copies and conversions, while single tests cover direct play,
 * excluded streams, log lines and the case with no result. A test first sets the item, then the
 * target, its codec rules and the settings, and only then asks for the decision, because the
 * decision works from that shared state. The decision numbers expected here are -1 without a
 * conversion target, 0 for a copy, 1 for a conversion and 4 for an excluded stream.
 */
#include "media_decisions/AudioStreamDecision.h"

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "StreamDecisionFixture.h"

namespace {

using Op = LimitationOperator;
constexpr uint32_t kAudio = LimitationScope::kAudio;

// One row of the table: the source stream and the target's limits, followed by the values the
// decision must hold. The rows use positional initialization, so the order of the fields matters.
struct AudioCase {
  const char* name;
  // Track selects a music target with an mp3 container and a flac source file; other types get an
  // mpegts video target with h264 and an mkv source file.
  ItemType type;
  // Attributes of the item's only stream. Rows leave some out on purpose, because the fallbacks
  // are part of what is tested: a stream with neither channels nor a layout is converted as
  // stereo.
  std::string stream;
  std::vector<std::string> targetCodecs;
  // Rules of the conversion target's codec profile for `ruleCodec`.
  std::string ruleCodec;
  // An empty list adds no codec profile at all. A rule can both refuse the copy and shape the
  // conversion: an upper bound of 2 channels on a 5.1 aac source with an aac target gives decision
  // 1 with 2 channels.
  ProfileLimitationList rules;
  // Called for every row, so it must hold a function; calling an empty std::function throws. Rows
  // that change nothing pass NoSettings.
  std::function<void(MediaSettings&)> settings;
  int32_t decision;
  // The implementation's name for a conversion, which may differ from the codec: opus gives
  // libopus and mp3 gives libmp3lame. A copy keeps the codec name.
  std::string encoder;
  // Channels after the encoder, the rules and the settings have had their say. Eight dca channels
  // become 6 for aac, six flac channels become 2 for mp3, and a cap of 12 on 16 channels gives 8,
  // the nearest smaller count with a default layout.
  int32_t channels;
  // A mask with one bit for each channel, so its bit count must agree with channels in a
  // conversion: 0x3 has 2 bits, 0x3f has 6 and 0x63f has 8. The copy row expects 0.
  uint64_t layout;
  int32_t samplingRate;
  // In kilobits, with 1024 bits each for lossless audio: 48000 x 2 x 24 / 1024 = 2250 for 24-bit
  // stereo flac. Without a bit depth there is nothing to compute from and INT_MAX stands for no
  // limit. Lossy video audio here follows the codec's quality rule, such as 768 for 6 aac
  // channels.
  int32_t bitrate;
  // True in the music conversions unless a rule refuses vbr as the bitrateMode, and false in the
  // video rows.
  bool vbr;
};

void NoSettings(MediaSettings&) {}

class AudioDecisionTableTest : public StreamDecisionTest, public ::testing::WithParamInterface<AudioCase> {};

class AudioStreamDecisionTest : public StreamDecisionTest {
 protected:
  // Decides the audio stream at this zero-based position in the list given to setItem. Passing
  // false for withTarget asks for the direct play answer. The result can be null, so tests that
  // may get no decision check it before reading fields.
  std::shared_ptr<MediaStreamDecisionInfo> decideAudio(std::size_t index, bool withTarget = true) {
    return decide(DecideAudioStream, index, withTarget);
  }
};

}  // namespace

TEST_P(AudioDecisionTableTest, DecidesCopyOrConversionValues) {
  const AudioCase& c = GetParam();
  setItem(c.type, c.type == ItemType::Track ? "flac" : "mkv", {c.stream});
  if (c.type == ItemType::Track) {
    setMusicTarget({"mp3"}, c.targetCodecs);
  } else {
    setVideoTarget({"mpegts"}, {"h264"}, c.targetCodecs);
  }
  // The rules go to the conversion target's codec, so the target is set up first.
  if (!c.rules.empty()) addTargetCodecRules(true, c.ruleCodec, c.rules);
  // Changes the fixture's settings in place, which must happen before the decision below reads
  // them.
  c.settings(*mediaSettings_);

  const auto decision = decide(DecideAudioStream, 0);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->decision, c.decision);
  EXPECT_EQ(decision->encoder, c.encoder);
  EXPECT_EQ(decision->channels, c.channels);
  EXPECT_EQ(decision->channelLayout, c.layout);
  EXPECT_EQ(decision->samplingRate, c.samplingRate);
  EXPECT_EQ(decision->bitrate, c.bitrate);
  EXPECT_EQ(decision->vbr, c.vbr);
  // Holds for copies as well as conversions: a copied stream still travels inside the conversion
  // target's container.
  EXPECT_EQ(decision->transcodeTarget, target());
  ASSERT_TRUE(decision->target);
  // The decoder is filled in even for the row that copies, so callers can rely on it whatever the
  // decision is.
  EXPECT_FALSE(decision->decoder.empty());
}

// One case a line group, easier to read as a table than formatted.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sources, AudioDecisionTableTest,
    ::testing::Values(
        AudioCase{"CopiesMatchingCodec", ItemType::Movie,
                  R"(streamType="2" codec="aac" channels="2" bitrate="192" samplingRate="48000")", {"aac"}, "", {},
                  NoSettings, 0, "aac", 2, 0, 48000, 192, false},
        AudioCase{"DtsSevenOneToAacIsCutToFiveOne", ItemType::Movie,
                  R"(streamType="2" codec="dca" channels="8" audioChannelLayout="7.1" samplingRate="48000")", {"aac"},
                  "", {}, NoSettings, 1, "aac", 6, 0x3f, 48000, 768, false},
        AudioCase{"StereoRaisedByLowerBoundGetsDefaultFiveOne", ItemType::Movie,
                  R"(streamType="2" codec="aac" channels="2" samplingRate="48000")", {"ac3"}, "ac3",
                  {MakeRule(kAudio, Op::LowerBound, "channels", "6")}, NoSettings, 1, "ac3", 6, 0x3f, 48000, 640,
                  false},
        AudioCase{"SevenOneKeepsItsLayoutUnderSmallerLowerBound", ItemType::Movie,
                  R"(streamType="2" codec="eac3" channels="8" audioChannelLayout="7.1" samplingRate="48000")",
                  {"opus"}, "opus", {MakeRule(kAudio, Op::LowerBound, "channels", "2")}, NoSettings, 1, "libopus", 8,
                  0x63f, 48000, 1024, false},
        AudioCase{"NoChannelsNoLayoutIsStereo", ItemType::Movie, R"(streamType="2" codec="aac" samplingRate="44100")",
                  {"ac3"}, "", {}, NoSettings, 1, "ac3", 2, 0x3, 44100, 256, false},
        AudioCase{"BoostDialogNeverCopies", ItemType::Movie,
                  R"(streamType="2" codec="aac" channels="2" samplingRate="48000")", {"aac"}, "", {},
                  [](MediaSettings& s) { s.boostDialog = true; }, 1, "aac", 2, 0x3, 48000, 256, false},
        AudioCase{"SettingsChannelCountCapsChannels", ItemType::Movie,
                  R"(streamType="2" codec="aac" channels="6" audioChannelLayout="5.1" samplingRate="48000")", {"ac3"},
                  "", {}, [](MediaSettings& s) { s.audioChannelCount = 2; }, 1, "ac3", 2, 0x3, 48000, 256, false},
        AudioCase{"SampleRateUpperBound", ItemType::Movie,
                  R"(streamType="2" codec="mp3" channels="2" samplingRate="96000")", {"aac"}, "aac",
                  {MakeRule(kAudio, Op::UpperBound, "samplingRate", "44100")}, NoSettings, 1, "aac", 2, 0x3, 44100,
                  256, false},
        AudioCase{"LimitationRefusesCopyAndCapsChannels", ItemType::Movie,
                  R"(streamType="2" codec="aac" channels="6" audioChannelLayout="5.1" samplingRate="48000")", {"aac"},
                  "aac", {MakeRule(kAudio, Op::UpperBound, "channels", "2")}, NoSettings, 1, "aac", 2, 0x3, 48000, 256,
                  false},
        AudioCase{"LosslessForVideoFromBitDepth", ItemType::Movie,
                  R"(streamType="2" codec="dca" channels="2" samplingRate="48000" bitDepth="24")", {"flac"}, "", {},
                  NoSettings, 1, "flac", 2, 0x3, 48000, 2250, false},
        AudioCase{"LosslessForVideoWithoutBitDepthIsUnlimited", ItemType::Movie,
                  R"(streamType="2" codec="dca" channels="2" samplingRate="48000")", {"flac"}, "", {}, NoSettings, 1,
                  "flac", 2, 0x3, 48000, INT_MAX, false},
        AudioCase{"MusicTakesSettingsBitrate", ItemType::Track,
                  R"(streamType="2" codec="flac" channels="2" samplingRate="44100")", {"mp3"}, "", {},
                  [](MediaSettings& s) { s.musicBitrate = 192; }, 1, "libmp3lame", 2, 0x3, 44100, 192, true},
        AudioCase{"MusicWithoutLimitsTakesCodecMaximum", ItemType::Track,
                  R"(streamType="2" codec="flac" channels="6" samplingRate="44100")", {"mp3"}, "", {}, NoSettings, 1,
                  "libmp3lame", 2, 0x3, 44100, 320, true},
        AudioCase{"MusicVbrRefusedByRule", ItemType::Track,
                  R"(streamType="2" codec="flac" channels="2" samplingRate="44100")", {"mp3"}, "mp3",
                  {MakeRule(kAudio, Op::NotMatch, "bitrateMode", "vbr")}, NoSettings, 1, "libmp3lame", 2, 0x3, 44100,
                  320, false},
        AudioCase{"MusicBitrateRuleThenCodecClamp", ItemType::Track,
                  R"(streamType="2" codec="flac" channels="2" samplingRate="44100")", {"mp3"}, "mp3",
                  {MakeRule(kAudio, Op::UpperBound, "bitrate", "500")}, NoSettings, 1, "libmp3lame", 2, 0x3, 44100,
                  320, true},
        // Channel layouts the main server sends that libav cannot use.
        AudioCase{"RejectedLayoutTextFallsBackToDefault", ItemType::Movie,
                  R"(streamType="2" codec="eac3" channels="6" audioChannelLayout="5.1(bogus" samplingRate="48000")",
                  {"aac"}, "", {}, NoSettings, 1, "aac", 6, 0x3f, 48000, 768, false},
        AudioCase{"TwelveChannelsWithoutLayout", ItemType::Movie,
                  R"(streamType="2" codec="flac" channels="12" samplingRate="48000")", {"aac"}, "", {}, NoSettings, 1,
                  "aac", 6, 0x3f, 48000, 768, false},
        AudioCase{"DtsLayoutCutToNothing", ItemType::Movie,
                  R"(streamType="2" codec="dca" channels="2" audioChannelLayout="BL+BR" samplingRate="48000")", {"aac"},
                  "", {}, NoSettings, 1, "aac", 2, 0x3, 48000, 256, false},
        AudioCase{"NonsenseChannelCapGivesStereo", ItemType::Movie,
                  R"(streamType="2" codec="aac" channels="6" audioChannelLayout="5.1" samplingRate="48000")", {"ac3"},
                  "ac3", {MakeRule(kAudio, Op::UpperBound, "channels", "0")}, NoSettings, 1, "ac3", 2, 0x3, 48000,
                  256, false},
        AudioCase{"CapWithoutDefaultLayoutTakesNearestSmaller", ItemType::Movie,
                  R"(streamType="2" codec="flac" channels="16" audioChannelLayout="hexadecagonal" samplingRate="48000")",
                  {"flac"}, "flac", {MakeRule(kAudio, Op::UpperBound, "channels", "12")}, NoSettings, 1, "flac", 8,
                  0x63f, 48000, INT_MAX, false}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(AudioStreamDecisionTest, DirectPlayCopiesTheStreamValues) {
  setItem(
      ItemType::Movie, "mkv",
      {R"(streamType="2" codec="aac" channels="6" bitrate="640" samplingRate="48000" profile="lc" bitrateMode="vbr")",
       R"(streamType="2" codec="aac")"});
  // No conversion target is passed, so the values have to come from the source stream alone.
  auto decision = decideAudio(0, false);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->decision, -1);
  EXPECT_EQ(decision->channels, 6);
  EXPECT_EQ(decision->bitrate, 640);
  EXPECT_EQ(decision->samplingRate, 48000);
  EXPECT_EQ(decision->profile, "lc");
  EXPECT_TRUE(decision->vbr);
  // With no target passed in, the decision must not point at one.
  EXPECT_FALSE(decision->target);

  // The second stream gives only its codec. Channels then fall back to 2, while bitrate and
  // sampling rate stay 0 for unknown.
  decision = decideAudio(1, false);
  EXPECT_EQ(decision->channels, 2);
  EXPECT_EQ(decision->bitrate, 0);
  EXPECT_EQ(decision->samplingRate, 0);
  EXPECT_FALSE(decision->vbr);
}

TEST_F(AudioStreamDecisionTest, ExcludesStreamsThatAreNotWanted) {
  setItem(ItemType::Movie, "mkv",
          {R"(streamType="2" codec="aac" channels="2" selected="1")", R"(streamType="2" codec="ac3" channels="6")"});
  setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
  // With this flag on, the ac3 stream at index 1 is excluded because it lacks the selected mark,
  // before its codec matters.
  selectedStreamsOnly_ = true;
  EXPECT_EQ(decideAudio(1)->decision, 4);
  EXPECT_EQ(decideAudio(0)->decision, 0);
  selectedStreamsOnly_ = false;
  // With the flag off the same stream is wanted again. The target takes only aac, so ac3 has to be
  // converted.
  EXPECT_EQ(decideAudio(1)->decision, 1);

  // Excludes even the selected stream, which was copied a moment ago with the same target.
  options_.subtitlesOnly = true;
  const auto excluded = decideAudio(0);
  EXPECT_EQ(excluded->decision, 4);
  // An excluded stream gets a decision object, not null, but with neither target nor encoder
  // filled in.
  EXPECT_FALSE(excluded->target);
  EXPECT_TRUE(excluded->encoder.empty());
}

TEST_F(AudioStreamDecisionTest, CopyRefusalsAreLoggedWithTheirReason) {
  setItem(ItemType::Movie, "mkv",
          {R"(streamType="2" codec="aac" channels="2" loudnessAnalysisVersion="0.02")",
           R"(streamType="2" codec="dca" channels="6")"});
  setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
  // One reason to refuse a copy: arrange switches it on and line is the log text it must produce.
  struct Refusal {
    std::function<void()> arrange;
    std::string line;
  };
  // The lambdas capture the fixture and reach mediaSettings_ when they are called, so they change
  // the fresh settings object made in each round of the loop and not the one that exists here.
  const std::vector<Refusal> refusals = {
      {[this] { concatenatedParts_ = true; },
       "MDE: Film: We're concatenating parts, so video's audio stream will be transcoded"},
      {[this] { mediaSettings_->directStreamAudio = false; },
       "MDE: Film: Audio Direct Streaming is disabled, so video's audio stream will be transcoded"},
      {[this] { mediaSettings_->normalizeLoudness = true; },
       "MDE: Film: There is an audio enhancement, so video's audio stream will be transcoded"},
  };
  for (const Refusal& refusal : refusals) {
    // Both places a refusal can live in are put back first. Otherwise the reason from the round
    // before would still apply and its line could appear in place of the expected one.
    concatenatedParts_ = false;
    mediaSettings_ = std::make_shared<MediaSettings>();
    refusal.arrange();
    // Started anew in each round, after the setup, so the counts of 1 belong to this decision
    // only.
    const LogCapture log;
    EXPECT_EQ(decideAudio(0)->decision, 1) << refusal.line;
    EXPECT_EQ(log.count(refusal.line), 1u) << log.text();
    // The general line comes in addition to the specific reason, once for each refused copy.
    EXPECT_EQ(log.count("MDE: Cannot direct stream audio stream due to profile or setting limitations"), 1u);
  }

  const LogCapture log;
  // The last round left normalizeLoudness on. With default settings the codec is the only thing
  // left to refuse: dca against a target that takes only aac.
  mediaSettings_ = std::make_shared<MediaSettings>();
  EXPECT_EQ(decideAudio(1)->decision, 1);
  EXPECT_EQ(log.count("MDE: Cannot direct stream audio stream due to codec dca when profile only allows aac"), 1u)
      << log.text();

  // Quiet decisions log none of these.
  options_.quiet = true;
  const LogCapture quietLog;
  // Both streams now have a reason to be refused, so an empty log shows that quiet works and not
  // that there was nothing to report.
  mediaSettings_->directStreamAudio = false;
  decideAudio(0);
  decideAudio(1);
  EXPECT_EQ(quietLog.count("MDE: "), 0u) << quietLog.text();
}

TEST_F(AudioStreamDecisionTest, RemuxLimitationsWriteTheirLinesForEachJudgement) {
  // The remux choice and the copy decision judge the same rules: a value that
  // does not read as a number is logged by both, a clean one by neither.
  struct Source {
    const char* stream;
    int32_t decision;
    // Expected number of fallback lines, counting both judgements: two for one unreadable value.
    std::size_t fallbackLines;
  };
  // Against an upper bound of 6 channels, 2 passes and is copied, and 8 fails and is converted.
  // The text stereo cannot be compared as a number, and the rule then does not stop the copy.
  const Source sources[] = {
      {R"(streamType="2" codec="aac" channels="2")", 0, 0},
      {R"(streamType="2" codec="aac" channels="stereo")", 0, 2},
      {R"(streamType="2" codec="aac" channels="8")", 1, 0},
  };
  for (const Source& source : sources) {
    setItem(ItemType::Movie, "mkv", {source.stream});
    // Item, target and rules are set again for each source, so that one round's rules do not add
    // lines to the next.
    setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
    addTargetCodecRules(true, "aac", {MakeRule(kAudio, Op::UpperBound, "channels", "6")});
    // Begins after the setup, so only lines written by the decision are counted.
    const LogCapture log;
    const auto decision = decideAudio(0);
    ASSERT_TRUE(decision) << source.stream;
    EXPECT_EQ(decision->decision, source.decision) << source.stream;
    EXPECT_EQ(log.count("fell back to string for non-matched comparison"), source.fallbackLines)
        << source.stream << "\n"
        << log.text();
  }
}

// A target codec of * accepts truehd as it is. The decision's target keeps the * and is not
// rewritten to the source codec, and the 8 channels pass through.
TEST_F(AudioStreamDecisionTest, AnyCodecTargetCopies) {
  setItem(ItemType::Movie, "mkv", {R"(streamType="2" codec="truehd" channels="8")"});
  setVideoTarget({"mkv"}, {"h264"}, {"*"});
  const auto decision = decideAudio(0);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->decision, 0);
  EXPECT_EQ(decision->target->audioCodec, "*");
  EXPECT_EQ(decision->channels, 8);
}

TEST_F(AudioStreamDecisionTest, NoWorkingProfileGivesNoDecision) {
  setItem(ItemType::Movie, "mkv", {R"(streamType="2" codec="aac" channels="2")"});
  setVideoTarget({"mpegts"}, {"h264"}, {"nosuchcodec"});
  // Takes the copy path away. What remains is a conversion to a codec that has no encoder.
  mediaSettings_->directStreamAudio = false;
  const LogCapture log;
  // The result is null, not a decision with empty fields, so callers must check it before use.
  EXPECT_FALSE(decideAudio(0));
  EXPECT_EQ(log.count("ERROR - MDE: unable to find a working transcode profile for audio stream"), 1u) << log.text();
}
