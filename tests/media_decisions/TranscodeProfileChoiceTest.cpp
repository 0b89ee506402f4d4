/*
 * Checks how one stream of a part gets its container, codec and encoder, either as a remux or as a
 * conversion. A test shapes the client profile, settings and streams, then calls choose, which
 * builds a fresh decision and context; Describe turns the result into one string to compare.
 * Encoder availability comes from files in the codec folder, so a module must be written before
 * the choice that relies on it. Settings and codec manager are process-wide, so the fixture resets
 * the manager around each test.
 */
#include "media_decisions/TranscodeProfileChoice.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/ClientProfile.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/LimitationRules.h"
#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

namespace {

using Op = LimitationOperator;

// Wraps a single rule in a codec profile. A container profile can use it too, by taking over the
// limitations list.
std::shared_ptr<const CodecProfile> Limits(uint32_t scope, Op op, std::string property, std::string value) {
  auto profile = std::make_shared<CodecProfile>();
  profile->limitations = {MakeRule(scope, op, std::move(property), std::move(value))};
  return profile;
}

// Keeps the three lists in the order given. That order matters for containers, where the first
// that fits is taken, but not for converted audio codecs, which are ranked.
std::shared_ptr<const TranscodeAudioVideoProfile> Target(std::vector<std::string> containers,
                                                         std::vector<std::string> videoCodecs,
                                                         std::vector<std::string> audioCodecs) {
  auto target = std::make_shared<TranscodeAudioVideoProfile>(-1, "http", "target");
  target->target.protocol = "http";
  target->target.containers = std::move(containers);
  target->target.videoCodecs = std::move(videoCodecs);
  target->target.audioCodecs = std::move(audioCodecs);
  return target;
}

// A movie whose part holds one video stream and one audio stream, decided
// for conversion under a client profile made in each test; the process-wide
// codec manager works in a temporary codec folder.
class TranscodeProfileChoiceTest : public ::testing::Test {
 protected:
  // The settings go in before the manager is reset, so the manager built on the next use sees them
  // and nothing is left from an earlier test.
  void SetUp() override {
    TestSettings::Install({{"logDebug", "1"}, {"TranscoderHEVCEncodingMode", "always"}});
    CodecManager::ResetSingletonForTesting();
    // One target profile serves both movies and tracks, so a codec limit a test puts on it holds
    // for either item type.
    targetProfile_ = std::make_shared<TranscodeTargetProfile>("http", -1);
    profile_->videoTranscodeTargetProfiles = {targetProfile_};
    profile_->musicTranscodeTargetProfiles = {targetProfile_};
    // Stream 0 is the video and stream 1 the audio; the indexes passed to choose rely on this
    // order until a test sets its own streams.
    useStreams(R"(<Stream streamType="1" codec="h264" width="1920" height="1080"/>)"
               R"(<Stream streamType="2" codec="aac" channels="6"/>)");
  }
  void TearDown() override { CodecManager::ResetSingletonForTesting(); }

  // Rebuilds the item from XML and points media_ and part_ at its first media and part. Profile,
  // settings and installed modules stay as they were, so a test can change the source alone.
  void useStreams(const std::string& streams, ItemType type = ItemType::Movie) {
    const char* element = type == ItemType::Track ? "Track" : "Video";
    item_ = MakeTestItem(type, std::string("<") + element +
                                   " title=\"Movie\"><Media container=\"mkv\">"
                                   "<Part container=\"mkv\">" +
                                   streams + "</Part></Media></" + element + ">");
    media_ = item_->media().front();
    part_ = media_->parts().front();
  }

  // Runs the choice for one stream; copy says whether a remux is permitted. The decision is new on
  // each call, so nothing is carried over from the previous choice, and an index past the last
  // stream throws from at().
  ChosenProfile choose(size_t streamIndex, bool copy, const std::shared_ptr<const TranscodeAudioVideoProfile>& target) {
    decision_ = std::make_shared<MediaStreamDecisionInfo>(part_->streams().at(streamIndex));
    decision_->decision = MediaStreamDecisionInfo::kTranscode;
    // Built anew on each call, so a change a test makes to profile_, settings_ or options_ takes
    // effect with the next choice. The protocol matches that of targetProfile_, whose codec limits
    // would otherwise not be the ones for this target.
    const MediaDecisionContext context{.sourceContainer = nullptr,
                                       .item = item_,
                                       .clientProfile = profile_,
                                       .settings = settings_,
                                       .settingsLimitations = {},
                                       .options = options_,
                                       .protocol = "http",
                                       .context = 1,
                                       .title = "Movie",
                                       .forcedTarget = nullptr};
    return ChooseTranscodeProfile(context, media_, part_, *decision_, copy, target);
  }

  // Makes an encoder count as available by writing a file at its module path; the content is a
  // mere placeholder. It goes through the singleton, so it must run after the settings are
  // installed and the manager is reset.
  static void installEncoder(const std::string& implementation) {
    const CodecManager& manager = CodecManager::GetSingleton();
    WriteWholeFile(manager.modulePath(implementation, CodecManager::Encoder), "module");
  }

  // Members are constructed in this order and destroyed in reverse, so the log is captured from
  // before the temporary environment exists until after it is gone.
  LogCapture startLog_;
  TempEnvironment env_;
  MediaDecisionOptions options_;
  std::shared_ptr<ClientProfile> profile_ = std::make_shared<ClientProfile>();
  std::shared_ptr<TranscodeTargetProfile> targetProfile_;
  std::shared_ptr<MediaSettings> settings_ = std::make_shared<MediaSettings>();
  std::shared_ptr<TarnItem> item_;
  std::shared_ptr<TarnMedia> media_;
  std::shared_ptr<TarnPart> part_;
  std::shared_ptr<MediaStreamDecisionInfo> decision_;
};

// Gives container/video/audio, a space and the encoder. An empty part leaves its gap: "mp4//AAC
// aac" is an audio choice, and "mkv/av1/ " with its trailing space is a video choice without an
// encoder.
std::string Describe(const ChosenProfile& chosen) {
  if (!chosen.profile) return "none";
  return chosen.profile->container + "/" + chosen.profile->videoCodec + "/" + chosen.profile->audioCodec + " " +
         chosen.encoder;
}

TEST_F(TranscodeProfileChoiceTest, RemuxKeepsTheSourceCodecInTheFirstContainerThatAllowsIt) {
  // Codec names compare ignoring case; the listed spelling is kept.
  EXPECT_EQ(Describe(choose(1, true, Target({"mp4", "mkv"}, {"h264"}, {"mp3", "AAC"}))), "mp4//AAC aac");
  // hevc is listed first but is not the source's codec, so the remux goes on to H264.
  EXPECT_EQ(Describe(choose(0, true, Target({"mp4", "mkv"}, {"hevc", "H264"}, {"aac"}))), "mp4/H264/ h264");

  // The 5.1 source is too wide for mp4 here, so the remux moves to mkv.
  auto narrowMp4 = std::make_shared<ContainerProfile>();
  // Just the rule list is taken over; the temporary codec profile around it is dropped.
  narrowMp4->limitations = Limits(LimitationScope::kAudio, Op::UpperBound, "channels", "2")->limitations;
  profile_->videoContainerProfiles = {{"mp4", narrowMp4}};
  EXPECT_EQ(Describe(choose(1, true, Target({"mp4", "mkv"}, {"h264"}, {"aac"}))), "mkv//aac aac");

  // The target's own codec limits count too.
  targetProfile_->audioCodecProfiles = {{"aac", Limits(LimitationScope::kAudio, Op::UpperBound, "channels", "2")}};
  // No remux then: the stream is converted into the first container.
  EXPECT_EQ(Describe(choose(1, true, Target({"mp4", "mkv"}, {"h264"}, {"aac"}))), "mp4//aac aac");

  // "*" takes any codec, without a limitation check.
  EXPECT_EQ(Describe(choose(1, true, Target({"mp4"}, {"h264"}, {"*"}))), "mp4//* aac");
}

// The keys apply in this order: channels kept, encoder available, codec rank. The position in the
// target's list does not decide, since ac3 is listed first and still loses the first choice to
// aac.
TEST_F(TranscodeProfileChoiceTest, AudioCandidatesRankByChannelsAvailabilityAndEncoder) {
  const auto target = Target({"mkv"}, {"h264"}, {"ac3", "aac"});
  // Both give 6 channels and neither module is present: "aac" ranks higher.
  EXPECT_EQ(Describe(choose(1, false, target)), "mkv//aac aac");
  // Even a remux-permitted stream is converted when no target codec is its own.
  useStreams(R"(<Stream streamType="2" codec="dca" channels="8"/>)");
  // The 8-channel dca matches neither ac3 nor aac, so the copy flag has nothing to act on.
  EXPECT_EQ(Describe(choose(0, true, target)), "mkv//aac aac");

  // An available encoder beats a higher-ranked one.
  installEncoder("ac3");
  // The source still has 8 channels. As channels count before availability, ac3 can win here only
  // because aac is not credited with more channels than ac3.
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv//ac3 ac3");

  // More channels beat availability: the target holds the available ac3 to
  // 2 channels, so aac with its 6 wins.
  useStreams(R"(<Stream streamType="2" codec="flac" channels="6"/>)");
  // The module written above is still in place, so ac3 stays available and this limit is the one
  // thing turned against it: 2 channels against 6.
  targetProfile_->audioCodecProfiles = {{"ac3", Limits(LimitationScope::kAudio, Op::UpperBound, "channels", "2")}};
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv//aac aac");
}

TEST_F(TranscodeProfileChoiceTest, EncodersThatAreNeverAvailableLose) {
  // With a stereo source neither codec has to drop channels, which keeps the first ranking key out
  // of the comparison.
  useStreams(R"(<Stream streamType="2" codec="flac" channels="2"/>)");
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {}, {"eac3", "aac"}))), "mkv//aac aac");
  // Losing is not exclusion: as the sole candidate, eac3 is still returned, with eac3_mlw as its
  // encoder name.
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {}, {"eac3"}))), "mkv//eac3 eac3_mlw");
}

TEST_F(TranscodeProfileChoiceTest, BrokenDtsLayoutFallsBackToTheChannelCount) {
  useStreams(R"(<Stream streamType="2" codec="dca" channels="6" audioChannelLayout="not-a-layout"/>)");
  LogCapture log;
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {}, {"aac"}))), "mkv//aac aac");
  // One container and one codec give one read of the layout and so one line. The choice itself
  // goes ahead on channels="6".
  EXPECT_EQ(log.count("MDE: unusable audio channel layout not-a-layout"), 1u);
}

// The audio choice over a table of sources, targets, settings and profile
// rules: the choice, and how often it logs a sample rate that does not
// parse, a rule value that does not parse and a channel layout libav
// refuses (each line is written once per read, so a pass skipped or read
// twice shows here). Targets mix codecs with and without hardware rows.
TEST_F(TranscodeProfileChoiceTest, AudioChoicesAndTheirLinesOverATable) {
  // The rule sets a row can ask for. The loop below turns them into profile entries after the
  // fixture has been rebuilt, so a row starts from an empty client profile.
  enum Rules { kNone, kBrokenRateRule, kChannelBounds };
  struct Case {
    const char* name;
    const char* stream;
    ItemType type;
    std::vector<std::string> containers;
    std::vector<std::string> codecs;
    bool systemCodecs;
    bool ac3Installed;
    Rules rules;
    bool copy;
    const char* expected;
    // Where lines are expected, the count is containers times codecs: two containers with three
    // codecs give 6, and one container with four codecs gives 4. With system codecs off, the row
    // with the broken rate rule expects 0.
    size_t rateLines;
    size_t ruleLines;
    size_t layoutLines;
  };
  const char* aac51 = R"(<Stream streamType="2" codec="aac" channels="6" samplingRate="48000"/>)";
  const char* badRate = R"(<Stream streamType="2" codec="dca" channels="8" samplingRate="x48" audioChannelLayout="7.1"/>)";
  const char* badLayout = R"(<Stream streamType="2" codec="dca" channels="6" audioChannelLayout="not-a-layout"/>)";
  const char* flacStereo = R"(<Stream streamType="2" codec="flac" channels="2" samplingRate="44100"/>)";
  // In the "channel bounds" row, mp4 holds audio to 2 channels while ac3 asks for at least 4. In
  // mkv both ac3 and aac keep all 6, so mkv wins on channels, and the installed ac3 then beats aac
  // on availability. Where two containers tie, as in "two containers, a codec twice", the first
  // one listed is taken.
  const Case cases[] = {
      {"aac and ac3", aac51, ItemType::Movie, {"mkv"}, {"ac3", "aac"}, true, false, kNone, false, "mkv//aac aac", 0, 0, 0},
      {"without system codecs", aac51, ItemType::Movie, {"mkv"}, {"ac3", "aac"}, false, false, kNone, false, "mkv//aac aac", 0,
       0, 0},
      {"ac3 installed", aac51, ItemType::Movie, {"mkv"}, {"ac3", "aac"}, true, true, kNone, false, "mkv//ac3 ac3", 0, 0, 0},
      {"eac3 with a hardware row", aac51, ItemType::Movie, {"mkv"}, {"eac3", "aac"}, true, false, kNone, false, "mkv//aac aac",
       0, 0, 0},
      {"eac3 alone", flacStereo, ItemType::Movie, {"mkv"}, {"eac3"}, true, false, kNone, false, "mkv//eac3 eac3_mlw", 0, 0, 0},
      {"eac3 alone without system codecs", flacStereo, ItemType::Movie, {"mkv"}, {"eac3"}, false, false, kNone, false,
       "mkv//eac3 eac3_mlw", 0, 0, 0},
      {"unknown codecs", aac51, ItemType::Movie, {"mkv"}, {"xyz", "pcm", "aac"}, true, false, kNone, false, "mkv//aac aac", 0, 0,
       0},
      {"two containers, a codec twice", aac51, ItemType::Movie, {"mp4", "mkv"}, {"aac", "ac3", "aac"}, true, true,
       kNone, false, "mp4//ac3 ac3", 0, 0, 0},
      {"rate that does not parse", badRate, ItemType::Movie, {"mp4", "mkv"}, {"eac3", "ac3", "aac"}, true, false,
       kNone, false, "mp4//aac aac", 6, 0, 0},
      {"rate rule that does not parse", aac51, ItemType::Movie, {"mp4", "mkv"}, {"eac3", "ac3", "aac"}, true, false,
       kBrokenRateRule, false, "mp4//aac aac", 0, 6, 0},
      {"rate rule, no system codecs", aac51, ItemType::Movie, {"mkv"}, {"eac3", "aac"}, false, false,
       kBrokenRateRule, false, "mkv//aac aac", 0, 0, 0},
      {"layout libav refuses", badLayout, ItemType::Movie, {"mp4", "mkv"}, {"eac3", "ac3", "aac"}, true, false, kNone,
       false, "mp4//aac aac", 0, 0, 6},
      {"channel bounds", aac51, ItemType::Movie, {"mp4", "mkv"}, {"ac3", "aac", "eac3"}, true, true, kChannelBounds,
       false, "mkv//ac3 ac3", 0, 0, 0},
      {"copy refused by bounds", aac51, ItemType::Movie, {"mp4", "mkv"}, {"ac3", "aac"}, true, false, kChannelBounds,
       true, "mkv//aac aac", 0, 0, 0},
      {"track", flacStereo, ItemType::Track, {"mp3", "mp4"}, {"mp3", "aac", "eac3"}, true, false, kBrokenRateRule,
       false, "mp3//mp3 libmp3lame", 0, 6, 0},
      {"track with a bad rate", badRate, ItemType::Track, {"mp4"}, {"aac", "eac3", "vorbis", "opus"}, true, true,
       kChannelBounds, false, "mp4//opus libopus", 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is rebuilt by hand for each row, as GoogleTest does it once per test. The
    // profile has to be replaced too: SetUp fills in just its two target profile lists, so
    // container bounds from one row would otherwise reach the next.
    TearDown();
    profile_ = std::make_shared<ClientProfile>();
    SetUp();
    // Has to follow SetUp, which installs its own settings, and come before installEncoder, which
    // asks for the manager.
    TestSettings::Install({{"logDebug", "1"},
                           {"TranscoderHEVCEncodingMode", "always"},
                           {"SystemAudioCodecs", c.systemCodecs ? "1" : "0"}});
    if (c.ac3Installed) installEncoder("ac3");
    if (c.rules == kBrokenRateRule) {
      // The "*" key applies the rule to all codecs of the row, which is why each codec adds a
      // line. A bound of "fast" cannot be compared with a rate, and the choice comes out as it
      // would without it.
      targetProfile_->audioCodecProfiles = {
          {"*", Limits(LimitationScope::kAudio, Op::UpperBound, "samplingRate", "fast")}};
    } else if (c.rules == kChannelBounds) {
      auto narrowMp4 = std::make_shared<ContainerProfile>();
      narrowMp4->limitations = {MakeRule(LimitationScope::kAudio, Op::UpperBound, "channels", "2")};
      profile_->videoContainerProfiles = {{"mp4", narrowMp4}};
      // Set for music as well, because a row may use a track instead of a movie.
      profile_->musicContainerProfiles = {{"mp4", narrowMp4}};
      targetProfile_->audioCodecProfiles = {
          {"ac3", Limits(LimitationScope::kAudio, Op::LowerBound, "channels", "4")}};
    }
    useStreams(c.stream, c.type);
    // Started after the row is set up, so the counts cover this one choice and no lines from
    // earlier rows.
    LogCapture log;
    EXPECT_EQ(Describe(choose(0, c.copy, Target(c.containers, {"h264"}, c.codecs))), c.expected);
    EXPECT_EQ(log.count("get - invalid samplingRate value"), c.rateLines);
    EXPECT_EQ(log.count("samplingRate fell back to string"), c.ruleLines);
    EXPECT_EQ(log.count("MDE: unusable audio channel layout"), c.layoutLines);
    // The codec folder lasts for the whole test, so an ac3 module left behind would be available
    // to later rows that expect it missing. For rows that installed nothing the call fails, and
    // its result is ignored.
    std::remove(CodecManager::GetSingleton().modulePath("ac3", CodecManager::Encoder).c_str());
  }
}

TEST_F(TranscodeProfileChoiceTest, VideoCandidatesNeedAnEncoderThenRankByCodec) {
  LogCapture log;
  // h264 is listed last but is the one with an encoder, libx264. The container is still the first
  // in the list.
  EXPECT_EQ(Describe(choose(0, false, Target({"mpegts", "mkv"}, {"hevc", "av1", "h264"}, {"aac"}))),
            "mpegts/h264/ libx264");
  // The message is written although copy is false, so it marks a conversion and not a failed remux
  // attempt.
  EXPECT_EQ(log.count("MDE: Movie: no remuxable profile found, so video stream will be transcoded"), 1u);

  // Without any encoder the best-ranked codec is still returned, for the
  // caller to report the missing encoder.
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {"hevc", "mpeg4", "av1"}, {}))), "mkv/av1/ ");

  TestSettings::Install({{"TranscoderHEVCEncodingMode", "never"}});
  // A codec ruled out by the settings is dropped altogether, even as the sole candidate. That
  // differs from a missing encoder, which still leaves a codec to return.
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {"hevc"}, {}))), "none");
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {"hevc", "mpeg4"}, {}))), "mkv/mpeg4/ ");
}

// The conditions are added one at a time with the same target. Dolby Vision alone keeps hevc, so
// does adding an Android client name, and the choice moves to mpeg4 once autoAdjustQuality is set
// as well. Neither codec has an encoder here, hence the trailing space.
TEST_F(TranscodeProfileChoiceTest, DolbyVisionIsNotConvertedToHevcForAutoAdjustingAndroidClients) {
  useStreams(R"(<Stream streamType="1" codec="hevc" DOVIPresent="1" width="3840" height="2160"/>)");
  const auto target = Target({"mkv"}, {"hevc", "mpeg4"}, {});
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv/hevc/ ");
  profile_->name = "Android TV";
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv/hevc/ ");
  settings_->autoAdjustQuality = true;
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv/mpeg4/ ");
}

// Covers the ways to end without a profile: an unknown audio codec, no containers, no video codecs
// for a video stream, a null target, and a stream that is neither video nor audio.
TEST_F(TranscodeProfileChoiceTest, NothingFits) {
  EXPECT_EQ(Describe(choose(1, false, Target({"mkv"}, {"h264"}, {"no-such-codec"}))), "none");
  EXPECT_EQ(Describe(choose(0, false, Target({}, {"h264"}, {"aac"}))), "none");
  EXPECT_EQ(Describe(choose(0, true, Target({"mkv"}, {}, {"aac"}))), "none");
  EXPECT_EQ(Describe(choose(1, true, nullptr)), "none");
  useStreams(R"(<Stream streamType="3" codec="srt"/>)");
  // The "*" stands for audio codecs, so it does not let a subtitle stream through, even with
  // copying permitted.
  EXPECT_EQ(Describe(choose(0, true, Target({"mkv"}, {"h264"}, {"*"}))), "none");
}

}  // namespace
