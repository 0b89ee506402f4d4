/*
 * Checks what happens to a movie's subtitle streams: played as they are, converted, sent as a
 * separate file, sent in segments, burned into the picture or left out. Each test puts a small
 * movie and a client profile into the shared fixture, adjusts settings and options, and then asks
 * for a decision through the context. The first tests cover the direct-play analysis, which
 * reports a refusal reason and a burn flag; the later ones cover the choice of a conversion target
 * and the filling of a delivery decision. Since the context reflects the fixture's state, that
 * state has to be set before the call.
 */
#include "media_decisions/SubtitleDecisions.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/LimitationEvaluation.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "support/MediaDecisionFixtures.h"

namespace {

// A client that plays h264/aac in mkv with srt inside or as an srt file,
// converts video to mkv with srt or ass subtitles, sends srt files over http
// and segments of pgs or webvtt over hls.
class SubtitleDecisionsTest : public ::testing::Test, public MediaDecisionFixture {
 protected:
  SubtitleDecisionsTest() {
    // The entries differ in ways the tests rely on. The file route knows http and srt alone, while
    // the hls route offers pgs and webvtt, so the same subtitle can fit one protocol and be
    // refused by the other.
    profile->videoDirectPlayProfiles = {MakeProfileEntry("http", {"mkv"}, {"h264"}, {"aac"}, {"srt"})};
    profile->subtitleDirectPlayProfiles = {MakeProfileEntry("http", {"srt"}, {}, {}, {"srt"})};
    profile->videoTranscodeTargets = {
        MakeTarget(MakeProfileEntry("http", {"mkv"}, {"h264"}, {"aac"}, {"srt", "ass"}), "video")};
    // The id given last, such as "sidecar", appears after "via" in the text made by Describe,
    // which is how a test tells which target was chosen.
    sidecarTarget = MakeTarget(MakeProfileEntry("http", {"srt"}, {}, {}, {"srt"}), "sidecar");
    segmentTarget = MakeTarget(MakeProfileEntry("hls", {"mkv"}, {}, {}, {"pgs", "webvtt"}), "segments");
    profile->subtitleTranscodeTargets = {sidecarTarget, segmentTarget};
  }

  // A movie whose part holds h264 video, aac audio and `subtitles`.
  void setSubtitles(const std::string& subtitles) {
    setItem(ItemType::Movie, R"(<Video title="Film"><Media><Part container="mkv">)"
                             R"(<Stream id="1" streamType="1" index="0" codec="h264"/>)"
                             R"(<Stream id="2" streamType="2" index="1" codec="aac" selected="1"/>)" +
                                 subtitles + "</Part></Media></Video>");
  }
  // Reads the streams from the current part on each call, so it must be called after setSubtitles
  // to see the new movie.
  std::vector<std::shared_ptr<TarnStream>> subtitleStreams() const {
    std::vector<std::shared_ptr<TarnStream>> out;
    part()->streamsOfType(kSubtitleStream, out);
    return out;
  }

  std::shared_ptr<TranscodeAudioVideoProfile> sidecarTarget;
  std::shared_ptr<TranscodeAudioVideoProfile> segmentTarget;
};

// The embedded constants carry an index, their place inside the container; the sidecar ones have
// none. The rest of the tests depend on this difference to reach the embedded or the sidecar
// rules.
constexpr const char* kEmbeddedSrt = R"(<Stream id="3" streamType="3" index="2" codec="srt" selected="1"/>)";
constexpr const char* kEmbeddedAss = R"(<Stream id="3" streamType="3" index="2" codec="ass" selected="1"/>)";
constexpr const char* kSidecarSrt = R"(<Stream id="9" streamType="3" codec="srt" selected="1"/>)";
constexpr const char* kSidecarPgs = R"(<Stream id="9" streamType="3" codec="pgs" selected="1"/>)";

// One row of the table below. The defaults describe automatic mode, streaming over http with
// burning allowed, so a row names just what departs from that. Designated initializers must follow
// the order of declaration, so moving a field means reordering the rows that name it.
struct DirectPlayCase {
  std::string name;
  std::string subtitles;
  DecisionReason expected;
  bool expectedBurn = false;
  int32_t mode = MediaSettings::kSubtitlesAuto;
  std::string protocol = "http";
  int32_t deliveryContext = TranscodeContext::kStreaming;
  bool burningAllowed = true;
  bool selectedStreamsOnly = false;
  bool streamSelection = false;
  int32_t advancedSubtitles = 0;
  bool subtitlesOnly = false;
};

TEST_F(SubtitleDecisionsTest, DirectPlayAnalysisByRouteAndMode) {
  // A default-constructed reason stands for no objection, meaning that direct play is not refused
  // on account of the subtitles.
  const DecisionReason none;
  const DecisionReason assRefused = ReasonNoVideoProfileWithSubtitle("http", "mkv", "h264", "aac", "ass");
  // The first embedded stream is playable but not selected. That makes the selected one the second
  // in the file, which is refused unless the client can select streams itself.
  const std::string secondSelected = std::string(R"(<Stream id="3" streamType="3" index="2" codec="srt"/>)") +
                                     R"(<Stream id="4" streamType="3" index="3" codec="srt" selected="1"/>)";
  const std::string unselectedPgs = R"(<Stream id="5" streamType="3" index="2" codec="pgs"/>)";
  const std::string unselectedSrt = R"(<Stream id="5" streamType="3" index="2" codec="srt"/>)";

  // Several rows form pairs that differ in one condition. A pgs sidecar, for instance, is
  // segmented over hls because the segment target lists pgs; over http the file target takes just
  // srt, so it is burned, and with burning not allowed it is left out without an objection.
  const std::vector<DirectPlayCase> cases = {
      {.name = "playable embedded srt", .subtitles = kEmbeddedSrt, .expected = none},
      // Styled ass fits no target without advanced subtitles: burned, and
      // the combination with it is not playable.
      {.name = "ass burned", .subtitles = kEmbeddedAss, .expected = assRefused, .expectedBurn = true},
      // Nothing can carry it, burning is off and the client streams: it is
      // simply left out.
      {.name = "ass ignorable", .subtitles = kEmbeddedAss, .expected = none, .burningAllowed = false},
      {.name = "ass static",
       .subtitles = kEmbeddedAss,
       .expected = assRefused,
       .deliveryContext = TranscodeContext::kStatic,
       .burningAllowed = false},
      // With advanced subtitles the converted video carries it: no burn.
      {.name = "ass advanced", .subtitles = kEmbeddedAss, .expected = none, .advancedSubtitles = 1},
      {.name = "second embedded", .subtitles = secondSelected, .expected = ReasonSubtitleNotFirstEmbedded()},
      {.name = "second embedded with stream selection",
       .subtitles = secondSelected,
       .expected = none,
       .streamSelection = true},
      {.name = "embedded extracted when static",
       .subtitles = kEmbeddedSrt,
       .expected = ReasonSubtitleMustBeExtracted(),
       .mode = MediaSettings::kSubtitlesSidecar,
       .deliveryContext = TranscodeContext::kStatic},
      {.name = "embedded kept when streaming",
       .subtitles = kEmbeddedSrt,
       .expected = none,
       .mode = MediaSettings::kSubtitlesSidecar},
      {.name = "unselected unplayable embedded",
       .subtitles = unselectedPgs,
       .expected = ReasonSidecarSubtitleNotPlayable()},
      {.name = "unselected unplayable embedded, selected only",
       .subtitles = unselectedPgs,
       .expected = none,
       .selectedStreamsOnly = true},
      {.name = "unselected playable embedded", .subtitles = unselectedSrt, .expected = none},
      {.name = "unselected embedded in sidecar mode",
       .subtitles = unselectedSrt,
       .expected = ReasonSidecarSubtitleNotPlayable(),
       .mode = MediaSettings::kSubtitlesSidecar},
      {.name = "playable sidecar srt", .subtitles = kSidecarSrt, .expected = none},
      {.name = "pgs sidecar over hls is segmented",
       .subtitles = kSidecarPgs,
       .expected = ReasonSidecarSubtitleMustBeSegmented(),
       .protocol = "hls"},
      {.name = "pgs sidecar over http is burned",
       .subtitles = kSidecarPgs,
       .expected = ReasonSidecarSubtitleNotPlayable(),
       .expectedBurn = true},
      {.name = "pgs sidecar ignorable", .subtitles = kSidecarPgs, .expected = none, .burningAllowed = false},
      {.name = "sidecar embedded on request",
       .subtitles = kSidecarSrt,
       .expected = ReasonSidecarSubtitleMustBeEmbedded(),
       .mode = MediaSettings::kSubtitlesEmbedded,
       .burningAllowed = false},
      {.name = "subtitles only",
       .subtitles = kSidecarSrt,
       .expected = ReasonSubtitleNeedsConversion(),
       .mode = MediaSettings::kSubtitlesSidecar,
       .subtitlesOnly = true},
      {.name = "no format", .subtitles = R"(<Stream id="7" streamType="3" index="2" selected="1"/>)", .expected = none},
  };
  for (const DirectPlayCase& c : cases) {
    SCOPED_TRACE(c.name);
    setSubtitles(c.subtitles);
    // Settings, context, options and flags belong to the fixture and outlast a row. All of them
    // are assigned in each pass, including those at their defaults, so that no row inherits from
    // the one before.
    settings->subtitles = c.mode;
    settings->advancedSubtitles = c.advancedSubtitles;
    deliveryContext = c.deliveryContext;
    options.subtitlesOnly = c.subtitlesOnly;
    profile->settingFlags = c.streamSelection ? ProfileSettingFlag::kDirectPlayStreamSelection : 0;

    // Both outputs start fresh for each row, because the function keeps a reason it is handed and
    // leaves a burn flag that is already set.
    DecisionReason reason;
    bool burn = false;
    DecideSubtitleStreams(context(), media(), part(), subtitleStreams(), c.protocol, "mkv", "h264", "aac",
                          c.burningAllowed, true, c.selectedStreamsOnly, reason, burn);
    // Reasons are compared in rendered form, so a failure shows readable text.
    EXPECT_EQ(Rendered(reason), Rendered(c.expected));
    EXPECT_EQ(burn, c.expectedBurn);
  }
}

TEST_F(SubtitleDecisionsTest, KeepsTheFirstReasonAndNeverClearsBurn) {
  // An unselected embedded subtitle the client cannot play refuses direct
  // play, but only when no reason was found before.
  setSubtitles(R"(<Stream id="3" streamType="3" index="2" codec="pgs"/>)");
  // The same unselected pgs stream gives a refusal of its own in the table above when the reason
  // starts empty. Starting from a different reason shows that the earlier one wins. Burning is not
  // allowed in this call, so the flag can be true afterwards only because it was true before.
  DecisionReason reason = ReasonDirectPlayDisabled();
  bool burn = true;
  DecideSubtitleStreams(context(), media(), part(), subtitleStreams(), "http", "mkv", "h264", "aac", false, true,
                        false, reason, burn);
  EXPECT_EQ(Rendered(reason), Rendered(ReasonDirectPlayDisabled()));
  EXPECT_TRUE(burn);
}

TEST_F(SubtitleDecisionsTest, LogsSelectedStreamsWithoutFormatUnlessQuiet) {
  setSubtitles(R"(<Stream id="7" streamType="3" index="2" selected="1"/><Stream id="8" streamType="3" index="3"/>)");
  DecisionReason reason;
  bool burn = false;
  DecideSubtitleStreams(context(), media(), part(), subtitleStreams(), "http", "mkv", "h264", "aac", true, true,
                        false, reason, burn);
  // The second call repeats the first with quiet set. The single count below covers both: one
  // message from the first call and none from the second.
  options.quiet = true;
  DecideSubtitleStreams(context(), media(), part(), subtitleStreams(), "http", "mkv", "h264", "aac", true, true,
                        false, reason, burn);
  EXPECT_EQ(log.count("MDE: Film: selected subtitle stream 7 has no codec"), 1u);
  // Stream 8 lacks a codec too but is not selected, so it is passed over without a message.
  EXPECT_EQ(log.count("stream 8"), 0u);
  EXPECT_EQ(reason.code, 0);
  EXPECT_FALSE(burn);
}

TEST_F(SubtitleDecisionsTest, DirectPlayTestsHonourLimitationsAndProfiles) {
  setSubtitles(std::string(kEmbeddedSrt) + kSidecarSrt);
  // Position 2 is the embedded srt and position 3, used further down, is the sidecar srt.
  const auto embedded = stream(2);
  EXPECT_TRUE(context().canDirectPlayEmbeddedSubtitle(media(), part(), embedded, "http", "mkv", "h264", "aac"));
  // The star stands for the video or audio codec when none is to be tested; the container still
  // has to match, as the mp4 line shows.
  EXPECT_TRUE(context().canDirectPlayEmbeddedSubtitle(media(), part(), embedded, "http", "mkv", "*", "*"));
  EXPECT_FALSE(context().canDirectPlayEmbeddedSubtitle(media(), part(), embedded, "http", "mp4", "*", "*"));

  const MediaStreamDecisionInfo sidecar(stream(3));
  EXPECT_TRUE(context().canDirectPlaySidecarSubtitle(media(), part(), sidecar, "http"));
  // The subtitle direct-play entry is for http, so the same file is refused when asked for over
  // hls.
  EXPECT_FALSE(context().canDirectPlaySidecarSubtitle(media(), part(), sidecar, "hls"));

  // A direct-play rule of the srt codec profile refuses both.
  auto rule = std::make_shared<ProfileLimitation>();
  rule->scope = LimitationScope::kSubtitle;
  // The rule demands that the codec be webvtt. An srt stream cannot meet it, so both routes that
  // were accepted above are refused once the rule is in the profile.
  rule->op = LimitationOperator::Match;
  rule->property = "codec";
  rule->value = "webvtt";
  rule->hasValue = true;
  auto srtProfile = std::make_shared<CodecProfile>();
  srtProfile->limitations = {rule};
  profile->subtitleCodecProfiles["srt"] = srtProfile;
  EXPECT_FALSE(context().canDirectPlayEmbeddedSubtitle(media(), part(), embedded, "http", "mkv", "*", "*"));
  EXPECT_FALSE(context().canDirectPlaySidecarSubtitle(media(), part(), sidecar, "http"));
}

// The choice prefers a target in the stream's own format, then ass, then whatever fits first. A
// star among the codecs counts as the stream's own format, so srt in mkv results.
TEST_F(SubtitleDecisionsTest, EmbeddedTargetPrefersTheFormatThenAss) {
  setSubtitles(kEmbeddedSrt);
  struct Case {
    Names containers;
    Names codecs;
    std::string expected;  // container/codec, "" for none
  };
  const std::vector<Case> cases = {
      // mov_text fits mp4 first; srt in mkv is the format itself and wins;
      // the later ass does not replace the format.
      {{"mp4", "mkv"}, {"mov_text", "srt", "ass"}, "mkv/srt"},
      {{"mp4", "mkv"}, {"mov_text", "ass"}, "mkv/ass"},
      {{"mp4"}, {"mov_text"}, "mp4/mov_text"},
      {{"mkv"}, {"*"}, "mkv/srt"},
      {{"mpegts"}, {"srt"}, ""},
  };
  for (const Case& c : cases) {
    // Replaces the whole target list, so each row is judged against a single target and the
    // fixture's own video target cannot interfere.
    profile->videoTranscodeTargets = {MakeTarget(MakeProfileEntry("http", c.containers, {"h264"}, {}, c.codecs))};
    const auto chosen = ChooseEmbeddedSubtitleTarget(context(), media(), part(), stream(2));
    // An empty result is turned into an empty string, so rows with and without a target go through
    // the same comparison.
    EXPECT_EQ(chosen ? chosen->protocol + ":" + chosen->container + "/" + chosen->subtitleCodec : "",
              c.expected.empty() ? "" : "http:" + c.expected);
  }

  // The forced target comes first when it takes the part.
  profile->videoTranscodeTargets = {MakeTarget(MakeProfileEntry("http", {"mkv"}, {"h264"}, {}, {"srt"}))};
  // On preference alone mkv with srt would win, since it keeps the format. The result mp4
  // therefore shows that the forced target is tried before the profile's targets.
  forcedTarget = MakeTarget(MakeProfileEntry("http", {"mp4"}, {"h264"}, {}, {"mov_text"}), "forced");
  auto chosen = ChooseEmbeddedSubtitleTarget(context(), media(), part(), stream(2));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->container, "mp4");
  // Just the protocol differs from the forced target above. Over hls it does not take the part,
  // and the choice falls back to the profile's mkv target.
  forcedTarget = MakeTarget(MakeProfileEntry("hls", {"mp4"}, {"h264"}, {}, {"mov_text"}), "forced");
  chosen = ChooseEmbeddedSubtitleTarget(context(), media(), part(), stream(2));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->container, "mkv");
}

TEST_F(SubtitleDecisionsTest, DeliveryTargetTakesTheFirstFitUnlessAssFollows) {
  setSubtitles(R"(<Stream id="3" streamType="3" index="2" codec="ass" selected="1"/>)");
  settings->advancedSubtitles = 1;
  // One entry offers srt before ass. The stream is ass, so the later ass replaces the earlier fit
  // instead of the first one being kept. The star protocol is filled in with the protocol asked
  // for, here hls.
  profile->subtitleTranscodeTargets = {MakeTarget(MakeProfileEntry("*", {"srt", "ass"}, {}, {}, {"srt", "ass"}))};
  auto chosen = ChooseSubtitleDeliveryTarget(context(), media(), part(), stream(2), "hls");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->protocol, "hls");
  EXPECT_EQ(chosen->container, "ass");
  EXPECT_EQ(chosen->subtitleCodec, "ass");

  // A codec the codec profile refuses for conversion is passed over.
  auto rule = std::make_shared<ProfileLimitation>();
  rule->scope = LimitationScope::kSubtitle;
  // NotMatch with the value ass rejects ass itself. The conversion to ass is then ruled out, and
  // srt, the other codec of the same entry, is chosen.
  rule->op = LimitationOperator::NotMatch;
  rule->property = "codec";
  rule->value = "ass";
  rule->hasValue = true;
  auto assProfile = std::make_shared<CodecProfile>();
  assProfile->limitations = {rule};
  profile->subtitleCodecProfiles["ass"] = assProfile;
  chosen = ChooseSubtitleDeliveryTarget(context(), media(), part(), stream(2), "http");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->container, "srt");
  EXPECT_EQ(chosen->subtitleCodec, "srt");

  profile->subtitleTranscodeTargets.clear();
  EXPECT_FALSE(ChooseSubtitleDeliveryTarget(context(), media(), part(), stream(2), "http"));
}

// Puts a whole decision into one string so that a single comparison covers all fields of interest.
// "1 @2 hls:mkv/webvtt via segments" reads as decision 1, location 2, the chosen target, then the
// id of the conversion target. Parts without a target are omitted.
std::string Describe(const MediaStreamDecisionInfo& d) {
  std::string text = std::to_string(d.decision) + " @" + std::to_string(d.location);
  if (d.target) text += " " + d.target->protocol + ":" + d.target->container + "/" + d.target->subtitleCodec;
  if (d.transcodeTarget) text += " via " + d.transcodeTarget->id;
  return text;
}

TEST_F(SubtitleDecisionsTest, DeliveryDecisionsFollowTheMode) {
  // The srt, ass and eia_608 streams land at positions 2, 3 and 4, which are the numbers in the
  // stream column of the table.
  setSubtitles(std::string(kEmbeddedSrt) + R"(<Stream id="4" streamType="3" index="3" codec="ass"/>)" +
               R"(<Stream id="5" streamType="3" index="4" codec="eia_608" embeddedInVideo="1"/>)");
  struct Case {
    std::string name;
    size_t stream;
    int32_t mode;
    char route;  // s sidecar, e embedded, g segmented
    std::string expected;  // "" when the route refuses
    bool subtitlesOnly = false;
    int32_t advanced = 0;
  };
  profile->videoTranscodeTargets = {
      MakeTarget(MakeProfileEntry("http", {"mkv"}, {"h264"}, {}, {"srt", "ass", "eia_608_embedded"}), "video")};
  // In the expected text a copy has decision 0 and a conversion 1. Location 1 is a separate file,
  // 2 is segments, and 0 is used for the embedded route and for a request for subtitles alone. The
  // srt stream becomes webvtt in segments because that target lists pgs and webvtt but not srt.
  const std::vector<Case> cases = {
      {"sidecar copy", 2, MediaSettings::kSubtitlesAuto, 's', "0 @1 http:srt/srt via sidecar"},
      {"sidecar for subtitles only", 2, MediaSettings::kSubtitlesSidecar, 's', "0 @0 http:srt/srt via sidecar",
       true},
      {"sidecar closed by mode", 2, MediaSettings::kSubtitlesEmbedded, 's', ""},
      {"sidecar converts ass", 3, MediaSettings::kSubtitlesAuto, 's', "1 @1 http:srt/srt via sidecar", false, 1},
      {"sidecar without fit", 3, MediaSettings::kSubtitlesAuto, 's', ""},
      {"embedded copy", 2, MediaSettings::kSubtitlesEmbedded, 'e', "0 @0 http:mkv/srt via old"},
      {"embedded in video", 4, MediaSettings::kSubtitlesAuto, 'e', "0 @0 http:mkv/eia_608_embedded via old"},
      {"embedded closed by mode", 2, MediaSettings::kSubtitlesSidecar, 'e', ""},
      {"embedded closed by burn", 2, MediaSettings::kSubtitlesBurn, 'e', ""},
      {"segments", 2, MediaSettings::kSubtitlesSegmented, 'g', "1 @2 hls:mkv/webvtt via segments"},
      {"segments closed by mode", 2, MediaSettings::kSubtitlesEmbedded, 'g', ""},
  };
  // Serves as a marker already present in the decision. The sidecar and segment routes replace it
  // with their own target, while the embedded rows still show "via old" because that route leaves
  // the field alone.
  const auto old = MakeTarget(MakeProfileEntry("http", {}), "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings->subtitles = c.mode;
    settings->advancedSubtitles = c.advanced;
    options.subtitlesOnly = c.subtitlesOnly;
    MediaStreamDecisionInfo decision(stream(c.stream));
    // 7 and 9 occur in none of the successful results. If a route refuses, they must still be
    // there, which shows that a refusal leaves the decision untouched.
    decision.decision = 7;
    decision.location = 9;
    decision.transcodeTarget = old;
    // Exactly one of the three routes runs for each row, picked by its letter. Starting at false
    // makes a row with an unknown letter fail when it expects a result.
    bool filled = false;
    if (c.route == 's') filled = context().decideSidecarSubtitle(media(), part(), decision);
    if (c.route == 'e') filled = context().decideEmbeddedSubtitle(media(), part(), decision);
    if (c.route == 'g') filled = context().decideSegmentedSubtitle(media(), part(), decision, "hls");
    // The return value and the contents have to agree: true goes with a filled decision, false
    // with the untouched "7 @9 via old".
    EXPECT_EQ(filled, !c.expected.empty());
    EXPECT_EQ(Describe(decision), c.expected.empty() ? "7 @9 via old" : c.expected);
  }
}

}  // namespace
