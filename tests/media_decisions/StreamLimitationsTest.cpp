/*
 * Checks how profile limitations are found and how they change a stream value. Rules are first
 * picked out of the client's codec, container, target, protocol and extra lists by stream kind,
 * property and operator; the picked rules then move an integer in list order. One test sets rules
 * gathered in advance against the same rules read from the profile records and expects identical
 * answers. Scopes refer to profiles and lists built inside each test, so those locals have to
 * outlive the calls made through the scope. The last test turns to channel masks and the layouts
 * made from them.
 */
#include "media_decisions/StreamLimitations.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/TranscodeTargetProfile.h"
#include "media_decisions/ChannelLayout.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/LimitationRules.h"
#include "support/LogCapture.h"
#include "support/TestObjects.h"

namespace {

// Video rules unless told otherwise.
ProfileLimitationHandle Rule(LimitationOperator op, std::string property, std::string value,
                             std::vector<std::string> list = {}, uint32_t scope = LimitationScope::kVideo) {
  return MakeRule(scope, op, std::move(property), std::move(value), std::move(list));
}

// Runs one clamp, where Clamped runs two. The tests that count log lines need this, since a second
// pass over a bad rule could log its message again and spoil the expected count of one.
int32_t ClampedOnce(const ProfileLimitationList& rules, int32_t value, bool clamp) {
  ClampToLimitations(rules, value, clamp, true, true);
  return value;
}

// The clamped value; the same rules with their limits parsed where they were
// made (as the profile reader makes them) must clamp alike.
int32_t Clamped(const ProfileLimitationList& rules, int32_t value, bool clamp) {
  // PrepareLimitValue changes the record it is given, so it works on copies. The rules passed in
  // stay as they came, which keeps the second clamp below an independent check of them.
  ProfileLimitationList prepared;
  for (const auto& rule : rules) {
    auto copy = std::make_shared<ProfileLimitation>(*rule);
    PrepareLimitValue(*copy);
    prepared.push_back(std::move(copy));
  }
  // ClampToLimitations writes its result back through the argument. Each run therefore needs its
  // own starting value; a shared variable would feed the first result into the second run and hide
  // a difference.
  int32_t preparedValue = value;
  ClampToLimitations(prepared, preparedValue, clamp, true, true);
  ClampToLimitations(rules, value, clamp, true, true);
  // An EXPECT reports a mismatch and lets the function go on to return its value. An ASSERT would
  // not compile here, because it leaves the enclosing function with a plain return.
  EXPECT_EQ(preparedValue, value);
  return value;
}

// Takes the list by value and moves it in, so a braced list of rules can be written straight into
// a codec map entry.
std::shared_ptr<const CodecProfile> Profile(ProfileLimitationList rules) {
  auto profile = std::make_shared<CodecProfile>();
  profile->limitations = std::move(rules);
  return profile;
}

}  // namespace

TEST(ClampToLimitationsTest, BoundsAndLists) {
  // The last argument decides whether the incoming value counts. With false the first bound simply
  // supplies the result, so 1280 becomes 1920; with true the bound works as a limit, so 1280 stays
  // and 3840 comes down to 1920.
  const ProfileLimitationList upper = {Rule(LimitationOperator::UpperBound, "width", "1920")};
  EXPECT_EQ(Clamped(upper, 1280, false), 1920);
  EXPECT_EQ(Clamped(upper, 1280, true), 1280);
  EXPECT_EQ(Clamped(upper, 3840, true), 1920);

  const ProfileLimitationList lower = {Rule(LimitationOperator::LowerBound, "width", "640")};
  EXPECT_EQ(Clamped(lower, 320, true), 640);
  EXPECT_EQ(Clamped(lower, 1280, true), 1280);

  // The list is deliberately unsorted. 200 goes up to 320 although 192 is nearer, 400 lies above
  // all entries and comes down to the largest, and 100 goes up to 128. With false the 200 is
  // disregarded and the largest entry, 320, results.
  const ProfileLimitationList match = {Rule(LimitationOperator::Match, "bitrate", "", {"128", "320", "192"})};
  EXPECT_EQ(Clamped(match, 200, true), 320);
  EXPECT_EQ(Clamped(match, 400, true), 320);
  EXPECT_EQ(Clamped(match, 100, true), 128);
  EXPECT_EQ(Clamped(match, 200, false), 320);
  EXPECT_EQ(Clamped({Rule(LimitationOperator::Match, "bitrate", "96")}, 200, true), 96);

  // After the Match stored a value, the UpperBound only lowers.
  const ProfileLimitationList matchThenUpper = {Rule(LimitationOperator::Match, "bitrate", "", {"320", "128"}),
                                                Rule(LimitationOperator::UpperBound, "bitrate", "400")};
  // The 100 is disregarded and the Match stores 320. If the UpperBound also supplied its limit
  // outright, the result would be 400; it has a stored value to compare with by then, and 320 is
  // already below 400.
  EXPECT_EQ(Clamped(matchThenUpper, 100, false), 320);

  // An UpperBound with a list uses the first entry as written.
  EXPECT_EQ(Clamped({Rule(LimitationOperator::UpperBound, "width", "", {"1280", "640"})}, 3840, true), 1280);
  // NotMatch offers no number to move to, so the value stays at 3840 even with false, where a
  // bound would have replaced it.
  EXPECT_EQ(Clamped({Rule(LimitationOperator::NotMatch, "width", "5")}, 3840, false), 3840);

  // Limits beyond 32 bits saturate rather than fail.
  EXPECT_EQ(Clamped({Rule(LimitationOperator::UpperBound, "bitrate", "3000000000")}, 5, false), 2147483647);
  // The minimum is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int, and
  // the minus sign is applied only after the literal has been given its type.
  EXPECT_EQ(Clamped({Rule(LimitationOperator::LowerBound, "bitrate", "-99999999999999999999")}, 5, false),
            -2147483647 - 1);
  // The first entry saturates to 2147483647 and still takes part in the choice: 128 is below 200,
  // so the saturated entry is the one that reaches it.
  EXPECT_EQ(Clamped({Rule(LimitationOperator::Match, "bitrate", "", {"5000000000", "128"})}, 200, true), 2147483647);
  EXPECT_EQ(Clamped({Rule(LimitationOperator::LowerBound, "bitrate", "-3000000000")}, 5, false), -2147483647 - 1);
  // A negative limit within range is an ordinary number: 5 lies above -40 and is brought down to
  // it.
  EXPECT_EQ(Clamped({Rule(LimitationOperator::UpperBound, "bitrate", "-40")}, 5, true), -40);
}

TEST(ClampToLimitationsTest, SkipsRulesForTheOtherPathAndStopsAtBadValues) {
  // The rule is copied into a mutable record so that the flag can be set on it; the Rule helper
  // has no parameter for the flag.
  auto onlyTranscodes = std::make_shared<ProfileLimitation>(*Rule(LimitationOperator::UpperBound, "width", "100"));
  onlyTranscodes->onlyTranscodes = true;
  int32_t value = 500;
  // The fourth argument selects the path. With false a rule marked onlyTranscodes is passed over
  // and 500 survives; the same call with true brings it down to 100.
  ClampToLimitations({onlyTranscodes}, value, true, false, true);
  EXPECT_EQ(value, 500);
  ClampToLimitations({onlyTranscodes}, value, true, true, true);
  EXPECT_EQ(value, 100);

  const LogCapture log;
  // The middle limit is not a number. The walk ends there and keeps what was reached so far: 5000
  // has become 1000, and the third rule, which would give 10, is not applied.
  const ProfileLimitationList rules = {Rule(LimitationOperator::UpperBound, "width", "1000"),
                                       Rule(LimitationOperator::UpperBound, "width", "abc"),
                                       Rule(LimitationOperator::UpperBound, "width", "10")};
  EXPECT_EQ(ClampedOnce(rules, 5000, true), 1000);
  EXPECT_EQ(log.count("CPLE: unable to cast limitation value abc"), 1u);
  // One unreadable entry spoils the whole list. The entry 1 is readable, yet the value stays at 5.
  // The message for a list entry also has a different prefix from the one for a single value,
  // hence the separate count.
  EXPECT_EQ(ClampedOnce({Rule(LimitationOperator::Match, "width", "", {"1", "x2"})}, 5, true), 5);
  EXPECT_EQ(log.count("[ClientProfile] Unable to cast limitation value x2"), 1u);
}

TEST(CollectStreamLimitationsTest, GathersByMapScopePropertyAndOperator) {
  // Spelled with a capital while the queries ask for "bitrate", so finding this rule shows that
  // property names are compared without regard to case.
  const auto videoRule = Rule(LimitationOperator::UpperBound, "Bitrate", "8000");
  const auto audioRule = Rule(LimitationOperator::UpperBound, "bitrate", "320", {}, LimitationScope::kAudio);
  const auto containerRule = Rule(LimitationOperator::UpperBound, "bitrate", "9000");
  const auto targetRule = Rule(LimitationOperator::UpperBound, "bitrate", "7000");
  const auto protocolRule = Rule(LimitationOperator::LowerBound, "bitrate", "100");
  const auto extraRule = Rule(LimitationOperator::UpperBound, "bitrate", "6000");
  const auto otherProperty = Rule(LimitationOperator::UpperBound, "width", "1920");

  auto profile = std::make_shared<ClientProfile>();
  // The audio rule and the width rule are decoys in the same record. A video query for bitrate has
  // to drop the first by its scope and the second by its property.
  profile->videoCodecProfiles = {{"h264", Profile({videoRule, audioRule, otherProperty})}};
  auto container = std::make_shared<ContainerProfile>();
  container->limitations = {containerRule};
  profile->videoContainerProfiles = {{"*", container}};
  auto protocol = std::make_shared<ProtocolProfile>();
  protocol->limitations = {protocolRule};
  profile->protocolProfiles = {{"http", protocol}};
  auto target = std::make_shared<TranscodeTargetProfile>("http", -1);
  target->videoCodecProfiles = {{"h264", Profile({targetRule})}};
  const ProfileLimitationList extra = {extraRule};

  LimitationScope scope;
  scope.clientProfile = profile;
  scope.mediaKind = 1;
  // The scope holds a plain pointer to the extra list and does not own it, so the list must stay
  // alive as long as the scope is queried.
  scope.extraLimitations = &extra;

  ProfileLimitationList found;
  CollectStreamLimitations(scope, LimitationScope::kVideo, 4 | 16, "mkv", "h264", "bitrate", found);
  // No target profile: the target map is not consulted; no protocol either.
  EXPECT_EQ(found, (ProfileLimitationList{videoRule, containerRule, extraRule}));

  scope.targetProfile = target;
  scope.protocol = "http";
  found.clear();
  CollectStreamLimitations(scope, LimitationScope::kVideo, 4 | 16, "mkv", "h264", "bitrate", found);
  // Handles are compared, not rule contents, so this fixes both which records are found and their
  // order: codec, container, target codec, protocol, extra. The order matters because clamping
  // applies rules in sequence.
  EXPECT_EQ(found, (ProfileLimitationList{videoRule, containerRule, targetRule, protocolRule, extraRule}));

  found.clear();
  // The operator argument is a bit mask in which 4 admits UpperBound and 16 admits LowerBound.
  // With 16 gone, the protocol rule, the one lower bound here, drops out and the rest keep their
  // order.
  CollectStreamLimitations(scope, LimitationScope::kVideo, 4, "mkv", "h264", "bitrate", found);
  EXPECT_EQ(found, (ProfileLimitationList{videoRule, containerRule, targetRule, extraRule}));

  // The audio scope uses the audio maps, so the video codec map's audio rule
  // is not reached, and a video rule never counts for audio.
  found.clear();
  CollectStreamLimitations(scope, LimitationScope::kAudio, 4 | 16, "mkv", "h264", "bitrate", found);
  // The container, target, protocol and extra rules all carry the video scope as well, so none of
  // them can fill the list for an audio query.
  EXPECT_TRUE(found.empty());

  // Other media kinds consult no codec or container maps.
  scope.mediaKind = 0;
  found.clear();
  CollectStreamLimitations(scope, LimitationScope::kVideo, 4 | 16, "mkv", "h264", "bitrate", found);
  EXPECT_EQ(found, (ProfileLimitationList{protocolRule, extraRule}));
}

TEST(GatherStreamRulesTest, GatheredRulesGiveWhatTheProfileRecordsGive) {
  const auto audio = LimitationScope::kAudio;
  auto profile = std::make_shared<ClientProfile>();
  // The names are chosen to trip a shortened comparison. Level and width both have five letters,
  // and maxFrameRate and maxFrameSize share the eight letters of maxFrame, so neither length nor a
  // prefix is enough to tell them apart.
  profile->videoCodecProfiles = {
      {"h264", Profile({Rule(LimitationOperator::UpperBound, "Bitrate", "8000"),
                        Rule(LimitationOperator::UpperBound, "width", "1920"),
                        Rule(LimitationOperator::LowerBound, "width", "640"),
                        Rule(LimitationOperator::UpperBound, "bitrate", "320", {}, audio),
                        // Names of one length; names alike in their first eight letters.
                        Rule(LimitationOperator::UpperBound, "Level", "41"),
                        Rule(LimitationOperator::UpperBound, "maxFrameRate", "60"),
                        Rule(LimitationOperator::UpperBound, "maxFrameSize", "4096"),
                        Rule(LimitationOperator::LowerBound, "MaxFrameRate", "24")})},
      {"*", Profile({Rule(LimitationOperator::UpperBound, "width", "1280")})}};
  profile->videoAudioCodecProfiles = {{"aac", Profile({Rule(LimitationOperator::UpperBound, "bitrate", "256", {}, audio),
                                                       Rule(LimitationOperator::UpperBound, "channels", "6", {}, audio),
                                                       Rule(LimitationOperator::LowerBound, "channels", "2", {}, audio)})}};
  auto container = std::make_shared<ContainerProfile>();
  container->limitations = {Rule(LimitationOperator::UpperBound, "bitrate", "9000"),
                            Rule(LimitationOperator::UpperBound, "bitrate", "192", {}, audio)};
  profile->videoContainerProfiles = {{"mkv", container}};
  auto protocol = std::make_shared<ProtocolProfile>();
  protocol->limitations = {Rule(LimitationOperator::LowerBound, "bitrate", "100"),
                           Rule(LimitationOperator::Match, "width", "", {"720", "1280", "1920"})};
  profile->protocolProfiles = {{"http", protocol}};
  auto target = std::make_shared<TranscodeTargetProfile>("http", -1);
  target->videoCodecProfiles = {{"h264", Profile({Rule(LimitationOperator::UpperBound, "bitrate", "7000")})}};
  target->audioCodecProfiles = {{"aac", Profile({Rule(LimitationOperator::UpperBound, "bitrate", "160", {}, audio)})}};
  const ProfileLimitationList extra = {Rule(LimitationOperator::UpperBound, "bitrate", "6000"),
                                       Rule(LimitationOperator::UpperBound, "channels", "8", {}, audio)};

  // This scope has no gathered rules and serves as the reference: whatever it answers from the
  // profile records is what the gathered scope must answer too.
  LimitationScope plain;
  plain.clientProfile = profile;
  plain.mediaKind = 1;
  plain.extraLimitations = &extra;
  plain.targetProfile = target;
  plain.protocol = "http";
  plain.forTranscode = true;

  // Asked of a scope whose rules were gathered for video, mkv and h264: the
  // same kind, container and codec use them; any other falls back.
  const GatheredLimitationList video = GatherStreamRules(plain, LimitationScope::kVideo, "mkv", "h264");
  LimitationScope gathered = plain;
  gathered.gathered = {.set = true,
                       .streamScope = LimitationScope::kVideo,
                       .container = "mkv",
                       .codec = "h264",
                       .rules = std::span<const ProfileLimitation* const>(video.data(), video.size())};
  struct Case {
    uint32_t kind;
    const char* container;
    const char* codec;
    const char* property;
    int32_t value;
  };
  // The rows for mp4, for hevc and for audio miss the gathered key of video, mkv and h264 and so
  // test the fallback. The last three, maxFrameRat, maxFrameRates and maxFrame, are near misses of
  // real names that a prefix comparison would wrongly accept.
  const Case cases[] = {
      {LimitationScope::kVideo, "mkv", "h264", "bitrate", 50000}, {LimitationScope::kVideo, "mkv", "h264", "BITRATE", 50},
      {LimitationScope::kVideo, "mkv", "h264", "width", 3840},    {LimitationScope::kVideo, "mkv", "h264", "width", 320},
      {LimitationScope::kVideo, "mkv", "h264", "height", 5000},   {LimitationScope::kVideo, "mp4", "h264", "width", 3840},
      {LimitationScope::kVideo, "mkv", "hevc", "width", 3840},    {audio, "mkv", "h264", "bitrate", 1000},
      {audio, "mkv", "aac", "bitrate", 1000},                     {audio, "mkv", "aac", "channels", 12},
      {LimitationScope::kVideo, "mkv", "h264", "level", 51},      {LimitationScope::kVideo, "mkv", "h264", "LEVEL", 30},
      {LimitationScope::kVideo, "mkv", "h264", "MAXFRAMERATE", 120},
      {LimitationScope::kVideo, "mkv", "h264", "maxframerate", 10},
      {LimitationScope::kVideo, "mkv", "h264", "maxFrameSize", 8192},
      {LimitationScope::kVideo, "mkv", "h264", "maxFrameRat", 120},
      {LimitationScope::kVideo, "mkv", "h264", "maxFrameRates", 120},
      {LimitationScope::kVideo, "mkv", "h264", "maxFrame", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + "/" + c.codec + " " + c.property + " " + std::to_string(c.kind));
    BorrowedLimitationList expected;
    BorrowedLimitationList found;
    const std::string text = std::to_string(c.value);
    ApplicableStreamLimitations(plain, c.kind, -1, c.container, c.codec, c.property, text, expected);
    ApplicableStreamLimitations(gathered, c.kind, -1, c.container, c.codec, c.property, text, found);
    // Copying both lists into vectors of pointers makes the check one of identity and order: the
    // gathered route must yield the very same records in the same sequence, not merely equal ones.
    EXPECT_EQ(std::vector<const ProfileLimitation*>(found.begin(), found.end()),
              std::vector<const ProfileLimitation*>(expected.begin(), expected.end()));
    int32_t expectedValue = c.value;
    int32_t value = c.value;
    // Both the return flags and the resulting numbers are compared. Each call writes to its own
    // variable, so the order in which the two arguments are evaluated has no effect.
    EXPECT_EQ(ClampIntByLimitations(gathered, c.kind, c.container, c.codec, c.property, value),
              ClampIntByLimitations(plain, c.kind, c.container, c.codec, c.property, expectedValue));
    EXPECT_EQ(value, expectedValue);
    for (const int32_t operators : {kUpperBoundOperators, kLowerBoundOperators}) {
      // The preceding clamps changed both variables in place, so they are reset before each
      // operator mask; otherwise the second mask would start from the result of the first.
      expectedValue = c.value;
      value = c.value;
      EXPECT_EQ(ClampChannelsByLimitations(gathered, operators, c.container, c.codec, c.property, value),
                ClampChannelsByLimitations(plain, operators, c.container, c.codec, c.property, expectedValue));
      EXPECT_EQ(value, expectedValue);
    }
  }
  // The gathered rules stand in for the records: none gathered, none found.
  gathered.gathered.rules = {};
  int32_t width = 3840;
  EXPECT_FALSE(ClampIntByLimitations(gathered, LimitationScope::kVideo, "mkv", "h264", "width", width));
  EXPECT_EQ(width, 3840);
}

namespace {

// A video client whose h264 codec profile carries `rules`, with a
// conversion target profile whose aac codec profile carries `targetRules`.
class ValueClampTest : public ::testing::Test {
 protected:
  // The maps receive the same shared records that the members hold. A test can therefore fill in
  // the limitations after construction and the scope sees them at the next query.
  ValueClampTest() {
    auto profile = std::make_shared<ClientProfile>();
    profile->videoCodecProfiles = {{"h264", codecProfile_}};
    profile->videoAudioCodecProfiles = {{"aac", audioProfile_}};
    scope_.clientProfile = profile;
    scope_.mediaKind = 1;
  }

  std::shared_ptr<CodecProfile> codecProfile_ = std::make_shared<CodecProfile>();
  std::shared_ptr<CodecProfile> audioProfile_ = std::make_shared<CodecProfile>();
  LimitationScope scope_;
};

}  // namespace

TEST_F(ValueClampTest, ApplicableRulesFollowTheValueAndTheDirectPlayFlag) {
  const auto width = Rule(LimitationOperator::UpperBound, "width", "1920");
  auto directOnly = std::make_shared<ProfileLimitation>(*Rule(LimitationOperator::UpperBound, "width", "1280"));
  directOnly->onlyDirectPlay = true;
  codecProfile_->limitations = {width, directOnly};

  ProfileLimitationList found;
  // A rule is applicable when the value breaks it: 1600 is within 1920 but above 1280, so just the
  // direct-play rule is returned. The -1 has all bits set and so admits each operator.
  ApplicableStreamLimitations(scope_, LimitationScope::kVideo, -1, "mkv", "h264", "width", "1600", found);
  EXPECT_EQ(found, (ProfileLimitationList{directOnly}));
  found.clear();
  ApplicableStreamLimitations(scope_, LimitationScope::kVideo, -1, "mkv", "h264", "width", "3840", found);
  EXPECT_EQ(found, (ProfileLimitationList{width, directOnly}));

  // With a conversion target the value is not judged for direct play.
  scope_.targetProfile = std::make_shared<TranscodeTargetProfile>("http", -1);
  found.clear();
  ApplicableStreamLimitations(scope_, LimitationScope::kVideo, -1, "mkv", "h264", "width", "3840", found);
  EXPECT_EQ(found, (ProfileLimitationList{width}));
}

TEST_F(ValueClampTest, IntegerAndAttributeClamps) {
  codecProfile_->limitations = {Rule(LimitationOperator::UpperBound, "width", "1920"),
                                Rule(LimitationOperator::LowerBound, "width", "640"),
                                Rule(LimitationOperator::UpperBound, "bitDepth", "8")};
  struct Case {
    const char* property;
    int32_t value;
    int32_t expected;
    bool found;
  };
  // The found column says whether a rule had to act, not whether one exists: 1280 lies between the
  // bounds 640 and 1920 and gives false.
  const Case cases[] = {
      {"width", 3840, 1920, true},
      {"width", 1280, 1280, false},
      {"width", 320, 640, true},
      {"height", 5000, 5000, false},
      // Judged as the text "-5", which no integer bound compares.
      {"width", -5, -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
    int32_t value = c.value;
    EXPECT_EQ(ClampIntByLimitations(scope_, LimitationScope::kVideo, "mkv", "h264", c.property, value), c.found);
    EXPECT_EQ(value, c.expected);
  }

  const auto attribute = [&](const char* xml) {
    const auto part = MakeTestPart(std::string("<Part>") + xml + "</Part>");
    // Starts at -1, which no case expects, so a result of 0 for an absent attribute proves that
    // the call wrote it.
    int32_t value = -1;
    ClampAttributeByLimitations(scope_, LimitationScope::kVideo, *part->streams().front(), "mkv", "h264", "bitDepth",
                                value);
    return value;
  };
  EXPECT_EQ(attribute(R"(<Stream streamType="1" bitDepth="10"/>)"), 8);
  EXPECT_EQ(attribute(R"(<Stream streamType="1" bitDepth="8"/>)"), 8);
  // Absent: nothing to judge, the value reads 0.
  EXPECT_EQ(attribute(R"(<Stream streamType="1"/>)"), 0);

  // A value beyond 32 bits saturates.
  EXPECT_EQ(attribute(R"(<Stream streamType="1" bitDepth="4294967296"/>)"), 8);
  // The lambda refers to the fixture's scope, so clearing the shared record affects the following
  // calls. With no bound left, the saturated number itself becomes visible.
  codecProfile_->limitations.clear();
  EXPECT_EQ(attribute(R"(<Stream streamType="1" bitDepth="4294967296"/>)"), 2147483647);

  const LogCapture log;
  EXPECT_EQ(attribute(R"(<Stream streamType="1" bitDepth="ten"/>)"), 0);
  EXPECT_EQ(log.count("CPLE: failed to cast media value"), 1u);
}

TEST_F(ValueClampTest, ChannelBoundsSetTheValueOutright) {
  audioProfile_->limitations = {Rule(LimitationOperator::UpperBound, "channels", "16", {}, LimitationScope::kAudio),
                                Rule(LimitationOperator::LowerBound, "channels", "2", {}, LimitationScope::kAudio),
                                Rule(LimitationOperator::LowerBound, "channels", "6", {}, LimitationScope::kAudio)};
  // An ordinary upper limit of 16 would leave 8 alone. Here the bound replaces the value, so 8
  // rises to 16. The mask 6 leaves out the two lower bounds.
  int32_t cap = 8;
  EXPECT_TRUE(ClampChannelsByLimitations(scope_, 6, "mkv", "aac", "channels", cap));
  EXPECT_EQ(cap, 16);

  // The first lower bound sets the value, later ones only raise it.
  int32_t channels = 8;
  // The mask 24 admits the lower bounds. 8 already satisfies both, yet the first replaces it with
  // 2 and the second raises that to 6.
  EXPECT_TRUE(ClampChannelsByLimitations(scope_, 24, "mkv", "aac", "channels", channels));
  EXPECT_EQ(channels, 6);

  int32_t untouched = 8;
  // No record exists for ac3, so nothing is found, the call returns false and the value keeps its
  // 8.
  EXPECT_FALSE(ClampChannelsByLimitations(scope_, 6, "mkv", "ac3", "channels", untouched));
  EXPECT_EQ(untouched, 8);
}

TEST(MakeChannelLayoutTest, NativeLayoutOrLibavError) {
  EXPECT_EQ(MakeChannelLayout(0x3).channels, 2);
  // The channel count is the number of bits set: 0x60f has four in its low digit and two in 0x600,
  // which makes six.
  EXPECT_EQ(MakeChannelLayout(0x60f).channels, 6);
  EXPECT_EQ(MakeChannelLayout(0x60f).mask, 0x60fu);
  // The empty mask a DTS subset can leave behind.
  EXPECT_THROW(MakeChannelLayout(0), MediaCommon::FFException);
}
