/*
 * Checks which profile and settings rules refuse a stream, and with which reason code. A test
 * parses a small XML item, files rules in the client profile or the settings list, and passes both
 * through a freshly built MediaDecisionContext to the check functions. Code 0 means that nothing
 * was refused; the other codes tell which rule or check answered. Later tests compare two ways of
 * doing the same work, with and without shared part results or kept attribute reads, and expect
 * equal results and equal log lines.
 */
#include "media_decisions/StreamLimitationChecks.h"

#include <functional>
#include <locale>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/AttributeReads.h"
#include "client_profiles/ClientProfile.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/MediaDecisionContext.h"
#include "server_client/AttributeHelpers.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/LimitationRules.h"
#include "support/LogCapture.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

namespace {

using Op = LimitationOperator;


// Wraps a single rule in a new profile of the requested type, so the same helper serves container,
// codec and protocol profiles. Assigning the list replaces whatever limitations a new profile
// starts with.
template <typename Profile>
std::shared_ptr<const Profile> With(ProfileLimitationHandle rule) {
  auto profile = std::make_shared<Profile>();
  profile->limitations = {std::move(rule)};
  return profile;
}

// A movie with one media version of one part: video, audio and an embedded
// subtitle stream.
constexpr const char* kMovie =
    R"(<Video title="Movie" type="movie"><Media container="mkv"><Part container="mkv">)"
    R"(<Stream streamType="1" codec="h264" profile="high" width="1920" height="1080" frameRate="23.976"/>)"
    R"(<Stream streamType="2" codec="aac" channels="6"/>)"
    R"(<Stream streamType="3" index="3" codec="srt" format="srt"/>)"
    R"(</Part></Media></Video>)";

// Holds the inputs of a check as plain fields. context() reads them anew on every call, so a test
// can change the profile, settings, options or title between two checks and the next check sees
// the change.
class StreamLimitationChecksTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install(); }

  // Points media_ and part_ at the first media version and its first part. The XML therefore needs
  // at least one Media with one Part, because front() on an empty list is undefined; a part
  // without streams is fine as long as stream() isn't called.
  void useItem(ItemType type, const std::string& xml) {
    item_ = MakeTestItem(type, xml);
    media_ = item_->media().front();
    part_ = media_->parts().front();
  }
  std::shared_ptr<TarnStream> stream(size_t index) const { return part_->streams().at(index); }

  MediaDecisionContext context() const {
    return MediaDecisionContext{.sourceContainer = source_,
                                .item = item_,
                                .clientProfile = profile_,
                                .settings = settings_,
                                .settingsLimitations = settingsLimitations_,
                                .options = options_,
                                .protocol = "http",
                                .context = 1,
                                .title = title_,
                                .forcedTarget = nullptr};
  }
  // The container name passed on is "mkv" whatever the item's XML says. A test whose item has
  // another container, or none, must file its container rule under "mkv" or "*" for this helper to
  // reach it.
  DecisionReason check(size_t streamIndex, uint32_t scopeMask = LimitationScope::kAll, bool directPlay = true,
                       std::shared_ptr<const CodecProfile> extra = nullptr) const {
    return CheckStreamLimitations(context(), scopeMask, directPlay, media_, part_, stream(streamIndex), "mkv",
                                  std::move(extra));
  }

  MediaDecisionOptions options_;
  std::shared_ptr<ClientProfile> profile_ = std::make_shared<ClientProfile>();
  std::shared_ptr<MediaSettings> settings_ = std::make_shared<MediaSettings>();
  ProfileLimitationList settingsLimitations_;
  std::shared_ptr<TarnContainer> source_;
  std::string title_ = "Movie";
  std::shared_ptr<TarnItem> item_;
  std::shared_ptr<TarnMedia> media_;
  std::shared_ptr<TarnPart> part_;
};

// Where a case's rule is filed.
enum class Place { VideoContainer, VideoCodec, AudioCodec, SubtitleCodec, ExtraCodec, Protocol, Settings };

// Each case files one rule in one place and judges one stream of kMovie, so a non-zero code can
// come only from that rule or from a check that needs no rule.
TEST_F(StreamLimitationChecksTest, RulesByPlaceScopeOperatorAndValueKind) {
  constexpr uint32_t kVideo = LimitationScope::kVideo;
  constexpr uint32_t kAudio = LimitationScope::kAudio;
  constexpr uint32_t kSubtitle = LimitationScope::kSubtitle;
  constexpr uint32_t kAll = LimitationScope::kAll;
  struct Case {
    const char* name;
    Place place;
    std::shared_ptr<ProfileLimitation> rule;
    size_t stream;  // 0 video, 1 audio, 2 subtitle
    uint32_t scopeMask;
    bool directPlay;
    // 0 when the stream passes, 3000 for a refusal by a rule without a code of its own, or the
    // rule's own code.
    int32_t code;
  };
  // Sets one of the two flags on the rule itself and hands the same rule back: true limits it to
  // conversions, false to direct play.
  const auto onlyFor = [](std::shared_ptr<ProfileLimitation> rule, bool transcodes) {
    (transcodes ? rule->onlyTranscodes : rule->onlyDirectPlay) = true;
    return rule;
  };
  const auto coded = [](std::shared_ptr<ProfileLimitation> rule, int32_t code) {
    rule->code = code;
    return rule;
  };
  // The limits are chosen around the values in kMovie. Height 1080 is above 720 but within 2160,
  // frame rate 23.976 is below 25, and 6 channels are above 2. For a rule to count, its scope must
  // be in the mask and also fit the judged stream: the channel rule refuses the audio stream under
  // kAll, but gives 0 under kVideo, and 0 again when stream 0, the video, is judged.
  const Case cases[] = {
      {"integer above an upper bound", Place::VideoContainer, MakeRule(kVideo, Op::UpperBound, "height", "720"), 0, kAll,
       true, 3000},
      {"integer within an upper bound", Place::VideoContainer, MakeRule(kVideo, Op::UpperBound, "height", "2160"), 0, kAll,
       true, 0},
      {"decimal below a lower bound", Place::VideoCodec, MakeRule(kVideo, Op::LowerBound, "frameRate", "25"), 0, kAll, true,
       3000},
      {"text that does not match", Place::VideoCodec, MakeRule(kVideo, Op::Match, "profile", "main"), 0, kAll, true, 3000},
      {"text that matches", Place::VideoCodec, MakeRule(kVideo, Op::Match, "profile", "high"), 0, kAll, true, 0},
      {"text a not-match forbids", Place::SubtitleCodec, MakeRule(kSubtitle, Op::NotMatch, "format", "srt"), 2, kAll, true,
       3000},
      {"audio rule of the video-audio codec", Place::AudioCodec, MakeRule(kAudio, Op::UpperBound, "channels", "2"), 1, kAll,
       true, 3000},
      {"audio rule outside the scope mask", Place::AudioCodec, MakeRule(kAudio, Op::UpperBound, "channels", "2"), 1, kVideo,
       true, 0},
      {"audio rule while the video stream is judged", Place::VideoContainer,
       MakeRule(kAudio, Op::UpperBound, "channels", "2"), 0, kAll, true, 0},
      {"subtitle never judged by the video container", Place::VideoContainer,
       MakeRule(kSubtitle, Op::NotMatch, "format", "srt"), 2, kAll, true, 0},
      {"extra codec profile", Place::ExtraCodec, MakeRule(kVideo, Op::UpperBound, "width", "1280"), 0, kAll, false, 3000},
      {"protocol profile", Place::Protocol, MakeRule(kAudio, Op::UpperBound, "channels", "2"), 1, kAll, true, 3000},
      {"settings limitation with its own code", Place::Settings,
       coded(MakeRule(kVideo, Op::UpperBound, "width", "1280"), 3001), 0, kAll, true, 3001},
      {"conversion-only rule in a direct-play check", Place::VideoContainer,
       onlyFor(MakeRule(kVideo, Op::UpperBound, "height", "720"), true), 0, kAll, true, 0},
      {"direct-play-only rule in a direct-play check", Place::VideoContainer,
       onlyFor(MakeRule(kVideo, Op::UpperBound, "height", "720"), false), 0, kAll, true, 3000},
      {"direct-play-only rule in a copy check", Place::VideoContainer,
       onlyFor(MakeRule(kVideo, Op::UpperBound, "height", "720"), false), 0, kAll, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useItem(ItemType::Movie, kMovie);
    // A new profile and an emptied settings list keep the rule of the previous case from refusing
    // this one.
    profile_ = std::make_shared<ClientProfile>();
    settingsLimitations_.clear();
    std::shared_ptr<const CodecProfile> extra;
    switch (c.place) {
      case Place::VideoContainer:
        // Container profiles are looked up by the container name that check() passes, codec
        // profiles by the codec of the stream, so the keys here have to agree with "mkv" and with
        // the codecs in kMovie.
        profile_->videoContainerProfiles = {{"mkv", With<ContainerProfile>(c.rule)}};
        break;
      case Place::VideoCodec:
        profile_->videoCodecProfiles = {{"h264", With<CodecProfile>(c.rule)}};
        break;
      case Place::AudioCodec:
        // The "*" key applies to every codec, which is how this rule reaches the "aac" stream.
        profile_->videoAudioCodecProfiles = {{"*", With<CodecProfile>(c.rule)}};
        break;
      case Place::SubtitleCodec:
        profile_->subtitleCodecProfiles = {{"srt", With<CodecProfile>(c.rule)}};
        break;
      case Place::ExtraCodec:
        // The extra profile isn't part of the client profile; it goes to the check as an argument
        // and stays null in the other cases.
        extra = With<CodecProfile>(c.rule);
        break;
      case Place::Protocol:
        profile_->protocolProfiles = {{"*", With<ProtocolProfile>(c.rule)}};
        break;
      case Place::Settings:
        settingsLimitations_ = {c.rule};
        break;
    }
    const DecisionReason reason = check(c.stream, c.scopeMask, c.directPlay, extra);
    EXPECT_EQ(reason.code, c.code);
    // A refusal must carry a text and a pass must not, so callers can rely on the two fields
    // agreeing.
    EXPECT_EQ(reason.text != nullptr, c.code != 0);
  }
}

// The container rule would refuse this stream too, since width 1 is above 0, but the missing codec
// must be reported first. The distinct codes show which of the two answered: 2003 for the codec,
// 3001 for the rule.
TEST_F(StreamLimitationChecksTest, StreamWithoutCodecIsUnplayableBeforeAnyProfile) {
  useItem(ItemType::Movie,
          R"(<Video title="Movie" type="movie"><Media><Part container="mkv"><Stream streamType="1" width="1"/>)"
          R"(</Part></Media></Video>)");
  auto refuseAll = MakeRule(LimitationScope::kVideo, Op::UpperBound, "width", "0");
  refuseAll->code = 3001;
  profile_->videoContainerProfiles = {{"*", With<ContainerProfile>(refuseAll)}};

  LogCapture log;
  EXPECT_EQ(check(0).code, 2003);
  EXPECT_EQ(log.count("MDE: Movie: codec is unavailable for analysis"), 1u);
  // The container rule alone does refuse the stream.
  EXPECT_EQ(EvaluateStreamLimitations(context(), LimitationScope::kAll, true, media_, part_, stream(0), "mkv").code,
            3001);

  // Quiet takes away the log line but leaves the result alone. The second capture is opened after
  // the first check, so the line that check wrote isn't counted here.
  options_.quiet = true;
  LogCapture quiet;
  EXPECT_EQ(check(0).code, 2003);
  EXPECT_EQ(quiet.count("codec is unavailable"), 0u);
}

// The check is skipped when the item is HLS, comes from a source container of a provider other
// than the library, and has no genuine analysis. With a provider other than the library, a missing
// attribute and "0" both count as no analysis. The rule would refuse height 1080 against 720, so
// code 0 proves the skip and 3000 proves that the rules ran.
TEST_F(StreamLimitationChecksTest, UnanalysedHlsFromAnotherProviderIsNotChecked) {
  const std::string hls = R"(<Media protocol="hls" container="mpegts"><Part container="mpegts">)"
                          R"(<Stream streamType="1" codec="h264" height="1080"/></Part></Media>)";
  profile_->videoContainerProfiles = {
      {"*", With<ContainerProfile>(MakeRule(LimitationScope::kVideo, Op::UpperBound, "height", "720"))}};
  struct Case {
    const char* name;
    const char* provider;  // nullptr: no source container
    const char* analysis;  // nullptr: no attribute
    int32_t code;
  };
  const Case cases[] = {
      {"other provider without analysis", "com.example.channel", nullptr, 0},
      {"other provider with analysis 0", "com.example.channel", "0", 0},
      {"other provider with genuine analysis", "com.example.channel", "1", 3000},
      {"library provider", "com.tarnapp.plugins.library", nullptr, 3000},
      {"no source container", nullptr, nullptr, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null analysis leaves the attribute out of the XML, which is a different input from the
    // value "0".
    const std::string analysis = c.analysis ? std::string(" genuineMediaAnalysis=\"") + c.analysis + "\"" : "";
    useItem(ItemType::Movie, "<Video title=\"Live\" type=\"movie\"" + analysis + ">" + hls + "</Video>");
    // Assigned on every pass, also to null, so the provider of the previous case doesn't stay
    // behind for the case without a source container.
    source_ =
        c.provider ? MakeTestContainer(std::string("<MediaContainer identifier=\"") + c.provider + "\"/>") : nullptr;
    EXPECT_EQ(check(0).code, c.code);
  }
}

// Files a refusing rule in the profiles of all three kinds, with a limit of 1 that the items
// exceed, so the code shows whether the right map was consulted.
TEST_F(StreamLimitationChecksTest, ContainerProfilesFollowTheItemKind) {
  const auto refuse = [](uint32_t scope, const char* property) {
    return With<ContainerProfile>(MakeRule(scope, Op::UpperBound, property, "1"));
  };
  profile_->videoContainerProfiles = {{"*", refuse(LimitationScope::kAudio, "channels")}};
  profile_->musicContainerProfiles = {{"mp3", refuse(LimitationScope::kAudio, "channels")}};
  profile_->photoContainerProfiles = {{"jpeg", refuse(LimitationScope::kMedia, "width")}};

  useItem(ItemType::Track, R"(<Track title="Song"><Media container="mp3"><Part container="mp3">)"
                           R"(<Stream streamType="2" codec="mp3" channels="2"/></Part></Media></Track>)");
  EXPECT_EQ(CheckStreamLimitations(context(), LimitationScope::kAll, true, media_, part_, stream(0), "mp3").code, 3000);
  // "flac" has no music profile, so nothing refuses. The video map holds a "*" rule that would
  // refuse 2 channels, so 0 also shows that a track isn't judged by video profiles.
  EXPECT_EQ(CheckStreamLimitations(context(), LimitationScope::kAll, true, media_, part_, stream(0), "flac").code, 0);

  // A photo has no streams: only the container is judged, against the media.
  useItem(ItemType::Photo, R"(<Photo title="Pic"><Media container="jpeg" width="4000"><Part container="jpeg"/>)"
                           R"(</Media></Photo>)");
  // With a null stream the rule reads its value from the media: width 4000 is above 1.
  EXPECT_EQ(EvaluateStreamLimitations(context(), LimitationScope::kAll, true, media_, part_, nullptr, "jpeg").code,
            3000);
  // An empty container name doesn't find the "jpeg" profile, so the same photo passes.
  EXPECT_EQ(EvaluateStreamLimitations(context(), LimitationScope::kAll, true, media_, part_, nullptr, "").code, 0);
}

// The audio rule has code 3001 and the subtitle rule keeps 3000, so the code tells which stream
// ended the walk. Both streams are refusable; swapping them in the list swaps the result.
TEST_F(StreamLimitationChecksTest, StreamListStopsAtTheFirstRefusal) {
  useItem(ItemType::Movie, kMovie);
  auto audioRule = MakeRule(LimitationScope::kAudio, Op::UpperBound, "channels", "2");
  audioRule->code = 3001;
  profile_->videoAudioCodecProfiles = {{"aac", With<CodecProfile>(audioRule)}};
  profile_->subtitleCodecProfiles = {
      {"srt", With<CodecProfile>(MakeRule(LimitationScope::kSubtitle, Op::NotMatch, "format", "srt"))}};

  const auto listCode = [&](std::vector<std::shared_ptr<TarnStream>> streams) {
    return EvaluateStreamListLimitations(context(), media_, part_, streams, "mkv").code;
  };
  EXPECT_EQ(listCode({stream(0), stream(1), stream(2)}), 3001);
  EXPECT_EQ(listCode({stream(0), stream(2), stream(1)}), 3000);
  EXPECT_EQ(listCode({stream(0)}), 0);
  // An empty list has nothing to refuse and passes.
  EXPECT_EQ(listCode({}), 0);
  // The bare TarnStream has no codec. It stands before the audio stream, so its 2003 comes back
  // and the 3001 of the audio rule is never reached.
  EXPECT_EQ(listCode({stream(0), std::make_shared<TarnStream>(), stream(1)}), 2003);
}

// A movie whose part holds a video stream (no bit depth), two audio streams
// (the second unselected, six channels) and a subtitle stream.
constexpr const char* kMovieForPartChecks =
    R"(<Video title="Movie" type="movie"><Media container="mkv"><Part container="mkv" size="4294967296">)"
    R"(<Stream streamType="1" codec="h264" width="1920" height="1080" selected="1"/>)"
    R"(<Stream streamType="2" codec="aac" channels="2" selected="1"/>)"
    R"(<Stream streamType="2" codec="dca" channels="6"/>)"
    R"(<Stream streamType="3" codec="srt" format="srt"/>)"
    R"(</Part></Media></Video>)";

// The level and message of every line of `text`, without the stamps.
std::vector<std::string> PartCheckMessages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The first level found in this order decides where the message starts, and the break keeps it
    // to one message per line. Lines without any of the four levels are dropped.
    for (const char* level : {"DEBUG - ", "ERROR - ", "WARN - ", "INFO - "}) {
      if (const size_t at = line.find(level); at != std::string::npos) {
        messages.push_back(line.substr(at));
        break;
      }
    }
  }
  return messages;
}

// A passing check has no text, so a null text becomes an empty string and can be compared like any
// other result.
std::string PartCheckReasonText(const DecisionReason& reason) {
  return reason.text ? reason.text->translate(std::locale()) : "";
}

// Runs the same series of checks twice per case, first with a null SharedPartChecks and then with
// one object passed to all of them. Results and log messages must be identical, so sharing may
// save work but may not change a code, a text, or the number and order of messages.
TEST_F(StreamLimitationChecksTest, ChecksSharingAPartGiveWhatSeparateChecksGive) {
  constexpr uint32_t kPart = LimitationScope::kPart;
  constexpr uint32_t kVideo = LimitationScope::kVideo;
  constexpr uint32_t kAudio = LimitationScope::kAudio;
  constexpr uint32_t kMedia = LimitationScope::kMedia;
  // Builds a rule with its limit value prepared, then lets `adjust` set flags such as isRequired
  // or allStreams. This has to happen before the rule is returned as a ProfileLimitationHandle.
  const auto rule = [](uint32_t scope, Op op, const char* property, const char* value,
                       const std::function<void(ProfileLimitation&)>& adjust = {}) {
    auto made = MakeRule(scope, op, property, value);
    PrepareLimitValue(*made);
    if (adjust) adjust(*made);
    return ProfileLimitationHandle(made);
  };
  const auto container = [](ProfileLimitationList rules) {
    auto profile = std::make_shared<ContainerProfile>();
    profile->limitations = std::move(rules);
    return std::shared_ptr<const ContainerProfile>(profile);
  };
  const auto codec = [](ProfileLimitationList rules) {
    auto profile = std::make_shared<CodecProfile>();
    profile->limitations = std::move(rules);
    return std::shared_ptr<const CodecProfile>(profile);
  };
  const auto protocol = [](ProfileLimitationList rules) {
    auto profile = std::make_shared<ProtocolProfile>();
    profile->limitations = std::move(rules);
    return std::shared_ptr<const ProtocolProfile>(profile);
  };
  struct Case {
    const char* name;
    ProfileLimitationList container;  // filed under "mkv"
    ProfileLimitationList protocol;   // filed under "*"
    ProfileLimitationList videoCodec;
    ProfileLimitationList audioCodec;
    ProfileLimitationList settings;
  };
  // The part size is 4294967296 bytes, so limits of 1099511627776 and above let it through, while
  // 1000 and 10 refuse it. That puts the deciding rule sometimes at the part and sometimes at a
  // stream: in the first case the part rules pass, then width 1920 fails against 1280 and the
  // "dca" stream's 6 channels fail against 2. Its container "mkv" is no number, which is what the
  // bounds on `container` run into, and the video stream has no bitDepth for the required rule.
  const Case cases[] = {
      {"part rules clear, stream rules refuse",
       {rule(kPart, Op::UpperBound, "size", "1099511627776"), rule(kPart, Op::NotMatch, "container", "mov"),
        rule(kAudio, Op::UpperBound, "channels", "2")},
       {rule(kPart, Op::UpperBound, "size", "2199023255552"), rule(kMedia, Op::NotMatch, "container", "avi")},
       {rule(kVideo, Op::UpperBound, "height", "2160"), rule(kVideo, Op::UpperBound, "width", "1280")},
       {rule(kAudio, Op::UpperBound, "channels", "6")},
       {}},
      {"a part rule refuses",
       {rule(kVideo, Op::UpperBound, "height", "2160"), rule(kPart, Op::UpperBound, "size", "1000")},
       {rule(kPart, Op::UpperBound, "size", "10")},
       {},
       {},
       {}},
      {"texts against bounds write an ERROR every time",
       {rule(kPart, Op::UpperBound, "container", "10"), rule(kAudio, Op::UpperBound, "channels", "2")},
       {rule(kMedia, Op::UpperBound, "container", "5")},
       {},
       {},
       {rule(kPart, Op::LowerBound, "container", "1")}},
      {"a missing required value ends a walk before a part rule",
       {rule(kVideo, Op::Match, "bitDepth", "8", [](auto& r) { r.isRequired = true; }),
        rule(kPart, Op::UpperBound, "size", "1000")},
       {rule(kPart, Op::UpperBound, "size", "1099511627776")},
       {},
       {},
       {}},
      {"rules over every stream and synthetic values",
       {rule(kAudio, Op::UpperBound, "channels", "2", [](auto& r) { r.allStreams = true; }),
        rule(LimitationScope::kSynthetic, Op::UpperBound, "videoStreamCount", "1")},
       {},
       {rule(kVideo, Op::UpperBound, "height", "720", [](auto& r) { r.allStreams = true; })},
       {},
       {rule(kPart, Op::UpperBound, "size", "1099511627776")}},
      {"rules for one kind of decision only",
       {rule(kVideo, Op::UpperBound, "height", "720", [](auto& r) { r.onlyTranscodes = true; })},
       {rule(kPart, Op::UpperBound, "size", "1000", [](auto& r) { r.onlyDirectPlay = true; })},
       {},
       {rule(kAudio, Op::UpperBound, "channels", "1", [](auto& r) { r.onlyDirectPlay = true; })},
       {rule(kMedia, Op::NotMatch, "container", "mkv", [](auto& r) { r.onlyTranscodes = true; })}},
      {"no rules", {}, {}, {}, {}, {}},
  };
  // The checks of one part, in the order a direct-play check makes them,
  // then a copy check with another scope mask and one of another container.
  const auto checkPart = [&](SharedPartChecks* shared) {
    std::vector<std::string> results;
    // Keeps the text beside the code, since two different rules can refuse with the same code.
    const auto keep = [&](const DecisionReason& reason) {
      results.push_back(std::to_string(reason.code) + " " + PartCheckReasonText(reason));
    };
    const MediaDecisionContext decision = context();
    // Without a stream, this judges the part before any of its streams.
    keep(EvaluateStreamLimitations(decision, LimitationScope::kAll, true, media_, part_, nullptr, "mkv", nullptr,
                                   shared));
    keep(EvaluateStreamListLimitations(decision, media_, part_, {stream(0)}, "mkv", shared));
    keep(EvaluateStreamListLimitations(decision, media_, part_, {stream(1), stream(2)}, "mkv", shared));
    keep(EvaluateStreamListLimitations(decision, media_, part_, {stream(2)}, "mkv", shared));
    keep(CheckStreamLimitations(decision, LimitationScope::kAll, true, media_, part_, stream(3), "mkv", nullptr,
                                shared));
    // Not a direct-play check, and with a narrower mask. Rules marked for one kind of decision
    // apply differently here, so a result from the earlier direct-play checks can't simply stand
    // in for this one.
    keep(CheckStreamLimitations(decision, kPart | kAudio, false, media_, part_, stream(1), "mkv", nullptr, shared));
    // No container profile is filed under "mp4", so the "mkv" rules must not carry over to this
    // check. The next one goes back to "mkv", where they must count again.
    keep(EvaluateStreamListLimitations(decision, media_, part_, {stream(0), stream(1)}, "mp4", shared));
    keep(EvaluateStreamListLimitations(decision, media_, part_, {stream(1)}, "mkv", shared));
    return results;
  };
  useItem(ItemType::Movie, kMovieForPartChecks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profile_ = std::make_shared<ClientProfile>();
    profile_->videoContainerProfiles = {{"mkv", container(c.container)}};
    profile_->protocolProfiles = {{"*", protocol(c.protocol)}};
    profile_->videoCodecProfiles = {{"h264", codec(c.videoCodec)}};
    profile_->videoAudioCodecProfiles = {{"*", codec(c.audioCodec)}};
    settingsLimitations_ = c.settings;
    // This flag changes only the title, not options_.quiet. Both runs of a pair use the same
    // title, so their messages stay comparable.
    for (const bool quiet : {false, true}) {
      title_ = quiet ? "" : "Movie";
      const LogCapture separateLog;
      const std::vector<std::string> separate = checkPart(nullptr);
      // Taken before the shared run starts, so these lines hold the messages of the separate
      // checks alone.
      const std::vector<std::string> separateLines = PartCheckMessages(separateLog.text());
      const LogCapture sharedLog;
      // New for every case and title, because the profiles change between cases and results for
      // old rules would be wrong for the new ones.
      SharedPartChecks shared;
      EXPECT_EQ(checkPart(&shared), separate);
      EXPECT_EQ(PartCheckMessages(sharedLog.text()), separateLines);
    }
  }
}

// Values read through the reads a decision keeps are those read directly,
// and a value that is not a number is logged at every read alike.
TEST_F(StreamLimitationChecksTest, KeptReadsGiveWhatDirectReadsGive) {
  // Numbers, an empty and a missing value, and texts that are not 32-bit
  // integers.
  const char* const levels[] = {"41", "", nullptr, "x7", "99999999999", "-3", "4.1"};
  for (const char* level : levels) {
    SCOPED_TRACE(level ? std::string("level \"") + level + "\"" : std::string("no level"));
    std::string video = R"(<Stream streamType="1" codec="hevc" width="1280")";
    if (level) video += std::string(" level=\"") + level + "\"";
    video += "/>";
    useItem(ItemType::Movie, std::string(R"(<Video title="Movie" type="movie"><Media><Part container="mkv">)") +
                                 video + "</Part></Media></Video>");
    const TarnStream& videoStream = *stream(0);
    // The slot is looked up by attribute name and passed together with that name in the reads
    // below, so the two must belong to the same attribute.
    const uint8_t levelSlot = AttributeReadSlotOf("level");
    const uint8_t widthSlot = AttributeReadSlotOf("width");

    MediaDecisionContext direct = context();
    const LogCapture directLog;
    const int32_t directLevel = direct.streamNumberOr(videoStream, levelSlot, "level", -1);
    const int32_t directWidth = direct.streamNumberOr(videoStream, widthSlot, "width", -1);
    const std::string_view directCodec = direct.streamCodec(videoStream);
    // -1 is the fallback, and no level in the list is "-1", so getting it back for a non-empty
    // text means that the text was rejected. "x7", "4.1" and "99999999999", which is above
    // 2147483647, are rejected and logged once; "-3" is a valid number; an empty or missing level
    // gives -1 without a log line.
    const bool notNumber = level && *level && directLevel == -1;
    const std::size_t directInvalid = directLog.count("get - invalid level value");
    EXPECT_EQ(directInvalid, notNumber ? 1u : 0u);

    MediaDecisionContext kept = context();
    // The context gets only the address of this object, so it has to live until the last read. It
    // is new for each item, which keeps the values of one stream from being returned for another.
    AttributeReads reads;
    kept.attributeReads = &reads;
    // The first round reads with nothing kept yet, the second meets the kept values. Each round
    // has its own capture, so a rejected level must be logged again in the second round and not
    // just once in total.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first read" : "kept read");
      const LogCapture keptLog;
      EXPECT_EQ(kept.streamNumberOr(videoStream, levelSlot, "level", -1), directLevel);
      EXPECT_EQ(kept.streamNumberOr(videoStream, widthSlot, "width", -1), directWidth);
      EXPECT_EQ(kept.streamCodec(videoStream), directCodec);
      EXPECT_EQ(keptLog.count("get - invalid level value"), directInvalid);
    }
    EXPECT_EQ(directWidth, 1280);
    EXPECT_EQ(directCodec, "hevc");
  }
}

// The ids are joined in the order returned, so one string checks both which streams remain and
// that they keep the part's order.
TEST_F(StreamLimitationChecksTest, ExcludedSubtitlesAreLeftOut) {
  useItem(ItemType::Movie,
          R"(<Video title="Movie" type="movie"><Media><Part container="mkv">)"
          R"(<Stream id="1" streamType="1" codec="h264"/><Stream id="2" streamType="3" codec="srt"/>)"
          R"(<Stream id="3" streamType="2" codec="aac"/><Stream id="4" streamType="2" codec="ac3" selected="1"/>)"
          R"(<Stream id="5" streamType="3" codec="ass" selected="1"/></Part></Media></Video>)");
  const auto ids = [&](bool selectedOnly) {
    std::string out;
    for (const auto& s : StreamsWithoutExcludedSubtitles(context(), *part_, selectedOnly)) {
      out += GetAttribute(s, "id");
    }
    return out;
  };
  EXPECT_EQ(ids(false), "12345");
  // Selecting drops the unselected subtitle 2 and audio 3, but video 1 stays although it isn't
  // marked as selected.
  EXPECT_EQ(ids(true), "145");
  settings_->subtitles = MediaSettings::kSubtitlesNone;
  // With subtitles set to none, 2 and 5 go, even though 5 is selected.
  EXPECT_EQ(ids(false), "134");
  EXPECT_EQ(ids(true), "14");
  settings_ = nullptr;
  // Without media settings there is nothing to exclude by, so all five streams come back.
  EXPECT_EQ(ids(false), "12345");
}

}  // namespace
