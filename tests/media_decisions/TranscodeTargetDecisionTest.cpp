/*
 * Checks how a whole part is decided: played directly, copied or converted, stream by stream,
 * including burned and sidecar subtitles and dummy streams. The first tests call the helpers for
 * reasons, codec implementations and stream selection on hand-built decisions. The rest set an
 * item and client profile in the fixture, call decide and inspect the returned part, often as text
 * from Describe and DescribeAll. A refusal shows either as a null part or as a code in
 * transcodeReason beside a part that is still returned.
 */
#include "media_decisions/TranscodeTargetDecision.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_decisions/MediaItemDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "support/LimitationRules.h"
#include "support/MediaDecisionFixtures.h"

namespace {

const DecisionReason kNoConversionProfile{4005, nullptr};

class TranscodeTargetDecisionTest : public ::testing::Test, public MediaDecisionFixture {
 protected:
  // Decides the fixture's current part under a new item decision. An empty directPlayReason, code
  // 0, means the part can be played directly; another one makes it a conversion. The call may fill
  // transcodeReason but does not clear it, so a test that decides twice must reset it to see the
  // second outcome.
  std::shared_ptr<MediaPartDecisionInfo> decide(const DecisionReason& directPlayReason, bool burn = false) {
    mediaDecision = std::make_shared<MediaItemDecisionInfo>(item, media(), 0);
    mediaDecision->selectedStreamsOnly = selectedStreamsOnly;
    return DecideTranscodeTarget(context(), mediaDecision, part(), directPlayReason, transcodeReason, burn);
  }

  bool selectedStreamsOnly = false;
  std::shared_ptr<MediaItemDecisionInfo> mediaDecision;
  DecisionReason transcodeReason;
};

// --- Stream selection ---

TEST(SetFirstReasonTest, KeepsTheFirstReasonFound) {
  DecisionReason reason;
  // An empty reason has code 0 and does not take the place, so a real reason can still be stored
  // afterwards.
  SetFirstReason(reason, DecisionReason{});
  EXPECT_EQ(reason.code, 0);
  SetFirstReason(reason, ReasonDirectPlayDisabled());
  SetFirstReason(reason, ReasonFileMissing());
  EXPECT_EQ(Rendered(reason), Rendered(ReasonDirectPlayDisabled()));
}

// The check concerns streams with decision 1, which are converted; 0 and -1 pass without encoder
// or decoder. The encoder is looked at first, so when both are missing it is the one named.
TEST(CheckCodecImplementationsTest, RefusesConvertedStreamsWithoutImplementations) {
  struct Case {
    std::string name;
    std::string stream;  // Stream element, "" for none
    int32_t decision;
    std::string encoder;
    std::string decoder;
    bool dummy;
    std::string expected;
  };
  const char* kHevc = R"(<Stream streamType="1" codec="hevc"/>)";
  const char* kDts = R"(<Stream streamType="2" codec="dca"/>)";
  const char* kPcm = R"(<Stream streamType="2" codec="pcm"/>)";
  const char* kPgs = R"(<Stream streamType="3" codec="pgs"/>)";
  const std::vector<Case> cases = {
      {"video encoder", kHevc, 1, "", "hevc", false,
       "4007 Cannot convert this item. Implementation for video encoder 'h264' not found."},
      {"audio decoder", kDts, 1, "aac", "", false,
       "4007 Cannot convert this item. Implementation for audio decoder 'dca' not found."},
      {"both missing: the encoder is reported", kDts, 1, "", "", false,
       "4007 Cannot convert this item. Implementation for audio encoder 'aac' not found."},
      {"pcm needs no decoder", kPcm, 1, "aac", "", false, "0"},
      {"subtitles need no decoder", kPgs, 1, "ass", "", false, "0"},
      {"subtitle encoder", kPgs, 1, "", "", false,
       "4007 Cannot convert this item. Implementation for subtitle encoder 'ass' not found."},
      {"copied stream", kHevc, 0, "", "", false, "0"},
      {"direct play", kHevc, -1, "", "", false, "0"},
      {"dummy", "", 1, "", "", true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<TarnStream> stream;
    // The dummy row has no stream element, so its decision is built on a null stream and must pass
    // without a source codec being read.
    if (!c.stream.empty()) stream = MakeTestPart("<Part>" + c.stream + "</Part>")->streams().at(0);
    auto decision = std::make_shared<MediaStreamDecisionInfo>(stream);
    decision->decision = c.decision;
    decision->encoder = c.encoder;
    decision->decoder = c.decoder;
    decision->dummy = c.dummy;
    // The target supplies the codec named in an encoder message, such as 'aac' for the dca source,
    // while a decoder message names the source's own codec, 'dca'.
    decision->target = std::make_shared<AudioVideoProfile>("http", "mkv", "h264", "aac", "ass");
    DecisionReason reason;
    CheckCodecImplementations(decision, reason);
    EXPECT_EQ(Rendered(reason), c.expected);
  }
  DecisionReason reason;
  // A null decision is accepted and leaves the reason empty, so a caller need not test for a
  // missing stream first.
  CheckCodecImplementations(nullptr, reason);
  EXPECT_EQ(reason.code, 0);
}

TEST(SelectStreamDecisionsTest, MatchesSelectedStreamsAndDummiesOfTheirOwnKind) {
  // The video stream carries no selected mark and still fills its slot. Of the two audio streams
  // the marked one, index 2, is taken, and the unmarked subtitle is not taken at all, which gives
  // "0/2/-".
  constexpr const char* kMovie = R"(<Part><Stream streamType="1"/><Stream streamType="2"/>)"
                                 R"(<Stream streamType="2" selected="1"/><Stream streamType="3"/></Part>)";
  constexpr const char* kMovieWithSubtitle = R"(<Part><Stream streamType="1"/><Stream streamType="2"/>)"
                                             R"(<Stream streamType="2" selected="1"/>)"
                                             R"(<Stream streamType="3" selected="1"/></Part>)";
  constexpr const char* kTrack = R"(<Part><Stream streamType="2"/></Part>)";
  struct Case {
    std::string name;
    const char* part;
    bool audioOnly;
    bool subtitlesOnly;
    // Indexes of the video, audio and subtitle decisions, "-" for none. The
    // decisions are one per stream, then a dummy video, then a dummy audio.
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The dummies match no slot: their kinds have selected streams, and a
      // dummy never stands in for the missing subtitle.
      {"movie", kMovie, false, false, "0/2/-"},
      {"movie, audio only", kMovie, true, false, "-/2/-"},
      {"movie, subtitles only", kMovie, false, true, "-/-/-"},
      {"movie with subtitle", kMovieWithSubtitle, false, false, "0/2/3"},
      {"movie with subtitle, audio only", kMovieWithSubtitle, true, false, "-/2/-"},
      {"movie with subtitle, subtitles only", kMovieWithSubtitle, false, true, "-/-/3"},
      // A track has no video stream: the dummy video takes its place.
      {"track", kTrack, false, false, "1/0/-"},
      {"track, audio only", kTrack, true, false, "-/0/-"},
      {"track, subtitles only", kTrack, false, true, "-/-/-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaPartDecisionInfo decision(nullptr, MakeTestPart(c.part), "http");
    for (const auto& stream : decision.part->streams()) {
      decision.streamDecisions.push_back(std::make_shared<MediaStreamDecisionInfo>(stream));
    }
    // The dummies go in after the real streams, so their indexes depend on the part. The track has
    // one stream, which makes the dummy video 1 and the dummy audio 2; "1/0/-" thus means dummy
    // video with real audio.
    for (const int32_t kind : {kVideoStream, kAudioStream}) {
      auto dummy = std::make_shared<MediaStreamDecisionInfo>(nullptr);
      dummy->dummy = true;
      dummy->streamType = kind;
      decision.streamDecisions.push_back(dummy);
    }
    MediaDecisionOptions options;
    options.audioOnly = c.audioOnly;
    options.subtitlesOnly = c.subtitlesOnly;
    decision.selectStreamDecisions(options);
    // Looks the decision up by pointer, so two audio decisions with the same content are still
    // told apart. "?" would show a chosen decision that is not in the part's list.
    const auto index = [&decision](const std::shared_ptr<MediaStreamDecisionInfo>& chosen) -> std::string {
      if (!chosen) return "-";
      for (size_t i = 0; i < decision.streamDecisions.size(); ++i) {
        if (decision.streamDecisions[i] == chosen) return std::to_string(i);
      }
      return "?";
    };
    EXPECT_EQ(index(decision.videoDecision) + "/" + index(decision.audioDecision) + "/" +
                  index(decision.subtitleDecision),
              c.expected);
  }
}

// --- Part decisions ---

std::string Describe(const std::shared_ptr<MediaStreamDecisionInfo>& d) {
  if (!d) return "none";
  // The text is decision, @location, target, encoder and decoder, with empty pieces left out. "0
  // @1 http:srt///srt enc subrip" reads as decision 0, location 1, container srt, no video or
  // audio codec, subtitle codec srt, encoder subrip.
  std::string text = std::to_string(d->decision) + " @" + std::to_string(d->location);
  if (d->target) {
    text += " " + d->target->protocol + ":" + d->target->container + "/" + d->target->videoCodec + "/" +
            d->target->audioCodec + "/" + d->target->subtitleCodec;
  }
  if (!d->encoder.empty()) text += " enc " + d->encoder;
  if (!d->decoder.empty()) text += " dec " + d->decoder;
  return text;
}

// Joins the decisions in stream order, with dummies at the end where they were appended, so a
// string also fixes how many there are.
std::string DescribeAll(const MediaPartDecisionInfo& part) {
  std::string text;
  for (const auto& d : part.streamDecisions) text += (text.empty() ? "" : " | ") + Describe(d);
  return text;
}

TEST_F(TranscodeTargetDecisionTest, OtherItemKindsGetNoPartDecision) {
  setItem(ItemType::Album, R"(<Directory title="Album"><Media><Part container="mp3"/></Media></Directory>)");
  // A music target that takes mp3 is in place, so the null result comes from the item being an
  // album and not from a missing target.
  profile->musicTranscodeTargets = {MakeTarget(MakeProfileEntry("http", {"mp3"}, {}, {"mp3"}))};
  EXPECT_FALSE(decide(ReasonDirectPlayDisabled()));
}

TEST_F(TranscodeTargetDecisionTest, PhotoDecisionClampsTheSizeAndUsesHttp) {
  setItem(ItemType::Photo, R"(<Photo title="Pic"><Media width="4000" height="3000" protocol="hls">)"
                           R"(<Part container="jpeg"/></Media></Photo>)");
  profile->photoTranscodeTargets = {MakeTarget(MakeProfileEntry("http", {"png", "jpeg"}), "photo")};
  auto jpeg = std::make_shared<ContainerProfile>();
  // The limit names just the width. The height therefore stays at 3000 while the width drops from
  // 4000 to 1920; the sides are clamped one by one, without keeping the aspect ratio.
  jpeg->limitations = {MakeRule(LimitationScope::kMedia, LimitationOperator::UpperBound, "width", "1920")};
  profile->photoContainerProfiles["jpeg"] = jpeg;

  auto direct = decide(DecisionReason{});
  ASSERT_TRUE(direct);
  // The media says hls, but the photo part is given http all the same.
  EXPECT_EQ(direct->protocol, "http");
  EXPECT_EQ(direct->kind, 0);
  EXPECT_TRUE(direct->streamDecisions.empty());
  ASSERT_TRUE(direct->photoDecision);
  // The clamped size is set even when the photo is played directly and has no target.
  EXPECT_EQ(Describe(direct->photoDecision), "-1 @0");
  EXPECT_EQ(direct->photoDecision->width, 1920);
  EXPECT_EQ(direct->photoDecision->height, 3000);

  auto converted = decide(ReasonNoPhotoProfile("jpeg"));
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->kind, 1);
  EXPECT_EQ(Rendered(converted->directPlayReason), Rendered(ReasonNoPhotoProfile("jpeg")));
  // The first container of the target, png, is taken. The width is still held to 1920, and the
  // limit is registered for jpeg, the source's container.
  EXPECT_EQ(Describe(converted->photoDecision), "1 @0 http:png///");
  EXPECT_EQ(converted->photoDecision->transcodeTarget->id, "photo");
  EXPECT_EQ(converted->photoDecision->width, 1920);
  EXPECT_EQ(transcodeReason.code, 0);
}

// A movie part with subtitle streams only keeps the other stream decisions
// out of these tests.
class SubtitlePartTest : public TranscodeTargetDecisionTest {
 protected:
  // The profiles are laid out so that the formats part ways: srt can be played and converted, pgs
  // can be played as a sidecar or carried in hls segments, and ass appears nowhere. The http video
  // target takes srt inside its container, the hls one lists no subtitle codec.
  SubtitlePartTest() {
    profile->videoDirectPlayProfiles = {MakeProfileEntry("http", {"mkv"}, {"h264"}, {"aac"}, {"srt"})};
    profile->subtitleDirectPlayProfiles = {MakeProfileEntry("http", {"srt"}, {}, {}, {"srt"}),
                                           MakeProfileEntry("http", {"pgs"}, {}, {}, {"pgs"})};
    profile->videoTranscodeTargets = {
        MakeTarget(MakeProfileEntry("http", {"mkv"}, {"h264"}, {"aac"}, {"srt"}), "video"),
        MakeTarget(MakeProfileEntry("hls", {"mpegts"}, {"h264"}, {"aac"}, {}), "hls video")};
    profile->subtitleTranscodeTargets = {
        MakeTarget(MakeProfileEntry("http", {"srt"}, {}, {}, {"srt"}), "sidecar"),
        MakeTarget(MakeProfileEntry("hls", {"mkv"}, {}, {}, {"pgs", "webvtt"}), "segments")};
  }
  void setStreams(const std::string& streams) {
    setItem(ItemType::Movie,
            R"(<Video title="Film"><Media><Part container="mkv">)" + streams + "</Part></Media></Video>");
  }
};

TEST_F(SubtitlePartTest, BurnsOnlyTheSelectedSubtitleWithAFormat) {
  // A subtitle with an index lies inside the container and starts at @0; stream 5 has no index, so
  // it is a sidecar and shows as @1.
  const std::string streams = R"(<Stream id="3" streamType="3" index="2" codec="srt" selected="1"/>)"
                              R"(<Stream id="4" streamType="3" index="3" codec="ass"/>)"
                              R"(<Stream id="5" streamType="3" selected="1"/>)";
  setStreams(streams);
  auto part = decide(ReasonBurnRequested(), true);
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->burnSubtitles);
  EXPECT_EQ(part->protocol, "http");
  // Decision 2 is the burned subtitle, which needs a decoder but no encoder of its own. The other
  // two get 3: one is not selected, the other is selected but has no codec to decode.
  EXPECT_EQ(DescribeAll(*part), "2 @0 dec subrip | 3 @0 | 3 @1");
  // A burned subtitle becomes part of the picture, so it belongs to the video target and not to a
  // subtitle target.
  EXPECT_EQ(part->streamDecisions[0]->transcodeTarget->id, "video");
  EXPECT_EQ(log.count("WARN - MDE: Film: selected subtitle stream 5 has no codec, not burning"), 1u);
  // Neither a video nor an audio decision: nothing to convert.
  EXPECT_EQ(Rendered(transcodeReason), "4005");
  EXPECT_EQ(part->kind, 1);

  selectedStreamsOnly = true;
  options.quiet = true;
  transcodeReason = {};
  part = decide(ReasonBurnRequested(), true);
  ASSERT_TRUE(part);
  // With selected streams only, the unselected ass turns from 3 to 4. Stream 5 is selected and so
  // keeps its 3.
  EXPECT_EQ(DescribeAll(*part), "2 @0 dec subrip | 4 @0 | 3 @1");
  // Still one line in total: options.quiet kept the second decision from writing the warning
  // again.
  EXPECT_EQ(log.count("not burning"), 1u);

  // This setting outranks the burn request: the selected srt is left out like the rest, and all
  // three show 4.
  settings->subtitles = MediaSettings::kSubtitlesNone;
  part = decide(ReasonBurnRequested(), true);
  ASSERT_TRUE(part);
  EXPECT_EQ(DescribeAll(*part), "4 @0 | 4 @0 | 4 @1");
}

TEST_F(SubtitlePartTest, DeliveryRoutesWithAndWithoutATarget) {
  const std::string streams = R"(<Stream id="1" streamType="3" index="1" codec="srt"/>)"
                              R"(<Stream id="2" streamType="3" codec="srt"/>)"
                              R"(<Stream id="3" streamType="3" codec="pgs"/>)"
                              R"(<Stream id="4" streamType="3" index="2" codec="ass"/>)";
  setStreams(streams);
  struct Case {
    std::string name;
    std::string protocol;
    DecisionReason directPlayReason;
    std::string expected;
  };
  // The location follows the delivery route: 0 inside the container, 1 as a sidecar, 2 in
  // segments. Under hls, stream 1 moves from 0 to 1 because the hls video target lists no subtitle
  // codec, so the http sidecar target takes over. The pgs fits just the hls segments target and
  // therefore gets 3 under http.
  const std::vector<Case> cases = {
      // Played as they are; a text sidecar still gets its delivery format;
      // the ass the client cannot play has no route without a target.
      {"direct play", "http", {},
       "-1 @0 | 0 @1 http:srt///srt enc subrip | -1 @1 | 3 @0"},
      // Converted: embedded first for embedded streams, the sidecar first for
      // sidecar streams; pgs and ass fit nothing.
      {"converted", "http", ReasonDirectPlayDisabled(),
       "0 @0 http:mkv///srt enc subrip | 0 @1 http:srt///srt enc subrip | 3 @1 | 3 @0"},
      // A segmented target carries the pgs in segments beside the stream.
      {"converted to hls", "hls", ReasonDirectPlayDisabled(),
       "0 @1 http:srt///srt enc subrip | 0 @1 http:srt///srt enc subrip | 0 @2 hls:mkv///pgs | 3 @0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol = c.protocol;
    auto part = decide(c.directPlayReason);
    ASSERT_TRUE(part);
    EXPECT_EQ(DescribeAll(*part), c.expected);
    // The kind depends on the direct play reason alone: 0 without one, 1 with one, even when some
    // streams have no route.
    EXPECT_EQ(part->kind, c.directPlayReason.code == 0 ? 0 : 1);
  }
}

TEST_F(SubtitlePartTest, SubtitlesOnlyNeedsADeliverableSubtitle) {
  options.subtitlesOnly = true;
  settings->subtitles = MediaSettings::kSubtitlesSidecar;
  setStreams(R"(<Stream id="2" streamType="3" codec="srt" selected="1"/>)");
  auto part = decide(ReasonSubtitleNeedsConversion());
  ASSERT_TRUE(part);
  // The subtitle is itself the output here, so the location is 0, where the same sidecar stream
  // beside a video would show 1.
  EXPECT_EQ(Describe(part->subtitleDecision), "0 @0 http:srt///srt enc subrip");
  EXPECT_EQ(transcodeReason.code, 0);

  // The target for pgs works over hls, so over http nothing can deliver it. The part is still
  // returned, and the failure shows in transcodeReason.
  setStreams(R"(<Stream id="3" streamType="3" codec="pgs" selected="1"/>)");
  part = decide(ReasonSubtitleNeedsConversion());
  ASSERT_TRUE(part);
  EXPECT_EQ(Describe(part->subtitleDecision), "3 @1");
  EXPECT_EQ(Rendered(transcodeReason), "4005");
}

TEST_F(SubtitlePartTest, DummyAudioForTargetsThatAskForIt) {
  setStreams(R"(<Stream id="2" streamType="3" codec="srt"/>)");
  auto target = MakeTarget(MakeProfileEntry("http", {"mkv"}, {"h264"}, {"aac", "mp3"}, {"srt"}), "dummy");
  // The flag on the target is what asks for the dummy; the part has no audio stream that could be
  // converted.
  target->transcodeFlags |= TranscodeFlag::kGenerateDummyAudioStreams;
  profile->videoTranscodeTargets = {target};
  auto part = decide(ReasonDirectPlayDisabled());
  ASSERT_TRUE(part);
  ASSERT_EQ(part->streamDecisions.size(), 2u);
  const auto dummy = part->streamDecisions.back();
  EXPECT_TRUE(dummy->dummy);
  EXPECT_FALSE(dummy->stream);
  EXPECT_EQ(dummy->streamType, kAudioStream);
  EXPECT_EQ(dummy->quality, -1000);
  // The dummy takes the first audio codec, aac, and the first container of the target.
  EXPECT_EQ(Describe(dummy), "1 @0 http:mkv//aac/");
  EXPECT_EQ(dummy->transcodeTarget, target);
  // The dummy is in the list of streams, but it is not made the part's audio decision.
  EXPECT_FALSE(part->audioDecision);

  // The profile holds the same target object, so clearing a list here changes what the next
  // decision sees. Without a codec for the dummy the whole part is refused with a null result.
  target->target.audioCodecs.clear();
  EXPECT_FALSE(decide(ReasonDirectPlayDisabled()));
  EXPECT_EQ(log.count("ERROR - MDE: transcode target for dummy audio must have an audio codec"), 1u);
  // Both lists are empty now, and the missing container is reported.
  target->target.containers.clear();
  EXPECT_FALSE(decide(ReasonDirectPlayDisabled()));
  EXPECT_EQ(log.count("ERROR - MDE: transcode target for dummy audio must have a container"), 1u);
  // Direct play has no target and so no dummy.
  part = decide(DecisionReason{});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->streamDecisions.size(), 1u);
}

TEST_F(TranscodeTargetDecisionTest, MusicTargetWithVideoGetsAnEvenDummyVideo) {
  // The part has no streams at all, so the dummy video made for the h264 target is the single
  // entry in the list.
  setItem(ItemType::Track, R"(<Track title="Song"><Media><Part container="flac"/></Media></Track>)");
  auto target = MakeTarget(MakeProfileEntry("http", {"mp4"}, {"h264"}, {"aac"}), "music video");
  profile->musicTranscodeTargets = {target};
  auto h264 = std::make_shared<CodecProfile>();
  // The bound of 33 is odd on purpose: it shows that the size is made even after the limits are
  // applied, and upwards, since 32 would fall below the bound.
  h264->limitations = {MakeRule(LimitationScope::kVideo, LimitationOperator::LowerBound, "width", "33")};
  auto targetProfile = std::make_shared<TranscodeTargetProfile>("http", TranscodeContext::kAll);
  targetProfile->videoCodecProfiles["h264"] = h264;
  profile->musicTranscodeTargetProfiles = {targetProfile};

  auto part = decide(ReasonNoMusicProfile("http", "flac", "flac"));
  ASSERT_TRUE(part);
  EXPECT_FALSE(part->burnSubtitles);
  ASSERT_EQ(part->streamDecisions.size(), 1u);
  const auto dummy = part->streamDecisions[0];
  EXPECT_TRUE(dummy->dummy);
  EXPECT_EQ(dummy->streamType, kVideoStream);
  EXPECT_EQ(Describe(dummy), "1 @0 http:mp4/h264// enc libx264");
  // 16 by 16, the width raised to 33 by the target profile, then even.
  EXPECT_EQ(dummy->width, 34);
  EXPECT_EQ(dummy->height, 16);
  EXPECT_EQ(part->videoDecision, dummy);
  EXPECT_EQ(transcodeReason.code, 0);

  // A configured resolution replaces the 16 by 16 start size, and both odd sides go up by one:
  // 1279 to 1280 and 719 to 720.
  settings->videoResolution = Resolution(1279, 719);
  part = decide(ReasonNoMusicProfile("http", "flac", "flac"));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->streamDecisions[0]->width, 1280);
  EXPECT_EQ(part->streamDecisions[0]->height, 720);

  // Audio only: the dummy is made but not selected, and nothing is left.
  options.audioOnly = true;
  part = decide(ReasonNoMusicProfile("http", "flac", "flac"));
  ASSERT_TRUE(part);
  EXPECT_FALSE(part->videoDecision);
  EXPECT_EQ(Rendered(transcodeReason), "4005");

  target->target.containers.clear();
  // options.audioOnly is still set. The dummy is therefore built, and can fail, before the
  // selection would have dropped it.
  EXPECT_FALSE(decide(ReasonNoMusicProfile("http", "flac", "flac")));
  EXPECT_EQ(log.count("ERROR - MDE: transcode target for dummy video must have a container"), 1u);
}

class MoviePartTest : public TranscodeTargetDecisionTest {
 protected:
  MoviePartTest() {
    profile->videoTranscodeTargets = {MakeTarget(MakeProfileEntry("http", {"mkv"}, {"h264"}, {"aac"}), "video")};
  }
  // The caller supplies the codec and any Dolby Vision attributes; the rest is fixed. Stream 1 is
  // the aac audio and stream 2 a data stream, a kind that is neither video, audio nor subtitle.
  void setVideo(const std::string& videoAttributes) {
    setItem(ItemType::Movie, R"(<Video title="Film"><Media protocol="http"><Part container="mkv">)"
                             R"(<Stream id="1" streamType="1" index="0" )" +
                                 videoAttributes +
                                 R"( width="1920" height="1080" bitDepth="8" frameRate="24"/>)"
                                 R"(<Stream id="2" streamType="2" index="1" codec="aac" channels="2")"
                                 R"( samplingRate="48000" bitrate="192"/>)"
                                 R"(<Stream id="3" streamType="4" index="2" codec="bin_data"/>)"
                                 "</Part></Media></Video>");
  }
};

TEST_F(MoviePartTest, DirectPlayPartKeepsEveryStreamAsItIs) {
  setVideo(R"(codec="h264")");
  auto part = decide(DecisionReason{});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->kind, 0);
  EXPECT_EQ(part->protocol, "http");
  ASSERT_EQ(part->streamDecisions.size(), 3u);
  EXPECT_EQ(part->streamDecisions[0]->decision, -1);
  EXPECT_EQ(part->streamDecisions[1]->decision, -1);
  // A stream of another kind is left out.
  EXPECT_EQ(part->streamDecisions[2]->decision, 4);
  // Compared by pointer: the selected decisions are the very objects in the list, so a change
  // through one is seen through the other.
  EXPECT_EQ(part->videoDecision, part->streamDecisions[0]);
  EXPECT_EQ(part->audioDecision, part->streamDecisions[1]);
  EXPECT_FALSE(part->subtitleDecision);
  EXPECT_EQ(transcodeReason.code, 0);
}

TEST_F(MoviePartTest, ConvertedDolbyVisionProfile5IsUnplayable) {
  setVideo(R"(codec="hevc" DOVIProfile="5")");
  auto part = decide(ReasonNoVideoProfile("http", "mkv", "hevc"));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->kind, 1);
  // The part and its video decision are complete, with decision 1 as for another conversion. The
  // refusal is visible in transcodeReason alone, so a caller has to look there as well.
  ASSERT_TRUE(part->videoDecision);
  EXPECT_EQ(part->videoDecision->decision, 1);
  EXPECT_EQ(Rendered(transcodeReason), "2003 File is unplayable. DoVi (Profile 5) color space is not supported.");

  // The first reason stays.
  transcodeReason = ReasonNotEnoughCpu();
  // The CPU reason set beforehand survives, although profile 5 would give a reason of its own.
  part = decide(ReasonNoVideoProfile("http", "mkv", "hevc"));
  ASSERT_TRUE(part);
  EXPECT_EQ(Rendered(transcodeReason), Rendered(ReasonNotEnoughCpu()));

  // Must be cleared, or the CPU reason would stay and hide that profile 8 converts without one.
  transcodeReason = {};
  setVideo(R"(codec="hevc" DOVIProfile="8")");
  part = decide(ReasonNoVideoProfile("http", "mkv", "hevc"));
  ASSERT_TRUE(part);
  EXPECT_EQ(transcodeReason.code, 0);
}

}  // namespace
