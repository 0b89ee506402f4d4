// The shipped fallback profile, loaded from the tree's Resources/ the way the
// program loads it, and checked against what it promises.
#include <gtest/gtest.h>

#include <string>

#include "client_profiles/ClientProfileIterator.h"
#include "client_profiles/ClientProfileManager.h"
#include "client_profiles/LimitationEvaluation.h"
#include "foundation/files/AppPaths.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnPart.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

namespace {

class GenericProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSettings::Install();
    // Has to be set before Load() runs, because the path it opens is built from
    // GetSystemProfilesDirectory(), which follows this variable.
    environment_.set("TARN_MEDIA_SERVER_RESOURCES", TMS_RESOURCES_SOURCE_DIR);
  }

  ClientProfileHandle Load() {
    return manager_.getProfile(GetSystemProfilesDirectory() + "/Generic.xml", /*followRedirect=*/true);
  }

  // Members are built in the order they are declared, so the capture is running before the manager
  // exists and is taken down after it. Warnings logged while the manager is made are counted too.
  const LogCapture log_;
  TempEnvironment environment_;
  ClientProfileManager manager_;
};

TEST_F(GenericProfileTest, LoadsThroughTheManagerWithoutWarnings) {
  const auto generic = Load();
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->name, "Generic");
  EXPECT_EQ(log_.count("WARN"), 0u) << log_.text();
  EXPECT_EQ(log_.count("ERROR"), 0u) << log_.text();

  // The walk of the system folder finds it too.
  ClientProfileIterator walk(true, manager_);
  // The walk uses the same manager as Load(), and its first result must equal the handle loaded by
  // path. A profile that the walk returned ahead of Generic.xml would fail the comparison below.
  const auto first = walk.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, generic);
}

TEST_F(GenericProfileTest, DirectPlay) {
  const auto generic = Load();
  ASSERT_TRUE(generic);
  struct VideoCase {
    const char *container, *video, *audio;
    bool plays;
  };
  // Container, video codec and audio codec must all fit. H.264 with AAC plays in mp4 but not in
  // mkv, and mp4 with H.264 is refused once the audio is dca. An empty audio codec, a video
  // without sound, still plays in mp4.
  const VideoCase videos[] = {
      {"mpegts", "h264", "aac", true}, {"mpegts", "mpeg2video", "ac3", true}, {"mpegts", "h264", "mp2", true},
      {"mp4", "h264", "aac", true},    {"mp4", "h264", "mp3", true},          {"mp4", "h264", "", true},
      {"mkv", "h264", "aac", false},   {"mp4", "hevc", "aac", false},         {"mp4", "h264", "dca", false},
      {"avi", "mpeg4", "mp3", false},  {"mpegts", "vc1", "ac3", false},
  };
  for (const VideoCase& c : videos) {
    EXPECT_EQ(generic->hasVideoDirectPlayProfile("http", c.container, c.video, c.audio, ""), c.plays)
        << c.container << " " << c.video << " " << c.audio;
  }
  EXPECT_TRUE(generic->hasMusicDirectPlayProfile("http", "mp3", "mp3"));
  EXPECT_TRUE(generic->hasMusicDirectPlayProfile("http", "mp4", "aac"));
  EXPECT_TRUE(generic->hasMusicDirectPlayProfile("http", "flac", "flac"));
  EXPECT_TRUE(generic->hasMusicDirectPlayProfile("http", "wav", "pcm"));
  EXPECT_FALSE(generic->hasMusicDirectPlayProfile("http", "ogg", "vorbis"));
  EXPECT_FALSE(generic->hasMusicDirectPlayProfile("http", "asf", "wmav2"));
  EXPECT_TRUE(generic->hasPhotoDirectPlayProfile("jpeg"));
  EXPECT_TRUE(generic->hasPhotoDirectPlayProfile("png"));
  EXPECT_FALSE(generic->hasPhotoDirectPlayProfile("gif"));
  // Compared as one exact string, so a changed order of decoders or limits fails here just as a
  // changed value does.
  EXPECT_EQ(generic->getCapabilities(),
            "protocols=http-streaming-video;videoDecoders=h264{profile:high&resolution:1080&level:41};"
            "audioDecoders=aac{channels:6},ac3{channels:6},mp3{channels:2},mp2{channels:2}");
}

TEST_F(GenericProfileTest, ConversionTargets) {
  const auto generic = Load();
  ASSERT_TRUE(generic);
  // A source that cannot play directly, as neither mkv nor hevc is accepted above. It has no media
  // object, only a part and an item, and it also serves as the selection for the music and photo
  // lookups below.
  MediaInformation uhd(nullptr, MakeTestPart(R"(<Part container="mkv"><Stream streamType="1" codec="hevc"
      height="2160" width="3840"/><Stream streamType="2" codec="truehd" channels="8"/></Part>)"));
  uhd.item = MakeTestItem(ItemType::Movie, R"(<Video title="Film"/>)");

  const auto video = FindTranscodeTarget(generic->videoTranscodeTargets, TranscodeContext::kStreaming, "http", uhd);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->target.containers, (std::vector<std::string>{"mpegts"}));
  EXPECT_EQ(video->target.videoCodecs, (std::vector<std::string>{"h264"}));
  EXPECT_EQ(video->target.audioCodecs, (std::vector<std::string>{"aac", "ac3"}));
  // Only the bits under kSeekMask are compared, so the target may carry other flags without
  // failing the test.
  EXPECT_EQ(video->transcodeFlags & TranscodeFlag::kSeekMask, TranscodeFlag::kSeekTime);
  ASSERT_TRUE(FindTranscodeTarget(generic->musicTranscodeTargets, TranscodeContext::kStatic, "http", uhd));
  EXPECT_EQ(
      FindTranscodeTarget(generic->photoTranscodeTargets, TranscodeContext::kStreaming, "http", uhd)->target.containers,
      (std::vector<std::string>{"jpeg"}));

  // The stream that plays directly passes its codec's limits; the 4K one not.
  const auto h264 = FindProfileByName(generic->videoCodecProfiles, "h264");
  ASSERT_TRUE(h264);
  EXPECT_TRUE(LimitationsApply(h264->limitations, false, true, uhd, true));
  // Height 1080 and level 41 are the very figures in the capabilities text, so this stream sits on
  // the limits. It must pass, since a bound is broken only by a value beyond it.
  const MediaInformation hd(nullptr, MakeTestPart(R"(<Part container="mp4"><Stream streamType="1" codec="h264"
      height="1080" width="1920" level="41" bitDepth="8"/></Part>)"));
  EXPECT_FALSE(LimitationsApply(h264->limitations, false, true, hd, true));

  const auto targetProfile =
      FindTranscodeTargetProfile(generic->videoTranscodeTargetProfiles, TranscodeContext::kStreaming, "http");
  ASSERT_TRUE(targetProfile);
  EXPECT_TRUE(FindProfileByName(targetProfile->videoCodecProfiles, "h264"));
}

// Stands outside the GenericProfileTest fixture, whose SetUp points the resources variable at the
// source tree and would hide whether the build placed the files.
TEST(ResourcePlacementTest, ResourcesLieBesideTheBuiltProgram) {
  // With no folder named by the environment, the resources are looked up
  // beside the executable, where the build placed them.
  TempEnvironment environment;
  // Both variables are removed, not just left unset by the test, so that values from the shell
  // that runs the tests cannot redirect the lookup.
  environment.set("TARN_MEDIA_SERVER_RESOURCES", std::nullopt);
  environment.set("TARN_MEDIA_SERVER_HOME", std::nullopt);
  EXPECT_EQ(GetSystemProfilesDirectory(), GetExecutableDirectory("Resources") + "/Profiles");
  ClientProfileManager manager;
  const auto generic = manager.getProfile(GetSystemProfilesDirectory() + "/Generic.xml", false);
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->name, "Generic");
}

}  // namespace
