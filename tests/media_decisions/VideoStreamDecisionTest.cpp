/*
 * These tests drive DecideVideoStream with one video stream at a time and check whether it is
 * copied or converted, and with what values. Each test first shapes state inherited from the
 * fixture (item, conversion target, settings, preferences, flags), then asks for a decision, which
 * depends on that state as it stands at the call. A parameterised table covers the computed
 * numbers; separate tests cover log lines, exclusion, direct play and hardware use. The expected
 * codes are 0 for a copy, 1 for a conversion, 4 for a stream left out or without a working
 * profile, and -1 when no target is given.
 */
#include "media_decisions/VideoStreamDecision.h"

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "StreamDecisionFixture.h"

namespace {

using Op = LimitationOperator;
constexpr uint32_t kVideo = LimitationScope::kVideo;

// Rows fill this struct by position, so a field added or moved here shifts the meaning of the
// values in the whole table.
struct VideoCase {
  // Becomes the test name's suffix, so it must be unique in the table and hold nothing but
  // letters, digits or underscores, as GoogleTest demands.
  const char* name;
  std::string stream;
  // Must not be empty when rules are given, because the rules go to the first entry. A "*" lets a
  // vc1 stream be copied.
  std::vector<std::string> targetCodecs;
  // Rules of the conversion target's video codec profile for the first
  // target codec.
  ProfileLimitationList rules;
  // Called for every row without a check, and an empty std::function would throw. Rows that change
  // nothing therefore pass a lambda with an empty body.
  std::function<void(MediaSettings&)> settings;
  std::map<std::string, std::string> preferences;
  // What follows holds the expected results; the fields above are the inputs.
  int32_t decision;
  int32_t width;
  int32_t height;
  // INT_MAX stands for an unknown bitrate when a copied stream states none.
  int32_t bitrate;
  // 0 when the source states no depth.
  int32_t bitDepth;
  // Empty when the source names no transfer, and also after tone mapping, where the source's
  // transfer no longer describes the output.
  std::string colorTrc;
  bool toneMapping;
  double frameRate;
  // A conversion without a level rule expects INT_MAX, meaning no bound, while a copy of a stream
  // without a level expects 0.
  int32_t level;
};

// Conversions: the client turned remuxing off.
void Convert(MediaSettings& s) { s.directStream = false; }

// GoogleTest builds a new fixture for each row, so preferences and settings changed by one row do
// not reach the fixture members of the next.
class VideoDecisionTableTest : public StreamDecisionTest, public ::testing::WithParamInterface<VideoCase> {};

class VideoStreamDecisionTest : public StreamDecisionTest {
 protected:
  // The index counts from 0 in the order the streams were passed to setItem. Passing false for
  // withTarget asks for the direct play decision.
  std::shared_ptr<MediaStreamDecisionInfo> decideVideo(std::size_t index, bool withTarget = true) {
    return decide(DecideVideoStream, index, withTarget);
  }
};

// Ends in a space so that further attributes can be appended directly. It states no bitrate,
// depth, frame rate or level, so rows using it bare show the defaults.
const char* const kFullHd = R"(streamType="1" codec="h264" width="1920" height="1080" )";

}  // namespace

TEST_P(VideoDecisionTableTest, DecidesCopyOrConversionValues) {
  const VideoCase& c = GetParam();
  for (const auto& [id, value] : c.preferences) settings_->set(id, value);
  setItem(ItemType::Movie, "mkv", {c.stream});
  setVideoTarget({"mpegts"}, c.targetCodecs, {"aac"});
  // Added after setVideoTarget, since the rules belong to the target that call sets up.
  if (!c.rules.empty()) addTargetCodecRules(false, c.targetCodecs.front(), c.rules);
  // Runs last, so a row's changes are made on the settings object that the decision then uses.
  c.settings(*mediaSettings_);

  const auto decision = decide(DecideVideoStream, 0);
  // Stops the test here on a null result, as the checks below dereference it.
  ASSERT_TRUE(decision);
  // The portrait rows leave remuxing on and still expect 1, with or without rotation: the
  // orientation alone rules out a copy.
  EXPECT_EQ(decision->decision, c.decision);
  // Limits keep the aspect ratio: a width rule of 1280 turns 1920x1080 into 1280x720. Orientation
  // 6 swaps the sides to 1080x1920, and a 32:27 pixel ratio widens 720 to 853.33, which ends at
  // the even 852.
  EXPECT_EQ(decision->width, c.width);
  EXPECT_EQ(decision->height, c.height);
  // At an unchanged size an 8-bit H.264 source gets 1.125 times its bitrate. A 10-bit H.264 source
  // gets twice that (4000 gives 9000) and an HEVC source three times (4000 gives 13500).
  EXPECT_EQ(decision->bitrate, c.bitrate);
  EXPECT_EQ(decision->bitDepth, c.bitDepth);
  EXPECT_EQ(decision->colorTrc, c.colorTrc);
  // Going down to 8 bits is not tone mapping by itself: the 10-bit H.264 row without a transfer
  // expects false.
  EXPECT_EQ(decision->toneMapping, c.toneMapping);
  // An upper bound of 30 lowers 59.940 to 30 but leaves 23.976 alone. The match list of 50 and 25
  // gives 25 for 23.976, so the order of the list does not decide.
  EXPECT_DOUBLE_EQ(decision->frameRate, c.frameRate);
  EXPECT_EQ(decision->level, c.level);
  EXPECT_EQ(decision->transcodeTarget, videoTarget_);
  ASSERT_TRUE(decision->target);
  // Checked for copies as well as conversions, so a new row needs even sides even where its stream
  // is copied.
  EXPECT_EQ(decision->width % 2, 0);
  EXPECT_EQ(decision->height % 2, 0);
}

// One case a line group, easier to read as a table than formatted.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sources, VideoDecisionTableTest,
    ::testing::Values(
        // Bitrates from the source's bitrate, codec and frame area.
        VideoCase{"SourceBitrateScaledToSmallerFrame", std::string(kFullHd) + R"(bitrate="8000")", {"h264"}, {},
                  [](MediaSettings& s) {
                    Convert(s);
                    // The frame shrinks to 4/9 of its area, so 8000 * 4/9 * 1.125 is exactly 4000;
                    // a fraction lost on the way leaves the expected 3999.
                    s.videoResolution = Resolution(1280, 720);
                  },
                  {}, 1, 1280, 720, 3999, 0, "", false, 0, INT_MAX},
        VideoCase{"SettingsBitrateClipsLast", std::string(kFullHd) + R"(bitrate="8000")", {"h264"}, {},
                  [](MediaSettings& s) {
                    Convert(s);
                    s.videoResolution = Resolution(1280, 720);
                    // Below the scaled 3999, so it wins. Clipping before the scaling would give
                    // about 1500 instead, which is how this row pins the order of the steps.
                    s.videoBitrate = 3000;
                  },
                  {}, 1, 1280, 720, 3000, 0, "", false, 0, INT_MAX},
        VideoCase{"HevcSourceFactorAtAnyDepth",
                  R"(streamType="1" codec="hevc" width="1920" height="1080" bitrate="4000" bitDepth="8")", {"h264"},
                  {}, Convert, {}, 1, 1920, 1080, 13500, 8, "", false, 0, INT_MAX},
        VideoCase{"DeepH264SourceFactor", std::string(kFullHd) + R"(bitrate="4000" bitDepth="10")", {"h264"}, {},
                  Convert, {}, 1, 1920, 1080, 9000, 8, "", false, 0, INT_MAX},
        VideoCase{"NoSourceBitrateUsesQuality", kFullHd, {"h264"}, {}, Convert, {}, 1, 1920, 1080, 20000, 0, "",
                  false, 0, INT_MAX},
        VideoCase{"QualitySettingPicksBandMinimum", kFullHd, {"h264"}, {},
                  [](MediaSettings& s) {
                    Convert(s);
                    // The same source without this setting expects 20000; the lowest quality
                    // brings it down to 8000.
                    s.videoQuality = 0;
                  },
                  {}, 1, 1920, 1080, 8000, 0, "", false, 0, INT_MAX},
        VideoCase{"HighOutputBitratesAllowed", std::string(kFullHd) + R"(bitrate="8000")", {"h264"}, {}, Convert,
                  {{"AllowHighOutputBitrates", "1"}}, 1, 1920, 1080, 20000, 0, "", false, 0, INT_MAX},
        // Bitrate and size arithmetic that would wrap in 32 bits.
        VideoCase{"HugeSourceBitrateDoesNotWrap", std::string(kFullHd) + R"(bitrate="1000000000")", {"h264"}, {},
                  Convert, {}, 1, 1920, 1080, 1125000000, 0, "", false, 0, INT_MAX},
        VideoCase{"AbsurdFrameSizeDoesNotWrap",
                  R"(streamType="1" codec="h264" width="100000" height="100000" bitrate="1000000000")", {"h264"}, {},
                  [](MediaSettings& s) {
                    Convert(s);
                    // A square source fitted into this box becomes 1080x1080. The source area of
                    // 10,000,000,000 does not fit in 32 bits; the right result is 1000000000 *
                    // 1166400 / 10000000000 = 116640, times 1.125 = 131220.
                    s.videoResolution = Resolution(1920, 1080);
                  },
                  {}, 1, 1080, 1080, 131220, 0, "", false, 0, INT_MAX},
        // Frame sizes.
        VideoCase{"ResolutionLimitPreference", kFullHd, {"h264"}, {}, Convert,
                  {{"TranscoderVideoResolutionLimit", "1280x720"}}, 1, 1280, 720, 9000, 0, "", false, 0, INT_MAX},
        VideoCase{"UnreadableResolutionLimitChangesNothing", kFullHd, {"h264"}, {}, Convert,
                  {{"TranscoderVideoResolutionLimit", "large"}}, 1, 1920, 1080, 20000, 0, "", false, 0, INT_MAX},
        VideoCase{"WidthRuleKeepsAspect", kFullHd, {"h264"}, {MakeRule(kVideo, Op::UpperBound, "width", "1280")},
                  Convert, {}, 1, 1280, 720, 9000, 0, "", false, 0, INT_MAX},
        VideoCase{"PortraitVideoIsSwappedAndNeverRemuxed", std::string(kFullHd) + R"(orientation="6")", {"h264"}, {},
                  [](MediaSettings&) {}, {}, 1, 1080, 1920, 20000, 0, "", false, 0, INT_MAX},
        VideoCase{"PortraitKeptWhenRotationDisabled", std::string(kFullHd) + R"(orientation="8")", {"h264"}, {},
                  [](MediaSettings& s) { s.disableResolutionRotation = true; }, {}, 1, 1920, 1080, 20000, 0, "", false,
                  0, INT_MAX},
        VideoCase{"AnamorphicSourceWidened",
                  R"(streamType="1" codec="mpeg2video" width="720" height="480" pixelAspectRatio="32:27")", {"h264"},
                  {}, Convert, {}, 1, 852, 480, 2000, 0, "", false, 0, INT_MAX},
        // Colour, bit depth and tone mapping.
        VideoCase{"HdrTenBitIsToneMapped",
                  R"(streamType="1" codec="hevc" width="3840" height="2160" bitDepth="10" colorTrc="smpte2084")",
                  {"h264"}, {}, Convert, {}, 1, 3840, 2160, 20000, 8, "", true, 0, INT_MAX},
        VideoCase{"HlgTenBitIsToneMapped",
                  R"(streamType="1" codec="hevc" width="1920" height="1080" bitDepth="10" colorTrc="arib-std-b67")",
                  {"h264"}, {}, Convert, {}, 1, 1920, 1080, 20000, 8, "", true, 0, INT_MAX},
        VideoCase{"SdrKeepsItsTransfer", std::string(kFullHd) + R"(bitDepth="8" colorTrc="bt709")", {"h264"}, {},
                  Convert, {}, 1, 1920, 1080, 20000, 8, "bt709", false, 0, INT_MAX},
        VideoCase{"TransferForbiddenByMatchRuleIsToneMapped",
                  std::string(kFullHd) + R"(bitDepth="8" colorTrc="smpte2084")", {"h264"},
                  {MakeRule(kVideo, Op::Match, "colorTrc", "bt709")}, Convert, {}, 1, 1920, 1080, 20000, 8, "", true, 0,
                  INT_MAX},
        VideoCase{"BitDepthRule", std::string(kFullHd) + R"(bitDepth="12")", {"h264"},
                  {MakeRule(kVideo, Op::UpperBound, "bitDepth", "8")}, Convert, {}, 1, 1920, 1080, 20000, 8, "", false,
                  0, INT_MAX},
        // Frame rate and level.
        VideoCase{"FrameRateUpperBound", std::string(kFullHd) + R"(frameRate="59.940")", {"h264"},
                  {MakeRule(kVideo, Op::UpperBound, "frameRate", "30")}, Convert, {}, 1, 1920, 1080, 20000, 0, "",
                  false, 30, INT_MAX},
        VideoCase{"FrameRateMatchList", std::string(kFullHd) + R"(frameRate="23.976")", {"h264"},
                  {MakeRule(kVideo, Op::Match, "frameRate", "", {"50", "25"})}, Convert, {}, 1, 1920, 1080, 20000, 0,
                  "", false, 25, INT_MAX},
        VideoCase{"FrameRateKeptInsideBound", std::string(kFullHd) + R"(frameRate="23.976")", {"h264"},
                  {MakeRule(kVideo, Op::UpperBound, "frameRate", "30")}, Convert, {}, 1, 1920, 1080, 20000, 0, "",
                  false, 23.976, INT_MAX},
        VideoCase{"LevelRule", kFullHd, {"h264"}, {MakeRule(kVideo, Op::UpperBound, "level", "41")}, Convert, {}, 1,
                  1920, 1080, 20000, 0, "", false, 0, 41},
        // Copies keep the stream's values.
        VideoCase{"CopiesMatchingCodec",
                  std::string(kFullHd) + R"(bitrate="8000" level="41" frameRate="23.976" bitDepth="8" colorTrc="bt709")",
                  {"h264"}, {}, [](MediaSettings&) {}, {}, 0, 1920, 1080, 8000, 8, "bt709", false, 23.976, 41},
        VideoCase{"AnyCodecTargetCopiesAnyCodec", R"(streamType="1" codec="vc1" width="1280" height="720")", {"*"}, {},
                  [](MediaSettings&) {}, {}, 0, 1280, 720, INT_MAX, 0, "", false, 0, 0}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(VideoStreamDecisionTest, OddSourceSidesEndEven) {
  setItem(ItemType::Movie, "mkv", {R"(streamType="1" codec="h264" width="1919" height="1079")"});
  setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
  // The codec matches the target, so without this the stream could be copied, and a copy keeps the
  // stream's own sides.
  mediaSettings_->directStream = false;
  const auto decision = decideVideo(0);
  EXPECT_EQ(decision->decision, 1);
  EXPECT_EQ(decision->width % 2, 0);
  EXPECT_EQ(decision->height % 2, 0);
  // The bounds accept rounding either way: together with the parity checks, the width may be 1918
  // or 1920 and the height 1078 or 1080.
  EXPECT_LE(decision->width, 1920);
  EXPECT_GE(decision->width, 1918);
  EXPECT_GE(decision->height, 1078);
  EXPECT_LE(decision->height, 1080);
}

TEST_F(VideoStreamDecisionTest, RemuxRefusalsAreLoggedWithTheirReason) {
  // One reason for refusing a copy: arrange sets it up in the fixture, unless the container or
  // stream already carries it, and line is the log text it must produce.
  struct Refusal {
    std::string container;
    std::string stream;
    std::function<void()> arrange;
    std::string line;
  };
  const std::string h264 = std::string(kFullHd);
  const std::vector<Refusal> refusals = {
      {"mkv", h264, [this] { mediaSettings_->directStream = false; },
       "MDE: Film: Direct Streaming is disabled, so video stream will be transcoded"},
      {"mkv", h264, [this] { concatenatedParts_ = true; }, "MDE: Film: avoiding video remux due to part concatenation"},
      {"mkv", h264, [this] { burnSubtitles_ = true; }, "MDE: Film: avoiding video remux due to burned subtitle stream"},
      {"mkv", h264 + R"(orientation="3")", [] {}, "MDE: Film: avoiding video remux due to video orientation"},
      {"AVI", h264, [] {}, "MDE: Film: avoiding video remux due to potentially unsafe container/codec combination"},
  };
  for (const Refusal& refusal : refusals) {
    // The loop shares one fixture, so a flag left over from an earlier row would refuse the copy
    // for the wrong reason.
    concatenatedParts_ = burnSubtitles_ = false;
    // A new object brings back the default directStream, which the first row turns off.
    mediaSettings_ = std::make_shared<MediaSettings>();
    setItem(ItemType::Movie, refusal.container, {refusal.stream});
    setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
    // The lambdas hold this, not the settings, so they act on the object created in this pass.
    refusal.arrange();
    // Made anew in each pass, after the setup, so the counts cover this row's decision alone.
    const LogCapture log;
    EXPECT_EQ(decideVideo(0)->decision, 1) << refusal.line;
    EXPECT_EQ(log.count(refusal.line), 1u) << log.text();
    // The general line follows whatever the specific reason was, and must appear once.
    EXPECT_EQ(log.count("MDE: Cannot direct stream video stream due to profile or setting limitations"), 1u);
  }
}

TEST_F(VideoStreamDecisionTest, LiveItemsAreConvertedWhenTheTargetSaysSo) {
  setItem(ItemType::Movie, "mkv", {kFullHd});
  // Being live is not enough to refuse a copy, as the first decision below shows; the target's
  // flag has to be set as well.
  item_->set("live", 1);
  setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
  EXPECT_EQ(decideVideo(0)->decision, 0);
  // Added to the existing flags of the same target, so nothing else differs between the two
  // decisions.
  videoTarget_->transcodeFlags |= TranscodeFlag::kForceTranscodesForLive;
  const LogCapture log;
  EXPECT_EQ(decideVideo(0)->decision, 1);
  EXPECT_EQ(log.count("MDE: Film: avoiding video remux due to live stream"), 1u) << log.text();
}

TEST_F(VideoStreamDecisionTest, CodecMismatchAndLimitationsAreLoggedApart) {
  // Stream 0 fails on its codec; stream 1 matches the codec and can be refused by the later rule
  // alone.
  setItem(ItemType::Movie, "mkv", {R"(streamType="1" codec="vc1" width="1920" height="1080")", kFullHd});
  setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
  {
    // The inner block ends this capture before the second one starts.
    const LogCapture log;
    EXPECT_EQ(decideVideo(0)->decision, 1);
    EXPECT_EQ(log.count("MDE: Cannot direct stream video stream due to codec vc1 when profile only allows h264"), 1u)
        << log.text();
  }
  addTargetCodecRules(false, "h264", {MakeRule(kVideo, Op::UpperBound, "width", "1280")});
  const LogCapture log;
  const auto decision = decideVideo(1);
  EXPECT_EQ(decision->decision, 1);
  // The rule that refused the copy then also sizes the conversion.
  EXPECT_EQ(decision->width, 1280);
  EXPECT_EQ(log.count("MDE: Cannot direct stream video stream due to profile or setting limitations"), 1u)
      << log.text();
}

TEST_F(VideoStreamDecisionTest, RemuxLimitationsWriteTheirLinesForEachJudgement) {
  // The remux choice and the copy decision judge the same rules: a value that
  // does not read as a number is logged by both, a clean one by neither, and
  // a refusing rule by both, after the lines between them.
  struct Source {
    const char* stream;
    int32_t decision;
    // Expected count of lines about a value that could not be compared as a number.
    std::size_t fallbackLines;
    std::size_t refusalLines;
  };
  // The second row is accepted by the first container, so its unreadable level is logged once
  // there and once for the copy. In the last row the unreadable depth is logged for two
  // containers, the copy and the conversion: 2 + 1 + 1 = 4.
  const Source sources[] = {
      {R"(streamType="1" codec="h264" width="1280" height="720" level="40")", 0, 0, 0},
      {R"(streamType="1" codec="h264" width="1280" height="720" level="high")", 0, 2, 0},
      // Refused in both containers of the remux choice, and for the copy.
      {R"(streamType="1" codec="h264" width="1280" height="720" level="51")", 1, 0, 3},
      // The conversion adjusts the bit depth by the same rule once more.
      {R"(streamType="1" codec="h264" width="1280" height="720" level="51" bitDepth="ten")", 1, 4, 3},
  };
  const std::string refusal = "Film - video.level limitation applies: 51 > 41";
  for (const Source& source : sources) {
    setItem(ItemType::Movie, "mkv", {source.stream});
    // The counts of 3 and 4 rest on there being exactly two containers here; adding one would
    // change them.
    setVideoTarget({"mpegts", "mp4"}, {"h264"}, {"aac"});
    addTargetCodecRules(false, "h264",
                        {MakeRule(kVideo, Op::UpperBound, "bitDepth", "10"),
                         MakeRule(kVideo, Op::UpperBound, "level", "41")});
    const LogCapture log;
    const auto decision = decideVideo(0);
    ASSERT_TRUE(decision) << source.stream;
    EXPECT_EQ(decision->decision, source.decision) << source.stream;
    EXPECT_EQ(log.count("fell back to string for non-matched comparison"), source.fallbackLines)
        << source.stream << "\n"
        << log.text();
    EXPECT_EQ(log.count(refusal), source.refusalLines) << source.stream << "\n" << log.text();
    if (source.refusalLines != 0) {
      const std::string text = log.text();
      // The last match is the refusal made for the copy, because those of the remux choice come
      // earlier. The expected order is thus the remux choice, its failure line, this refusal, and
      // then the summary.
      const size_t last = text.rfind(refusal);
      EXPECT_NE(text.rfind("no remuxable profile found"), std::string::npos);
      EXPECT_LT(text.rfind("no remuxable profile found"), last) << text;
      EXPECT_LT(last, text.find("MDE: Cannot direct stream video stream due to profile or setting limitations"))
          << text;
    }
  }
}

TEST_F(VideoStreamDecisionTest, ExcludedOrWithoutWorkingProfile) {
  // Stream 0 is marked as selected and stream 1 is not, though they are otherwise the same.
  setItem(ItemType::Movie, "mkv", {std::string(kFullHd) + R"(selected="1")", kFullHd});
  setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
  selectedStreamsOnly_ = true;
  EXPECT_EQ(decideVideo(1)->decision, 4);
  EXPECT_EQ(decideVideo(0)->decision, 0);
  // Turned back off so that the audio-only result below cannot come from the selection.
  selectedStreamsOnly_ = false;

  options_.audioOnly = true;
  auto decision = decideVideo(0);
  EXPECT_EQ(decision->decision, 4);
  // A stream left out this way gets a decision object but no target.
  EXPECT_FALSE(decision->target);
  options_.audioOnly = false;

  // With no video codec in the target there is nothing to convert to. The caller still gets a
  // decision, with code 4 and a warning, not a null pointer.
  setVideoTarget({"mpegts"}, {}, {"aac"});
  const LogCapture log;
  decision = decideVideo(0);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->decision, 4);
  EXPECT_EQ(log.count("WARN - MDE: unable to find a working transcode profile for video stream"), 1u) << log.text();
}

TEST_F(VideoStreamDecisionTest, DirectPlayCopiesTheStreamValues) {
  setItem(ItemType::Movie, "mkv",
          {std::string(kFullHd) + R"(frameRate="25" profile="high" closedCaptions="1" colorTrc="bt709")",
           R"(streamType="1" codec="h264")"});
  // Direct play converts nothing, yet the requested quality is still reported in the decision.
  mediaSettings_->videoQuality = 40;
  auto decision = decideVideo(0, false);
  EXPECT_EQ(decision->decision, -1);
  EXPECT_EQ(decision->quality, 40);
  EXPECT_EQ(decision->width, 1920);
  EXPECT_DOUBLE_EQ(decision->frameRate, 25);
  EXPECT_EQ(decision->profile, "high");
  EXPECT_TRUE(decision->closedCaptions);
  EXPECT_EQ(decision->colorTrc, "bt709");
  // The stream states no bitrate, which reads as INT_MAX, whereas the missing level below reads as
  // 0.
  EXPECT_EQ(decision->bitrate, INT_MAX);
  EXPECT_EQ(decision->level, 0);
  EXPECT_TRUE(decision->encoder.empty());

  // The second stream states no size or frame rate; these come out as 0 and the decision is still
  // made.
  decision = decideVideo(1, false);
  EXPECT_EQ(decision->width, 0);
  EXPECT_DOUBLE_EQ(decision->frameRate, 0);
}

TEST_F(VideoStreamDecisionTest, UnreadableFrameRateIsLoggedAndLeftAtZero) {
  setItem(ItemType::Movie, "mkv", {std::string(kFullHd) + R"(frameRate="PAL")"});
  setVideoTarget({"mpegts"}, {"h264"}, {"aac"});
  // Forces a conversion, so the frame rate is worked out for the output. A text value must leave
  // it at 0 and log one error, not make the decision fail.
  mediaSettings_->directStream = false;
  const LogCapture log;
  EXPECT_DOUBLE_EQ(decideVideo(0)->frameRate, 0);
  EXPECT_EQ(log.count("ERROR - CPLE: failed to cast media value"), 1u) << log.text();
}

TEST_F(VideoStreamDecisionTest, HardwareDecodingRecordsTheGpu) {
  // The environment flag, both preferences and the request's option are all switched on first; the
  // end of the test turns off the option alone.
  env_.set("TARN_MEDIA_SERVER_IS_TORVEL", "1");
  settings_->set("HardwareAcceleratedCodecs", "1");
  settings_->set("HardwareAcceleratedEncoders", "1");
  options_.allowHardwareEncoding = true;
  GPU gpu;
  gpu.vendor = GPU::kVendorNvidia;
  gpu.flags = 1u << 6;  // can encode 10-bit HEVC
  gpu.id = "10de:1b80@0000:01:00.0";
  // The decision takes its GPU from the request's settings, so the test needs no real device for
  // this part.
  mediaSettings_->gpu = gpu;
  mediaSettings_->directStream = false;
  setItem(ItemType::Movie, "mkv",
          {R"(streamType="1" codec="hevc" width="1920" height="1080" bitDepth="10" colorTrc="smpte2084")"});
  // An HEVC target matters here: for the same kind of source, the table's H.264 targets expect 8
  // bits and tone mapping.
  setVideoTarget({"mpegts"}, {"hevc"}, {"aac"});

  const auto decision = decideVideo(0);
  EXPECT_EQ(decision->decision, 1);
  // Must hold before the id is read through it.
  ASSERT_TRUE(decision->gpu);
  EXPECT_EQ(decision->gpu->id, gpu.id);
  // The GPU encodes 10-bit HEVC: no tone mapping.
  EXPECT_EQ(decision->bitDepth, 10);
  EXPECT_EQ(decision->colorTrc, "smpte2084");
  EXPECT_FALSE(decision->toneMapping);
  // No device here: software decoding.
  EXPECT_EQ(decision->decoder, "hevc");
  // An empty name means no hardware decoder was chosen, even though a GPU is recorded for the
  // conversion.
  EXPECT_TRUE(decision->hardwareDecoder.empty());

  // Without hardware encoding no GPU is consulted: 8 bits, tone-mapped.
  options_.allowHardwareEncoding = false;
  // Item, target and preferences are unchanged, so the missing GPU, the lower depth and the tone
  // mapping all follow from the option.
  const auto software = decideVideo(0);
  EXPECT_FALSE(software->gpu);
  EXPECT_EQ(software->bitDepth, 8);
  EXPECT_TRUE(software->toneMapping);
}
