#include "media_decisions/TranscodeProfileChoice.h"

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

std::shared_ptr<const CodecProfile> Limits(uint32_t scope, Op op, std::string property, std::string value) {
  auto profile = std::make_shared<CodecProfile>();
  profile->limitations = {MakeRule(scope, op, std::move(property), std::move(value))};
  return profile;
}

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
  void SetUp() override {
    TestSettings::Install({{"logDebug", "1"}, {"TranscoderHEVCEncodingMode", "always"}});
    CodecManager::ResetSingletonForTesting();
    targetProfile_ = std::make_shared<TranscodeTargetProfile>("http", -1);
    profile_->videoTranscodeTargetProfiles = {targetProfile_};
    profile_->musicTranscodeTargetProfiles = {targetProfile_};
    useStreams(R"(<Stream streamType="1" codec="h264" width="1920" height="1080"/>)"
               R"(<Stream streamType="2" codec="aac" channels="6"/>)");
  }
  void TearDown() override { CodecManager::ResetSingletonForTesting(); }

  void useStreams(const std::string& streams, ItemType type = ItemType::Movie) {
    const char* element = type == ItemType::Track ? "Track" : "Video";
    item_ = MakeTestItem(type, std::string("<") + element +
                                   " title=\"Movie\"><Media container=\"mkv\">"
                                   "<Part container=\"mkv\">" +
                                   streams + "</Part></Media></" + element + ">");
    media_ = item_->media().front();
    part_ = media_->parts().front();
  }

  ChosenProfile choose(size_t streamIndex, bool copy, const std::shared_ptr<const TranscodeAudioVideoProfile>& target) {
    decision_ = std::make_shared<MediaStreamDecisionInfo>(part_->streams().at(streamIndex));
    decision_->decision = MediaStreamDecisionInfo::kTranscode;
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

  static void installEncoder(const std::string& implementation) {
    const CodecManager& manager = CodecManager::GetSingleton();
    WriteWholeFile(manager.modulePath(implementation, CodecManager::Encoder), "module");
  }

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

std::string Describe(const ChosenProfile& chosen) {
  if (!chosen.profile) return "none";
  return chosen.profile->container + "/" + chosen.profile->videoCodec + "/" + chosen.profile->audioCodec + " " +
         chosen.encoder;
}

TEST_F(TranscodeProfileChoiceTest, RemuxKeepsTheSourceCodecInTheFirstContainerThatAllowsIt) {
  // Codec names compare ignoring case; the listed spelling is kept.
  EXPECT_EQ(Describe(choose(1, true, Target({"mp4", "mkv"}, {"h264"}, {"mp3", "AAC"}))), "mp4//AAC aac");
  EXPECT_EQ(Describe(choose(0, true, Target({"mp4", "mkv"}, {"hevc", "H264"}, {"aac"}))), "mp4/H264/ h264");

  // The 5.1 source is too wide for mp4 here, so the remux moves to mkv.
  auto narrowMp4 = std::make_shared<ContainerProfile>();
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

TEST_F(TranscodeProfileChoiceTest, AudioCandidatesRankByChannelsAvailabilityAndEncoder) {
  const auto target = Target({"mkv"}, {"h264"}, {"ac3", "aac"});
  // Both give 6 channels and neither module is present: "aac" ranks higher.
  EXPECT_EQ(Describe(choose(1, false, target)), "mkv//aac aac");
  // Even a remux-permitted stream is converted when no target codec is its own.
  useStreams(R"(<Stream streamType="2" codec="dca" channels="8"/>)");
  EXPECT_EQ(Describe(choose(0, true, target)), "mkv//aac aac");

  // An available encoder beats a higher-ranked one.
  installEncoder("ac3");
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv//ac3 ac3");

  // More channels beat availability: the target holds the available ac3 to
  // 2 channels, so aac with its 6 wins.
  useStreams(R"(<Stream streamType="2" codec="flac" channels="6"/>)");
  targetProfile_->audioCodecProfiles = {{"ac3", Limits(LimitationScope::kAudio, Op::UpperBound, "channels", "2")}};
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv//aac aac");
}

TEST_F(TranscodeProfileChoiceTest, EncodersThatAreNeverAvailableLose) {
  useStreams(R"(<Stream streamType="2" codec="flac" channels="2"/>)");
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {}, {"eac3", "aac"}))), "mkv//aac aac");
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {}, {"eac3"}))), "mkv//eac3 eac3_mlw");
}

TEST_F(TranscodeProfileChoiceTest, BrokenDtsLayoutFallsBackToTheChannelCount) {
  useStreams(R"(<Stream streamType="2" codec="dca" channels="6" audioChannelLayout="not-a-layout"/>)");
  LogCapture log;
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {}, {"aac"}))), "mkv//aac aac");
  EXPECT_EQ(log.count("MDE: unusable audio channel layout not-a-layout"), 1u);
}

TEST_F(TranscodeProfileChoiceTest, VideoCandidatesNeedAnEncoderThenRankByCodec) {
  LogCapture log;
  EXPECT_EQ(Describe(choose(0, false, Target({"mpegts", "mkv"}, {"hevc", "av1", "h264"}, {"aac"}))),
            "mpegts/h264/ libx264");
  EXPECT_EQ(log.count("MDE: Movie: no remuxable profile found, so video stream will be transcoded"), 1u);

  // Without any encoder the best-ranked codec is still returned, for the
  // caller to report the missing encoder.
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {"hevc", "mpeg4", "av1"}, {}))), "mkv/av1/ ");

  TestSettings::Install({{"TranscoderHEVCEncodingMode", "never"}});
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {"hevc"}, {}))), "none");
  EXPECT_EQ(Describe(choose(0, false, Target({"mkv"}, {"hevc", "mpeg4"}, {}))), "mkv/mpeg4/ ");
}

TEST_F(TranscodeProfileChoiceTest, DolbyVisionIsNotConvertedToHevcForAutoAdjustingAndroidClients) {
  useStreams(R"(<Stream streamType="1" codec="hevc" DOVIPresent="1" width="3840" height="2160"/>)");
  const auto target = Target({"mkv"}, {"hevc", "mpeg4"}, {});
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv/hevc/ ");
  profile_->name = "Android TV";
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv/hevc/ ");
  settings_->autoAdjustQuality = true;
  EXPECT_EQ(Describe(choose(0, false, target)), "mkv/mpeg4/ ");
}

TEST_F(TranscodeProfileChoiceTest, NothingFits) {
  EXPECT_EQ(Describe(choose(1, false, Target({"mkv"}, {"h264"}, {"no-such-codec"}))), "none");
  EXPECT_EQ(Describe(choose(0, false, Target({}, {"h264"}, {"aac"}))), "none");
  EXPECT_EQ(Describe(choose(0, true, Target({"mkv"}, {}, {"aac"}))), "none");
  EXPECT_EQ(Describe(choose(1, true, nullptr)), "none");
  useStreams(R"(<Stream streamType="3" codec="srt"/>)");
  EXPECT_EQ(Describe(choose(0, true, Target({"mkv"}, {"h264"}, {"*"}))), "none");
}

}  // namespace
