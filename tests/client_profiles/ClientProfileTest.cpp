/*
 * Pins down how a client profile describes and matches what a client can play: the capability text
 * built from its entries, the direct play checks, the codec profile lookup, and the choice of
 * conversion targets and DLNA records. Small builder functions turn short argument lists into
 * entries, limitations and selections, and tables of cases feed these to the profile code and
 * compare the results. Matching rules differ between the checks, above all for letter case, the
 * "*" name and empty names, so the tables hold near misses beside the matches. List order matters
 * too, since several tests expect an earlier fitting element to win over a later one.
 */
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_profiles/ClientProfile.h"

#include <gtest/gtest.h>

#include "server_client/TarnItem.h"
#include "server_client/TarnPart.h"
#include "support/LogCapture.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

namespace {

// Start of every expected capability text, and the whole of it when no direct play entry
// qualifies.
constexpr const char* kBase = "protocols=http-streaming-video";
// Begins with its own semicolon so that it can be appended straight to kBase. The 1080 and 41 are
// what remains when the h264 codec profile supplies no usable height or level.
constexpr const char* kDefaultVideo = ";videoDecoders=h264{profile:high&resolution:1080&level:41}";

// The operator defaults to an upper bound because only that kind reaches the capability text;
// cases that want a limitation to be ignored pass another one.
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

// Containers are fixed because the capability cases vary only protocol and codecs. Use Listing
// where containers or subtitles matter.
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
    // Fills a fresh profile before the first getCapabilities call; the text is kept after that
    // call, so later changes would not show.
    std::function<void(ClientProfile&)> fill;
    std::string expected;
  };
  const Case cases[] = {
      {"empty profile", [](ClientProfile&) {}, kBase},
      {"no http entry listing h264 exactly",
       [](ClientProfile& p) {
         // Three near misses: a "*" protocol, an upper-case "HTTP", and a codec list with "H264"
         // and "*" but no "h264". The capability text wants exact names, while the direct play
         // check further down accepts "HTTP" for "http".
         p.videoDirectPlayProfiles = {Entry("*", {"h264"}, {"aac"}), Entry("HTTP", {"h264"}, {"aac"}),
                                      Entry("http", {"H264", "*"}, {"aac"})};
       },
       kBase},
      {"limits of the h264 profile and of audio codecs",
       [=](ClientProfile& p) {
         // The second video codec, mpeg4, leaves no trace in the text, whereas both audio codecs
         // are listed. With no codec profile of its own, ac3 appears without braces.
         p.videoDirectPlayProfiles = {Entry("http", {"h264", "mpeg4"}, {"aac", "ac3"})};
         // Level is given before height, yet the text has resolution first, so its order is fixed
         // and does not follow the limitation list. The height limit of 2160 is written as the
         // resolution.
         p.videoCodecProfiles["h264"] = Codec({Limit(kVideo, "level", "51"), Limit(kVideo, "height", "2160")});
         p.videoAudioCodecProfiles["aac"] = Codec({Limit(kAudio, "channels", "6")});
       },
       std::string(kBase) +
           ";videoDecoders=h264{profile:high&resolution:2160&level:51};audioDecoders=aac{channels:6},ac3"},
      {"first qualifying entry; defaults without an h264 profile; no audio codecs",
       [](ClientProfile& p) {
         // The dash entry is passed over and the second one is used, although h264 is not first in
         // its list. Its empty audio list drops the audioDecoders section altogether; the mp3 of
         // the third entry must not be merged in.
         p.videoDirectPlayProfiles = {Entry("dash", {"h264"}, {"aac"}), Entry("http", {"mpeg2video", "h264"}, {}),
                                      Entry("http", {"h264"}, {"mp3"})};
         // The level of 62 must not show up: the text keeps 41, so the "*" codec profile is no
         // fallback here, unlike in FindProfileByName.
         p.videoCodecProfiles["*"] = Codec({Limit(LimitationScope::kVideo, "level", "62")});
       },
       std::string(kBase) + kDefaultVideo},
      {"bitrate, channels, both, neither",
       [=](ClientProfile& p) {
         p.videoDirectPlayProfiles = {Entry("http", {"h264"}, {"aac", "ac3", "eac3", "mp3", "dca"})};
         p.videoAudioCodecProfiles["aac"] = Codec({Limit(kAudio, "bitrate", "320")});
         // Property names match in any letter case, and bitrate is written before channels
         // although the list has them the other way round.
         p.videoAudioCodecProfiles["ac3"] = Codec({Limit(kAudio, "Channels", "6"), Limit(kAudio, "BITRATE", "640")});
         p.videoAudioCodecProfiles["eac3"] = Codec({Limit(kAudio, "samplingRate", "48000")});
         // Must have no effect: mp3 and dca have no profile of their own and are expected bare,
         // not with channels:2.
         p.videoAudioCodecProfiles["*"] = Codec({Limit(kAudio, "channels", "2")});
       },
       std::string(kBase) + kDefaultVideo + ";audioDecoders=aac{bitrate:320},ac3{bitrate:640&channels:6},eac3,mp3,dca"},
      {"only upper bounds of the asked scope count, first match wins",
       [=](ClientProfile& p) {
         p.videoDirectPlayProfiles = {Entry("http", {"h264"}, {"aac"})};
         // Level 10 and height 20 have the wrong scope, 30 and 40 the wrong operator. The first
         // that counts is 42, whose scope combines video with audio, so sharing the video bit is
         // enough; 52 comes too late. With no usable height, the resolution stays at 1080.
         p.videoCodecProfiles["h264"] =
             Codec({Limit(LimitationScope::kPart, "level", "10"), Limit(kAudio, "height", "20"),
                    Limit(kVideo, "level", "30", LimitationOperator::LowerBound),
                    Limit(kVideo, "level", "40", LimitationOperator::Match), Limit(kVideo | kAudio, "Level", "42"),
                    Limit(kVideo, "level", "52")});
         // Neither limit counts, one for its scope and one for its operator, so aac is written
         // without braces.
         p.videoAudioCodecProfiles["aac"] =
             Codec({Limit(kVideo, "channels", "8"), Limit(kAudio, "channels", "1", LimitationOperator::NotMatch)});
       },
       std::string(kBase) + ";videoDecoders=h264{profile:high&resolution:1080&level:42};audioDecoders=aac"},
      {"control characters of profile texts are left out of the header value",
       [=](ClientProfile& p) {
         // Only the carriage return and line feed go; the rest is joined as "aacX-Injected: 1".
         // Left in, they would end the header line and let the remaining text pass as a header of
         // its own.
         p.videoDirectPlayProfiles = {Entry("http", {"h264"}, {"aac\r\nX-Injected: 1"})};
         // Dropping the line feed joins the digits, so "5\n1" is written as level 51.
         p.videoCodecProfiles["h264"] = Codec({Limit(kVideo, "level", "5\n1")});
       },
       std::string(kBase) +
           ";videoDecoders=h264{profile:high&resolution:1080&level:51};audioDecoders=aacX-Injected: 1"},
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
  // The result strings are sized beforehand and each thread writes only its own element, so the
  // threads share nothing but the profile under test.
  std::vector<std::thread> threads;
  for (std::string& result : results) threads.emplace_back([&profile, &result] { result = profile.getCapabilities(); });
  // All threads must be done before the results are read and before the profile's entry list is
  // cleared below.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, expected);

  // A change after the first call is not seen.
  profile.videoDirectPlayProfiles.clear();
  EXPECT_EQ(profile.getCapabilities(), expected);
}

AudioVideoProfileEntry Listing(std::string protocol, std::vector<std::string> containers,
                               std::vector<std::string> video, std::vector<std::string> audio,
                               std::vector<std::string> subtitles) {
  AudioVideoProfileEntry entry;
  entry.protocol = std::move(protocol);
  entry.containers = std::move(containers);
  entry.videoCodecs = std::move(video);
  entry.audioCodecs = std::move(audio);
  entry.subtitleCodecs = std::move(subtitles);
  return entry;
}

TEST(ClientProfileTest, VideoDirectPlay) {
  ClientProfile profile;
  EXPECT_FALSE(profile.hasVideoDirectPlayProfile("http", "mp4", "h264", "aac", ""));
  // One entry has to satisfy the whole request; parts of two entries are not combined. An http
  // request for mkv therefore fails, though the second entry lists "*" containers, because that
  // entry's protocol is HLS.
  profile.videoDirectPlayProfiles = {Listing("http", {"mp4", "mpegts"}, {"h264"}, {"aac", "ac3"}, {"srt"}),
                                     Listing("HLS", {"*"}, {"*"}, {"*"}, {"*"})};
  struct Case {
    const char *protocol, *container, *video, *audio, *subtitle;
    bool plays;
  };
  // A wanted "*" passes for protocol and codecs but not for the container. Empty audio and
  // subtitle names skip their test, while an empty video codec is compared: it fails against
  // "h264" and passes only where "*" is listed, as in the last row.
  const Case cases[] = {
      {"http", "mp4", "h264", "aac", "srt", true},
      {"HTTP", "mpegts", "h264", "ac3", "", true},
      {"*", "mp4", "h264", "aac", "", true},
      {"http", "MP4", "h264", "aac", "", false},  // names keep their case
      {"http", "mkv", "h264", "aac", "", false},
      {"http", "*", "h264", "aac", "", false},  // a wanted container is never a wildcard
      {"http", "mp4", "*", "aac", "", true},
      {"http", "mp4", "", "aac", "", false},  // an empty video codec is a name
      {"http", "mp4", "h264", "", "", true},  // no audio, no subtitles: not tested
      {"http", "mp4", "h264", "*", "*", true},
      {"http", "mp4", "h264", "mp3", "", false},
      {"http", "mp4", "h264", "aac", "ass", false},
      {"dash", "mp4", "h264", "aac", "", false},
      {"hls", "anything", "vp9", "opus", "pgs", true},  // "*" listed accepts any name
      {"hls", "mp4", "", "", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profile.hasVideoDirectPlayProfile(c.protocol, c.container, c.video, c.audio, c.subtitle), c.plays)
        << c.protocol << " " << c.container << " " << c.video << " " << c.audio << " " << c.subtitle;
  }
}

TEST(ClientProfileTest, MusicPhotoAndSubtitleDirectPlay) {
  ClientProfile profile;
  // The second entry takes any protocol, but its containers come down to the literal names "*" and
  // "mp4". Thus mp4 with aac passes through it, while flac fails. An empty codec with mp3 fails
  // too: the first entry lists only the codec mp3, and the second does not list that container.
  profile.musicDirectPlayProfiles = {Listing("http", {"mp3"}, {}, {"mp3"}, {}),
                                     Listing("*", {"*", "mp4"}, {}, {"*"}, {})};
  // The dash protocol and the h264 codec are there to show that they do not matter: a photo is
  // looked up by container alone.
  profile.photoDirectPlayProfiles = {Listing("dash", {"jpeg", "png"}, {"h264"}, {}, {})};
  // Here a listed "*" container does let srt and mkv through, in contrast to the music check.
  profile.subtitleDirectPlayProfiles = {Listing("http", {"*"}, {}, {}, {"srt", "ass"})};
  struct Case {
    const char* kind;
    const char *protocol, *container, *codec;
    bool plays;
  };
  const Case cases[] = {
      {"music", "http", "mp3", "mp3", true},
      {"music", "HTTP", "mp3", "mp3", true},
      {"music", "http", "mp4", "aac", true},
      {"music", "http", "flac", "flac", false},  // a listed "*" container does not help
      {"music", "http", "*", "flac", true},      // unless the wanted container is "*"
      {"music", "http", "mp3", "*", true},
      {"music", "http", "mp3", "", false},  // an empty codec is tested
      {"music", "http", "mp4", "", true},   // and passes through a listed "*" codec
      {"photo", "", "jpeg", "", true},
      {"photo", "", "png", "", true},
      {"photo", "", "gif", "", false},
      {"photo", "", "*", "", false},
      {"subtitle", "http", "srt", "srt", true},
      {"subtitle", "http", "mkv", "ass", true},
      {"subtitle", "http", "mkv", "*", true},
      {"subtitle", "http", "mkv", "pgs", false},
      {"subtitle", "http", "mkv", "", false},  // an empty codec is tested
      {"subtitle", "dash", "srt", "srt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.protocol + " " + c.container + " " + c.codec);
    // Converted to a string so that the comparisons below look at the text; comparing two char
    // pointers would compare addresses.
    const std::string kind = c.kind;
    if (kind == "music") {
      EXPECT_EQ(profile.hasMusicDirectPlayProfile(c.protocol, c.container, c.codec), c.plays);
    } else if (kind == "photo") {
      EXPECT_EQ(profile.hasPhotoDirectPlayProfile(c.container), c.plays);
    } else {
      EXPECT_EQ(profile.hasSubtitleDirectPlayProfile(c.protocol, c.container, c.codec), c.plays);
    }
  }
  // A music entry with only "*" containers accepts only "*".
  ClientProfile starOnly;
  starOnly.musicDirectPlayProfiles = {Listing("http", {"*"}, {}, {"*"}, {})};
  EXPECT_FALSE(starOnly.hasMusicDirectPlayProfile("http", "mp3", "mp3"));
  EXPECT_TRUE(starOnly.hasMusicDirectPlayProfile("http", "*", "mp3"));
}

TEST(ClientProfileTest, ProfilesByNameFallBackToStar) {
  NameKeyedProfileMap<CodecProfile> map;
  EXPECT_FALSE(FindProfileByName(map, "h264"));
  // Codec profiles are compared by pointer, so two empty ones still tell whether the exact name or
  // the "*" fallback was found.
  const auto h264 = Codec({});
  map["h264"] = h264;
  EXPECT_EQ(FindProfileByName(map, "h264"), h264);
  // Names keep their case, so "H264" finds nothing yet; once "*" is in the map the same lookup
  // gets the fallback.
  EXPECT_FALSE(FindProfileByName(map, "H264"));
  const auto star = Codec({});
  map["*"] = star;
  EXPECT_EQ(FindProfileByName(map, "H264"), star);
  EXPECT_EQ(FindProfileByName(map, ""), star);
  // The "*" may stand on either side, and letter case is ignored. An empty name is not a wildcard.
  EXPECT_TRUE(MatchesWildcard("*", "dash") && MatchesWildcard("dash", "*") && MatchesWildcard("HTTP", "http"));
  EXPECT_FALSE(MatchesWildcard("hls", "http") || MatchesWildcard("", "http"));
}

// The id says in the tests which target was picked.
std::shared_ptr<TranscodeAudioVideoProfile> Target(int32_t context, std::string protocol, std::string id,
                                                   ProfileLimitationList limitations = {}) {
  auto target = std::make_shared<TranscodeAudioVideoProfile>(context, std::move(protocol), std::move(id));
  target->limitations = std::move(limitations);
  return target;
}

// Only the part varies between calls, so differing results come from its container and streams.
MediaInformation Movie(const std::string& part) {
  MediaInformation selection(nullptr, MakeTestPart(part));
  selection.item = MakeTestItem(ItemType::Movie, R"(<Video title="Movie" key="/library/metadata/1"/>)");
  return selection;
}

TEST(ClientProfileTest, ConversionTargets) {
  TestSettings::Install();
  const MediaInformation selection =
      Movie(R"(<Part container="mkv"><Stream streamType="1" codec="hevc" height="2160"/></Part>)");
  // Order decides between targets that fit. Streaming over http passes the first for its context,
  // the second for its protocol and the third for its height limit, and so ends at the last.
  const TranscodeTargetList targets = {
      Target(TranscodeContext::kStatic, "http", "static only"),
      Target(TranscodeContext::kAll, "hls", "hls"),
      Target(TranscodeContext::kAll, "http", "up to 1080",
             {MakeUpperBoundLimitation(LimitationScope::kVideo, "height", 1080)}),
      Target(TranscodeContext::kStreaming, "*", "any protocol"),
  };
  EXPECT_EQ(FindTranscodeTarget(targets, TranscodeContext::kStatic, "http", selection)->id, "static only");
  EXPECT_EQ(FindTranscodeTarget(targets, TranscodeContext::kStreaming, "HLS", selection)->id, "hls");
  // Created just before the lookup whose refusal is expected in the log exactly once.
  const LogCapture log;
  // The limited target refuses the 2160-line stream, and says why.
  EXPECT_EQ(FindTranscodeTarget(targets, TranscodeContext::kStreaming, "http", selection)->id, "any protocol");
  EXPECT_EQ(log.count("DEBUG - Movie - video.height limitation applies: 2160 > 1080"), 1u);
  EXPECT_FALSE(FindTranscodeTarget({targets[0]}, TranscodeContext::kStreaming, "http", selection));
  // The same target accepts a stream within its limit, 720 against 1080. Its kAll context covers
  // static use, and a wanted "*" protocol matches its http.
  EXPECT_TRUE(targets[2]->accepts(TranscodeContext::kStatic, "*",
                                  Movie(R"(<Part><Stream streamType="1" height="720"/></Part>)")));

  TranscodeTargetProfileList profiles = {std::make_shared<TranscodeTargetProfile>("hls", TranscodeContext::kAll),
                                         std::make_shared<TranscodeTargetProfile>("http", TranscodeContext::kStatic),
                                         std::make_shared<TranscodeTargetProfile>("*", TranscodeContext::kAll)};
  // Both the second and the third profile fit, and the earlier one wins. For streaming, the second
  // drops out because it is static only, which leaves the "*" profile.
  EXPECT_EQ(FindTranscodeTargetProfile(profiles, TranscodeContext::kStatic, "HTTP"), profiles[1]);
  EXPECT_EQ(FindTranscodeTargetProfile(profiles, TranscodeContext::kStreaming, "http"), profiles[2]);
  EXPECT_FALSE(FindTranscodeTargetProfile({profiles[1]}, TranscodeContext::kStreaming, "http"));
}

TEST(ClientProfileTest, DlnaMediaProfiles) {
  // The record is initialized by position, with limitations first, so the values here must follow
  // the field order of DlnaMediaProfile.
  const auto record = [](std::string container, std::string codec, std::string audio, std::string pn,
                         ProfileLimitationList limitations = {}) {
    return std::make_shared<const DlnaMediaProfile>(DlnaMediaProfile{std::move(limitations),
                                                                     std::move(container),
                                                                     std::move(codec),
                                                                     std::move(audio),
                                                                     "",
                                                                     "",
                                                                     {std::move(pn)},
                                                                     true});
  };
  // The limited record has to precede the unlimited one with the same formats; the other way
  // round, LARGE would also take the 720-line part.
  const DlnaMediaProfileList list = {
      record("mp4", "h264", "aac", "SMALL", {MakeUpperBoundLimitation(LimitationScope::kVideo, "height", 720)}),
      record("mp4", "h264", "aac", "LARGE"),
      record("mpegts", "*", "*", "ANY TS"),
      record("*", "*", "", "NO AUDIO"),
  };
  // Gives the first name of the record found, or "none" for a null result, so each expectation
  // compares plain text.
  const auto pn = [&list](const std::string& part) {
    const auto found = FindDlnaMediaProfile(list, false, true, Movie(part));
    return found ? found->pns.at(0) : std::string("none");
  };
  // The bound is inclusive: a height of exactly 720 still fits SMALL, while 1080 below moves on to
  // LARGE.
  EXPECT_EQ(pn(R"(<Part container="mp4"><Stream streamType="1" codec="h264" height="720"/>
                 <Stream streamType="2" codec="aac"/></Part>)"),
            "SMALL");
  EXPECT_EQ(pn(R"(<Part container="mp4"><Stream streamType="1" codec="h264" height="1080"/>
                 <Stream streamType="2" codec="aac"/></Part>)"),
            "LARGE");
  // Codec names are case-sensitive here, so "H264" misses both mp4 records. The third wants
  // another container, and the last refuses because the part has an audio stream.
  EXPECT_EQ(pn(R"(<Part container="mp4"><Stream streamType="1" codec="H264"/><Stream streamType="2" codec="aac"/>
                 </Part>)"),
            "none");
  // A "*" audio codec also fits a part without audio. The last record would fit as well but comes
  // later.
  EXPECT_EQ(pn(R"(<Part container="mpegts"><Stream streamType="1" codec="mpeg2video"/></Part>)"), "ANY TS");
  // An empty audio codec in a record asks for a part with no audio stream.
  EXPECT_EQ(pn(R"(<Part container="avi"><Stream streamType="1" codec="mpeg4"/></Part>)"), "NO AUDIO");
}

}  // namespace
