#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_profiles/ClientProfile.h"

namespace {

constexpr const char* kBase = "protocols=http-streaming-video";
constexpr const char* kDefaultVideo = ";videoDecoders=h264{profile:high&resolution:1080&level:41}";

std::shared_ptr<const ProfileLimitation> Limit(uint32_t scope, std::string property, std::string value,
                                               LimitationOperator op = LimitationOperator::UpperBound) {
  auto limitation = std::make_shared<ProfileLimitation>();
  limitation->scope = scope;
  limitation->op = op;
  limitation->property = std::move(property);
  limitation->value = std::move(value);
  limitation->hasValue = true;
  return limitation;
}

std::shared_ptr<const CodecProfile> Codec(ProfileLimitationList limitations) {
  auto profile = std::make_shared<CodecProfile>();
  profile->limitations = std::move(limitations);
  return profile;
}

AudioVideoProfileEntry Entry(std::string protocol, std::vector<std::string> video, std::vector<std::string> audio) {
  AudioVideoProfileEntry entry;
  entry.protocol = std::move(protocol);
  entry.containers = {"mp4", "mpegts"};
  entry.videoCodecs = std::move(video);
  entry.audioCodecs = std::move(audio);
  return entry;
}

TEST(ClientProfileTest, CapabilityString) {
  constexpr uint32_t kVideo = LimitationScope::kVideo;
  constexpr uint32_t kAudio = LimitationScope::kAudio;
  struct Case {
    const char* name;
    std::function<void(ClientProfile&)> fill;
    std::string expected;
  };
  const Case cases[] = {
      {"empty profile", [](ClientProfile&) {}, kBase},
      {"no http entry listing h264 exactly",
       [](ClientProfile& p) {
         p.videoDirectPlayProfiles = {Entry("*", {"h264"}, {"aac"}), Entry("HTTP", {"h264"}, {"aac"}),
                                      Entry("http", {"H264", "*"}, {"aac"})};
       },
       kBase},
      {"limits of the h264 profile and of audio codecs",
       [=](ClientProfile& p) {
         p.videoDirectPlayProfiles = {Entry("http", {"h264", "mpeg4"}, {"aac", "ac3"})};
         p.videoCodecProfiles["h264"] = Codec({Limit(kVideo, "level", "51"), Limit(kVideo, "height", "2160")});
         p.videoAudioCodecProfiles["aac"] = Codec({Limit(kAudio, "channels", "6")});
       },
       std::string(kBase) +
           ";videoDecoders=h264{profile:high&resolution:2160&level:51};audioDecoders=aac{channels:6},ac3"},
      {"first qualifying entry; defaults without an h264 profile; no audio codecs",
       [](ClientProfile& p) {
         p.videoDirectPlayProfiles = {Entry("dash", {"h264"}, {"aac"}), Entry("http", {"mpeg2video", "h264"}, {}),
                                      Entry("http", {"h264"}, {"mp3"})};
         p.videoCodecProfiles["*"] = Codec({Limit(LimitationScope::kVideo, "level", "62")});
       },
       std::string(kBase) + kDefaultVideo},
      {"bitrate, channels, both, neither",
       [=](ClientProfile& p) {
         p.videoDirectPlayProfiles = {Entry("http", {"h264"}, {"aac", "ac3", "eac3", "mp3", "dca"})};
         p.videoAudioCodecProfiles["aac"] = Codec({Limit(kAudio, "bitrate", "320")});
         p.videoAudioCodecProfiles["ac3"] = Codec({Limit(kAudio, "Channels", "6"), Limit(kAudio, "BITRATE", "640")});
         p.videoAudioCodecProfiles["eac3"] = Codec({Limit(kAudio, "samplingRate", "48000")});
         p.videoAudioCodecProfiles["*"] = Codec({Limit(kAudio, "channels", "2")});
       },
       std::string(kBase) + kDefaultVideo + ";audioDecoders=aac{bitrate:320},ac3{bitrate:640&channels:6},eac3,mp3,dca"},
      {"only upper bounds of the asked scope count, first match wins",
       [=](ClientProfile& p) {
         p.videoDirectPlayProfiles = {Entry("http", {"h264"}, {"aac"})};
         p.videoCodecProfiles["h264"] =
             Codec({Limit(LimitationScope::kPart, "level", "10"), Limit(kAudio, "height", "20"),
                    Limit(kVideo, "level", "30", LimitationOperator::LowerBound),
                    Limit(kVideo, "level", "40", LimitationOperator::Match), Limit(kVideo | kAudio, "Level", "42"),
                    Limit(kVideo, "level", "52")});
         p.videoAudioCodecProfiles["aac"] =
             Codec({Limit(kVideo, "channels", "8"), Limit(kAudio, "channels", "1", LimitationOperator::NotMatch)});
       },
       std::string(kBase) + ";videoDecoders=h264{profile:high&resolution:1080&level:42};audioDecoders=aac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientProfile profile;
    c.fill(profile);
    EXPECT_EQ(profile.getCapabilities(), c.expected);
  }
}

TEST(ClientProfileTest, CapabilitiesAreBuiltOnceAndKept) {
  ClientProfile profile;
  profile.videoDirectPlayProfiles = {Entry("http", {"h264"}, {"aac"})};
  const std::string expected = std::string(kBase) + kDefaultVideo + ";audioDecoders=aac";

  // Concurrent first callers all get the one text.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::string& result : results) threads.emplace_back([&profile, &result] { result = profile.getCapabilities(); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, expected);

  // A change after the first call is not seen.
  profile.videoDirectPlayProfiles.clear();
  EXPECT_EQ(profile.getCapabilities(), expected);
}

}  // namespace
