/*
 * Runs sample rules over sample media values and checks the answer, the detail text and the log
 * lines together. A rule "applies" when the media breaks its limit. Single values go through
 * EvaluateLimitation, while whole selections go through EvaluateLimitations, which walks a list
 * and returns a code with a text. The batch, integer, code-only and value-keeping paths are held
 * against the plain path, so a change to how rules are judged has to reach both sides. Rule(),
 * List() and Selection() build the inputs, and the fixture installs the test settings before each
 * test.
 */
#include "client_profiles/LimitationEvaluation.h"

#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <string>
#include <vector>

#include "client_profiles/AttributeReads.h"
#include "foundation/logging/Log.h"
#include "foundation/xml/Xml.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/LogCapture.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

namespace {

using Op = LimitationOperator;

// Builds a rule that compares against a single value. The adjust callback runs last, so it can
// override anything set here, but a value it changes is not classified again.
ProfileLimitation Rule(uint32_t scope, Op op, std::string property, std::string value,
                       const std::function<void(ProfileLimitation&)>& adjust = {}) {
  ProfileLimitation rule;
  rule.scope = scope;
  rule.op = op;
  rule.property = std::move(property);
  rule.value = std::move(value);
  rule.hasValue = true;
  // Classifies the member and not the parameter, because the parameter has just been moved from
  // and its content can no longer be relied on.
  rule.valueKinds = ClassifyValue(rule.value);
  if (adjust) adjust(rule);
  return rule;
}

// Turns a value rule into a substring rule. The kinds are set to text by hand, because Rule()
// derived them from the value that is cleared here.
void Substring(ProfileLimitation& rule, std::string substring) {
  rule.hasValue = false;
  rule.value.clear();
  rule.valueKinds = ValueKind::kText;
  rule.substring = std::move(substring);
}

class LimitationEvaluationTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install(); }
};

TEST_F(LimitationEvaluationTest, OperatorByValueKind) {
  constexpr uint32_t kVideo = LimitationScope::kVideo;
  struct Case {
    const char* name;
    ProfileLimitation rule;
    std::string actual;
    bool applies;
    // Empty in a case that applies means that no detail is written. That is so for a missing
    // required value, where there is nothing to compare.
    std::string detail;
  };
  // An upper bound applies only above its limit, a lower bound only below it, Match when the
  // values differ and NotMatch when they agree. Integers that fit 64 bits compare exactly. One
  // past the largest, 9223372036854775808, compares as a real, and there the limit
  // 9223372036854775806 rounds to the same number, so nothing is greater and the rule does not
  // apply. Text that is not a number, such as "abc", "-1" or "1.2.3", never breaks a bound here.
  const Case cases[] = {
      // Integers.
      {"int above upper bound", Rule(kVideo, Op::UpperBound, "height", "720"), "1080", true,
       "video.height limitation applies: 1080 > 720"},
      {"int at upper bound", Rule(kVideo, Op::UpperBound, "height", "720"), "720", false, ""},
      {"int below lower bound", Rule(kVideo, Op::LowerBound, "height", "720"), "480", true,
       "video.height limitation applies: 480 < 720"},
      {"int at lower bound", Rule(kVideo, Op::LowerBound, "height", "720"), "720", false, ""},
      {"int match differs", Rule(kVideo, Op::Match, "bitDepth", "8"), "10", true,
       "video.bitDepth limitation applies: 10 != 8"},
      {"int match equal", Rule(kVideo, Op::Match, "bitDepth", "8"), "8", false, ""},
      {"int not-match equal", Rule(kVideo, Op::NotMatch, "bitDepth", "10"), "10", true,
       "video.bitDepth limitation applies: 10 == 10"},
      {"leading zeros are numbers", Rule(kVideo, Op::Match, "bitDepth", "8"), "008", false, ""},
      // Beyond 32 bits: a part over 2 GiB, and a number beyond 64 bits.
      {"64-bit above", Rule(LimitationScope::kPart, Op::UpperBound, "size", "2147483648"), "4294967296", true,
       "part.size limitation applies: 4294967296 > 2147483648"},
      {"64-bit below", Rule(LimitationScope::kPart, Op::UpperBound, "size", "4294967296"), "2147483648", false, ""},
      {"past 64 bits compares as a real", Rule(LimitationScope::kPart, Op::UpperBound, "size", "100"),
       "99999999999999999999999", true, "part.size limitation applies: 99999999999999999999999 > 100"},
      {"largest 64-bit value is an integer", Rule(LimitationScope::kPart, Op::UpperBound, "size", "9223372036854775806"),
       "9223372036854775807", true, "part.size limitation applies: 9223372036854775807 > 9223372036854775806"},
      {"one past 64 bits rounds as a real", Rule(LimitationScope::kPart, Op::UpperBound, "size", "9223372036854775806"),
       "9223372036854775808", false, ""},
      // Up to 18 digits are read in one pass; longer runs digit by digit.
      {"18 digits", Rule(LimitationScope::kPart, Op::UpperBound, "size", "999999999999999998"), "999999999999999999",
       true, "part.size limitation applies: 999999999999999999 > 999999999999999998"},
      {"19 digits within 64 bits", Rule(LimitationScope::kPart, Op::LowerBound, "size", "1000000000000000001"),
       "1000000000000000000", true, "part.size limitation applies: 1000000000000000000 < 1000000000000000001"},
      {"digits then a letter are text", Rule(kVideo, Op::Match, "height", "1080"), "1080p", true,
       "video.height limitation applies: 1080p != 1080"},
      // Decimals.
      {"decimal under an integer limit", Rule(kVideo, Op::UpperBound, "frameRate", "30"), "29.97", false, ""},
      {"decimal above a decimal limit", Rule(kVideo, Op::UpperBound, "frameRate", "23.976"), "25", true,
       "video.frameRate limitation applies: 25 > 23.976"},
      {"decimal equal to an integer", Rule(kVideo, Op::Match, "frameRate", "25"), "25.0", false, ""},
      {"several points do not convert", Rule(kVideo, Op::UpperBound, "frameRate", "2"), "1.2.3", false, ""},
      {"several points in the limit", Rule(kVideo, Op::LowerBound, "frameRate", "1.2.3"), "1", false, ""},
      // Texts.
      {"text against an upper bound is ignored", Rule(kVideo, Op::UpperBound, "height", "720"), "abc", false, ""},
      {"negative numbers are text", Rule(kVideo, Op::UpperBound, "height", "720"), "-1", false, ""},
      {"value match ignores case", Rule(kVideo, Op::Match, "codec", "h264"), "H264", false, ""},
      {"value match differs", Rule(kVideo, Op::Match, "codec", "h264"), "hevc", true,
       "video.codec limitation applies: hevc != h264"},
      {"value not-match", Rule(kVideo, Op::NotMatch, "codec", "H264"), "h264", true,
       "video.codec limitation applies: h264 == H264"},
      {"list match is exact",
       Rule(kVideo, Op::Match, "codec", "",
            [](auto& r) {
              // With hasValue off the list is judged in place of the value. Its entries compare by
              // exact case, so "H264" is not found among them, whereas a single value "h264" would
              // match it.
              r.hasValue = false;
              r.list = {"h264", "hevc"};
            }),
       "H264", true, "video.codec limitation applies: H264 != h264|hevc [list]"},
      {"list match found",
       Rule(kVideo, Op::Match, "codec", "",
            [](auto& r) {
              r.hasValue = false;
              r.list = {"h264", "hevc"};
            }),
       "hevc", false, ""},
      {"substring ignores case",
       Rule(LimitationScope::kAudio, Op::NotMatch, "profile", "", [](auto& r) { Substring(r, "he-aac"); }), "HE-AAC v2",
       true, "audio.profile limitation applies: HE-AAC v2 == he-aac [substring]"},
      {"substring missing",
       Rule(LimitationScope::kAudio, Op::Match, "profile", "", [](auto& r) { Substring(r, "lc"); }), "main", true,
       "audio.profile limitation applies: main != lc [substring]"},
      // Missing values.
      {"missing value", Rule(kVideo, Op::UpperBound, "height", "720"), "", false, ""},
      {"missing required value", Rule(kVideo, Op::UpperBound, "height", "720", [](auto& r) { r.isRequired = true; }),
       "", true, ""},
      // Only for conversions or only for direct play: judged as direct play.
      {"only for conversions", Rule(kVideo, Op::UpperBound, "height", "720", [](auto& r) { r.onlyTranscodes = true; }),
       "1080", false, ""},
      {"only for direct play", Rule(kVideo, Op::UpperBound, "height", "720", [](auto& r) { r.onlyDirectPlay = true; }),
       "1080", true, "video.height limitation applies: 1080 > 720"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker that shows whether the call wrote to the string. A rule that does not apply must
    // leave the caller's text as it was, not clear it.
    std::string detail = "untouched";
    EXPECT_EQ(EvaluateLimitation(c.rule, c.actual, /*forTranscode=*/false, /*forDirectPlay=*/true, "Movie", detail),
              c.applies);
    EXPECT_EQ(detail, c.applies && !c.detail.empty() ? c.detail : "untouched");
    // No title: the same answer, no detail.
    std::string quiet = "untouched";
    // An empty title turns the wording off: the answer must stay the same and the marker must
    // survive even when the rule applies.
    EXPECT_EQ(EvaluateLimitation(c.rule, c.actual, false, true, "", quiet), c.applies);
    EXPECT_EQ(quiet, "untouched");
    // A rule whose limit was parsed where it was made judges alike.
    ProfileLimitation prepared = c.rule;
    // Works on a copy, so that the case is judged both with its limit parsed on the spot and with
    // it parsed beforehand. The answer and the detail must not depend on which.
    PrepareLimitValue(prepared);
    std::string preparedDetail = "untouched";
    EXPECT_EQ(EvaluateLimitation(prepared, c.actual, false, true, "Movie", preparedDetail), c.applies);
    EXPECT_EQ(preparedDetail, detail);
  }
}

TEST_F(LimitationEvaluationTest, WhatIsJudgedSelectsRules) {
  // Both rules break on 1080, so the flags alone decide. A rule limited to conversions counts only
  // when a conversion is judged, and one limited to direct play only when direct play is.
  const auto onlyTranscodes =
      Rule(LimitationScope::kVideo, Op::UpperBound, "height", "720", [](auto& r) { r.onlyTranscodes = true; });
  const auto onlyDirectPlay =
      Rule(LimitationScope::kVideo, Op::UpperBound, "height", "720", [](auto& r) { r.onlyDirectPlay = true; });
  EXPECT_TRUE(LimitationApplies(onlyTranscodes, "1080", /*forTranscode=*/true, /*forDirectPlay=*/false, ""));
  EXPECT_FALSE(LimitationApplies(onlyDirectPlay, "1080", true, false, ""));
  EXPECT_FALSE(LimitationApplies(onlyTranscodes, "1080", false, true, ""));
  EXPECT_TRUE(LimitationApplies(onlyDirectPlay, "1080", false, true, ""));
}

// The batch keeps exactly the rules LimitationApplies finds, in their order,
// for values judged as numbers, texts, lists and missing values.
TEST_F(LimitationEvaluationTest, KeepApplyingRulesMatchesOneByOne) {
  constexpr uint32_t kVideo = LimitationScope::kVideo;
  // For "1280" judged as direct play, the 1920, 640, list and 3840 rules are all met, the 720 rule
  // is only for conversions, and the limits 2.5 and 1 are exceeded, so two rules are kept. Judged
  // as a conversion, the 720 rule joins them. The empty value reaches the required rule, which
  // applies without a comparison.
  std::vector<ProfileLimitation> rules = {
      Rule(kVideo, Op::UpperBound, "width", "1920"),
      Rule(kVideo, Op::LowerBound, "width", "640"),
      Rule(kVideo, Op::Match, "width", "", [](auto& r) {
        r.hasValue = false;
        r.list = {"1280", "1920"};
      }),
      Rule(kVideo, Op::NotMatch, "width", "3840"),
      Rule(kVideo, Op::UpperBound, "width", "720", [](auto& r) { r.onlyTranscodes = true; }),
      Rule(kVideo, Op::UpperBound, "width", "2.5"),
      Rule(kVideo, Op::UpperBound, "width", "1", [](auto& r) { r.isRequired = true; }),
  };
  // An equal rule at another address. The results are compared as pointers, so each copy must be
  // judged and kept for itself and in its own place. It is added before the loop below so that its
  // limit is parsed too.
  rules.push_back(rules.front());
  for (ProfileLimitation& rule : rules) PrepareLimitValue(rule);
  for (const char* actual : {"3840", "1920", "320", "1280", "", "1.5", "abc", "-5", "99999999999999999999"}) {
    for (const bool forTranscode : {false, true}) {
      SCOPED_TRACE(std::string(actual) + (forTranscode ? " transcode" : " direct play"));
      std::vector<const ProfileLimitation*> expected;
      std::vector<const ProfileLimitation*> kept;
      // Pointers into the vector are taken only here, once it has stopped growing. Adding a rule
      // later could move the elements and leave the pointers dangling.
      for (const ProfileLimitation& rule : rules) {
        if (LimitationApplies(rule, actual, forTranscode, !forTranscode, "")) expected.push_back(&rule);
        kept.push_back(&rule);
      }
      // KeepApplyingRules moves the rules that apply to the front of the vector and returns how
      // many there are. What lies behind that count is left over, and the resize drops it.
      kept.resize(KeepApplyingRules(kept, actual, forTranscode, !forTranscode));
      EXPECT_EQ(kept, expected);
    }
  }
}

// An integer value keeps the rules its decimal text keeps, whether a rule's
// limit was parsed beforehand, is an integer, a decimal, a list or a word,
// and for values below zero and at the ends of the range.
TEST_F(LimitationEvaluationTest, IntegerValuesKeepWhatTheirTextKeeps) {
  constexpr uint32_t kVideo = LimitationScope::kVideo;
  // The limits cover each way a rule may have to be judged: plain integers, a negative number, a
  // decimal, a word, a number too large for 64 bits and a list of texts. The limit 2147483647
  // meets its equal among the values below.
  std::vector<ProfileLimitation> rules = {
      Rule(kVideo, Op::UpperBound, "level", "41"),
      Rule(kVideo, Op::LowerBound, "level", "0"),
      Rule(kVideo, Op::Match, "level", "31"),
      Rule(kVideo, Op::NotMatch, "level", "2147483647"),
      Rule(kVideo, Op::UpperBound, "level", "-3"),
      Rule(kVideo, Op::UpperBound, "level", "40.5"),
      Rule(kVideo, Op::NotMatch, "level", "high"),
      Rule(kVideo, Op::UpperBound, "level", "99999999999999999999"),
      Rule(kVideo, Op::Match, "level", "", [](auto& r) {
        r.hasValue = false;
        r.list = {"30", "41"};
      }),
      Rule(kVideo, Op::UpperBound, "level", "10", [](auto& r) { r.onlyTranscodes = true; }),
      Rule(kVideo, Op::UpperBound, "level", "10", [](auto& r) { r.onlyDirectPlay = true; }),
  };
  for (ProfileLimitation& rule : rules) PrepareLimitValue(rule);
  // Made without a parsed limit: judged from its text.
  rules.push_back(Rule(kVideo, Op::UpperBound, "level", "41"));
  // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
  // The literal would take a wider type, and the braced list needs one type for all its entries.
  for (const int32_t value : {0, 30, 31, 41, 42, -1, -3, -2147483647 - 1, 2147483647}) {
    for (const bool forTranscode : {false, true}) {
      // The two flags vary independently, so the comparison also covers judging for both uses at
      // once and for neither.
      for (const bool forDirectPlay : {false, true}) {
        const std::string text = std::to_string(value);
        SCOPED_TRACE(text + (forTranscode ? " transcode" : "") + (forDirectPlay ? " direct play" : ""));
        std::vector<const ProfileLimitation*> byText;
        for (const ProfileLimitation& rule : rules) byText.push_back(&rule);
        // Copied before either vector is cut down, so both calls start from the same full list of
        // rules.
        std::vector<const ProfileLimitation*> byValue = byText;
        byText.resize(KeepApplyingRules(byText, text, forTranscode, forDirectPlay));
        byValue.resize(KeepRulesApplyingToInteger(byValue, value, text, forTranscode, forDirectPlay));
        EXPECT_EQ(byValue, byText);
      }
    }
  }
}

TEST_F(LimitationEvaluationTest, LogLines) {
  const LogCapture log;
  std::string detail;
  EvaluateLimitation(Rule(LimitationScope::kVideo, Op::UpperBound, "height", "720"), "1080", false, true, "Movie",
                     detail);
  // A required rule with no value to judge applies, but it logs that the value could not be
  // obtained instead of a comparison.
  EvaluateLimitation(Rule(LimitationScope::kVideo, Op::Match, "bitDepth", "8", [](auto& r) { r.isRequired = true; }),
                     "", false, true, "Movie", detail);
  // A lower bound cannot be judged on the text "main", so the rule is ignored and an ERROR line
  // says so. That line appears although the title is empty; the title matters only for the DEBUG
  // lines.
  EvaluateLimitation(Rule(LimitationScope::kAudio, Op::LowerBound, "profile", "lc"), "main", false, true, "", detail);
  EXPECT_EQ(log.count("DEBUG - Movie - video.height limitation applies: 1080 > 720"), 1u);
  EXPECT_EQ(log.count("DEBUG - Movie: unable to obtain value for video.bitDepth"), 1u);
  EXPECT_EQ(log.count("ERROR - ProfileLimitation evaluation for audio.profile fell back to string for non-matched "
                      "comparison. Limitation was ignored."),
            1u);
}

// A movie titled "Movie" with one media version whose part has the streams
// of `streams`; the part's selected streams are the selection's.
MediaInformation Selection(const std::string& part) {
  // The media container is mkv for every selection, whatever the part's own container says, so
  // rules on media and rules on the part can give different answers.
  const XmlDocument media(std::string(R"(<Media container="mkv" videoResolution="1080"/>)"));
  MediaInformation selection(std::make_shared<TarnMedia>(*media.getRootElement()), MakeTestPart(part));
  selection.item = MakeTestItem(ItemType::Movie, R"(<Video title="Movie" key="/library/metadata/1"/>)");
  return selection;
}

ProfileLimitationList List(std::initializer_list<ProfileLimitation> rules) {
  ProfileLimitationList list;
  // Each rule is copied into an object of its own, so lists built from the same rule do not share
  // it.
  for (const auto& rule : rules) list.push_back(std::make_shared<ProfileLimitation>(rule));
  return list;
}

// Gives an empty string when the reason has no text, which lets two reasons be compared without
// checking for null first.
std::string Text(const DecisionReason& reason) { return reason.text ? reason.text->translate(std::locale()) : ""; }

// The size is 2 to the power of 32, one more than an unsigned 32-bit number can hold. The dca
// stream with 6 channels is not selected, so a limit of 2 channels is broken only by a rule that
// looks at all streams. There is no subtitle stream.
constexpr const char* kPart = R"(<Part container="mkv" size="4294967296">
    <Stream streamType="1" codec="h264" height="1080" width="1920" selected="1"/>
    <Stream streamType="2" codec="aac" channels="2" selected="1"/>
    <Stream streamType="2" codec="dca" channels="6"/>
  </Part>)";

TEST_F(LimitationEvaluationTest, SelectionsAreJudgedByScope) {
  const MediaInformation selection = Selection(kPart);
  struct Case {
    const char* name;
    ProfileLimitationList list;
    uint32_t mask;
    int32_t code;
    std::string detail;
  };
  // The first rule in the list that applies decides. In the video case 1080 is within the first
  // limit and breaks the second, 720. The width rule would apply as well (1920 > 1280) but is not
  // reported. The code is 3000 unless the rule brings its own, and 0 when nothing applies.
  const Case cases[] = {
      {"empty list", {}, LimitationScope::kAll, 0, ""},
      {"scope outside the mask", List({Rule(LimitationScope::kVideo, Op::UpperBound, "height", "720")}),
       LimitationScope::kAudio, 0, ""},
      {"selected video stream",
       List({Rule(LimitationScope::kVideo, Op::UpperBound, "height", "1080"),
             Rule(LimitationScope::kVideo, Op::UpperBound, "height", "720"),
             Rule(LimitationScope::kVideo, Op::UpperBound, "width", "1280")}),
       LimitationScope::kAll, 3000, "video.height limitation applies: 1080 > 720"},
      {"selected audio stream only", List({Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "2")}),
       LimitationScope::kAll, 0, ""},
      {"every audio stream",
       List({Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "2", [](auto& r) { r.allStreams = true; })}),
       LimitationScope::kAll, 3000, "audio.channels limitation applies: 6 > 2"},
      {"part beyond 32 bits", List({Rule(LimitationScope::kPart, Op::UpperBound, "size", "2147483647")}),
       LimitationScope::kPart, 3000, "part.size limitation applies: 4294967296 > 2147483647"},
      {"media", List({Rule(LimitationScope::kMedia, Op::NotMatch, "container", "mkv")}), LimitationScope::kAll, 3000,
       "media.container limitation applies: mkv == mkv"},
      {"no subtitle stream, not required", List({Rule(LimitationScope::kSubtitle, Op::Match, "codec", "srt")}),
       LimitationScope::kAll, 0, ""},
      {"no subtitle stream, required",
       List({Rule(LimitationScope::kSubtitle, Op::Match, "codec", "srt", [](auto& r) { r.isRequired = true; })}),
       LimitationScope::kAll, 3000, ""},
      {"own code", List({Rule(LimitationScope::kVideo, Op::Match, "codec", "hevc", [](auto& r) { r.code = 3001; })}),
       LimitationScope::kAll, 3001, "video.codec limitation applies: h264 != hevc"},
      {"synthetic stream count", List({Rule(LimitationScope::kSynthetic, Op::UpperBound, "videoStreamCount", "0")}),
       LimitationScope::kAll, 3000, "synthetic.videoStreamCount limitation applies: 1 > 0"},
      {"other synthetic names never apply",
       List({Rule(LimitationScope::kSynthetic, Op::Match, "audioStreamCount", "9",
                  [](auto& r) { r.isRequired = true; })}),
       LimitationScope::kAll, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecisionReason reason = EvaluateLimitations(c.list, c.mask, false, true, selection, /*quiet=*/false);
    EXPECT_EQ(reason.code, c.code);
    if (c.code != 0) {
      // The detail is placed inside a fixed sentence. For the required subtitle rule it is empty,
      // so the sentence ends in "is: .".
      EXPECT_EQ(Text(reason), "This app cannot play this item. The reason is: " + c.detail + ".");
    } else {
      EXPECT_FALSE(reason.text);
    }
    // LimitationsApply has no mask, so it is compared with a walk over all scopes and not with
    // c.code. In the case with the scope outside the mask, c.code is 0 while both sides here are
    // true.
    EXPECT_EQ(LimitationsApply(c.list, false, true, selection, true),
              EvaluateLimitations(c.list, LimitationScope::kAll, false, true, selection, true).code != 0);
  }
}

// The level and message of each line of a log text, without the stamps.
std::vector<std::string> MessagesOf(const std::string& text) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline. It then runs to the end of the text, and start moves past
    // the size, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Cuts off whatever stands before the level, so that two captures made at different moments
    // can be compared. A line with neither level is dropped.
    for (const char* level : {"DEBUG - ", "ERROR - "}) {
      if (const size_t at = line.find(level); at != std::string::npos) {
        messages.push_back(line.substr(at));
        break;
      }
    }
    start = end + 1;
  }
  return messages;
}

// A walk whose caller reads only the code logs what a full walk logs and
// gives the same code, without a text.
TEST_F(LimitationEvaluationTest, CodeOnlyWalksLogAsFullWalks) {
  const MediaInformation selection = Selection(kPart);
  const LimitationSubjects subjects = LimitationSubjects::Of(selection);
  // The last list mixes both levels: the container "mkv" cannot be held against the bound 3, which
  // logs an ERROR and is ignored, and then the stream count applies with 1 > 0. The empty list
  // covers a walk that finds nothing.
  const ProfileLimitationList lists[] = {
      {},
      List({Rule(LimitationScope::kVideo, Op::UpperBound, "height", "1080"),
            Rule(LimitationScope::kVideo, Op::UpperBound, "width", "1280")}),
      List({Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "2", [](auto& r) { r.allStreams = true; })}),
      List({Rule(LimitationScope::kSubtitle, Op::Match, "codec", "srt", [](auto& r) { r.isRequired = true; })}),
      List({Rule(LimitationScope::kPart, Op::UpperBound, "container", "3"),
            Rule(LimitationScope::kSynthetic, Op::UpperBound, "videoStreamCount", "0")}),
  };
  for (const ProfileLimitationList& list : lists) {
    for (const bool quiet : {false, true}) {
      const LogCapture fullLog;
      const DecisionReason full = EvaluateLimitations(list, LimitationScope::kAll, false, true, subjects, quiet);
      // Read before the second capture starts, so it holds the lines of the full walk and none
      // from the code-only walk.
      const std::vector<std::string> fullLines = MessagesOf(fullLog.text());
      const LogCapture codeLog;
      const DecisionReason code =
          EvaluateLimitations(list, LimitationScope::kAll, false, true, subjects, quiet, ReasonUse::kCodeOnly);
      EXPECT_EQ(MessagesOf(codeLog.text()), fullLines);
      EXPECT_EQ(code.code, full.code);
      // A full walk gives a text exactly when it gives a code, in quiet walks too. The code-only
      // walk never does, so its callers must not read the text.
      EXPECT_EQ(full.text != nullptr, full.code != 0);
      EXPECT_FALSE(code.text);
    }
  }
}

// Lines and details around the size the line is first written in, and with
// the DEBUG lines dropped.
TEST_F(LimitationEvaluationTest, LongDetailsAndDroppedLines) {
  const ProfileLimitation rule = Rule(LimitationScope::kVideo, Op::Match, "codec", "h264");
  // "Movie - video.codec limitation applies: " and " != h264" around the value.
  constexpr size_t kAround = 48;
  // The value is sized so that the whole line reaches the wanted length: for 512 it is 512 - 48 =
  // 464 letters. The steps 511, 512 and 513 catch a line that is cut or overrun by one character.
  for (const size_t lineSize : {size_t{60}, size_t{511}, size_t{512}, size_t{513}, size_t{2000}}) {
    SCOPED_TRACE(lineSize);
    const std::string actual(lineSize - kAround, 'x');
    const std::string expected = "video.codec limitation applies: " + actual + " != h264";
    const LogCapture log;
    std::string detail;
    EXPECT_TRUE(EvaluateLimitation(rule, actual, false, true, "Movie", detail));
    EXPECT_EQ(detail, expected);
    // Guards the figure in kAround. If the wording of the detail changes, this fails rather than
    // letting the loop test other lengths than it names.
    ASSERT_EQ(("Movie - " + expected).size(), lineSize);
    EXPECT_EQ(MessagesOf(log.text()), std::vector<std::string>{"DEBUG - Movie - " + expected});
  }

  ProfileLimitation listed = Rule(LimitationScope::kAudio, Op::Match, "codec", "");
  listed.hasValue = false;
  listed.valueKinds = ValueKind::kText;
  // Sixty entries make a joined text of 469 characters and a log line of 523, so the list form
  // also goes beyond the 512 tried above.
  for (int i = 0; i < 60; ++i) listed.list.push_back("codec" + std::to_string(i));
  std::string joined;
  for (const std::string& entry : listed.list) joined += (joined.empty() ? "" : "|") + entry;
  // Drops the DEBUG lines. The detail must still be filled in, because callers put it into the
  // reason whether or not the line is logged.
  Log::GetSingleton().SetThreshold(static_cast<int32_t>(LogLevel::Info));
  {
    const LogCapture log;
    std::string detail;
    EXPECT_TRUE(EvaluateLimitation(listed, "aac", false, true, "Movie", detail));
    EXPECT_EQ(detail, "audio.codec limitation applies: aac != " + joined + " [list]");
    EXPECT_EQ(log.count("limitation applies"), 0u);
  }
  // The logger is one object for the whole program, so the threshold has to come back down before
  // the next check can count a DEBUG line. The checks in the block above do not end the test when
  // they fail, so this is reached either way.
  Log::GetSingleton().SetThreshold(static_cast<int32_t>(LogLevel::Debug));
  const LogCapture log;
  EXPECT_TRUE(LimitationApplies(listed, "aac", false, true, "Movie"));
  // The newline is part of the searched text, so the line must end right after the list and may
  // not be cut short or run on.
  EXPECT_EQ(log.count("DEBUG - Movie - audio.codec limitation applies: aac != " + joined + " [list]\n"), 1u);
}

TEST_F(LimitationEvaluationTest, TwoVideoStreamsAndQuietJudging) {
  // Neither stream is marked as selected. The synthetic count takes in all video streams of the
  // part and gives 2, which breaks the limit of 1.
  const MediaInformation selection = Selection(R"(<Part>
      <Stream streamType="1" codec="h264" height="1080"/><Stream streamType="1" codec="mjpeg" height="600"/>
    </Part>)");
  const auto list = List({Rule(LimitationScope::kSynthetic, Op::UpperBound, "videostreamcount", "1")});
  const LogCapture log;
  const DecisionReason quiet = EvaluateLimitations(list, LimitationScope::kAll, false, true, selection, true);
  EXPECT_EQ(quiet.code, 3000);
  // A quiet walk still returns the code and the sentence, but with no detail in it, and logs
  // nothing under the title.
  EXPECT_EQ(Text(quiet), "This app cannot play this item. The reason is: .");
  EXPECT_EQ(log.count("Movie -"), 0u);
  const DecisionReason loud = EvaluateLimitations(list, LimitationScope::kAll, false, true, selection, false);
  // The name is found ignoring case and shown as written.
  EXPECT_EQ(Text(loud),
            "This app cannot play this item. The reason is: synthetic.videostreamcount limitation applies: 2 > 1.");
  EXPECT_EQ(log.count("DEBUG - Movie - synthetic.videostreamcount limitation applies: 2 > 1"), 1u);

  // Without a part, stream rules over every stream and synthetic rules find
  // nothing, even when required.
  MediaInformation noPart;
  const auto required = List({Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "2", [](auto& r) {
    r.allStreams = true;
    r.isRequired = true;
  })});
  // A rule over all streams has no stream to go through here, so being required does not make it
  // apply. This differs from a rule on the one selected stream, which applies when it is required
  // and that stream is missing.
  EXPECT_EQ(EvaluateLimitations(required, LimitationScope::kAll, false, true, noPart, false).code, 0);
  EXPECT_EQ(EvaluateLimitations(list, LimitationScope::kAll, false, true, noPart, false).code, 0);
}

TEST_F(LimitationEvaluationTest, WalksSharingPartWideOutcomesJudgeAsPlainWalks) {
  const MediaInformation small = Selection(kPart);
  // Chosen to disagree with the small part: 8589934592 breaks the size limit of 5000000000 while
  // 4294967296 does not, and 8 channels break the limit of 6 while the small part's streams stay
  // within it. An outcome kept for one part and used for the other would show.
  const MediaInformation large = Selection(R"(<Part container="mkv" size="8589934592">
      <Stream streamType="1" codec="h264" height="720" selected="1"/>
      <Stream streamType="2" codec="aac" channels="8" selected="1"/>
    </Part>)");
  const auto prepared = [](ProfileLimitation rule) {
    PrepareLimitValue(rule);
    return rule;
  };
  const ProfileLimitationList lists[] = {
      List({prepared(Rule(LimitationScope::kPart, Op::UpperBound, "size", "5000000000")),
            prepared(Rule(LimitationScope::kVideo, Op::UpperBound, "height", "720")),
            prepared(Rule(LimitationScope::kMedia, Op::NotMatch, "container", "avi"))}),
      List({prepared(
                Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "6", [](auto& r) { r.allStreams = true; })),
            prepared(Rule(LimitationScope::kSynthetic, Op::UpperBound, "videoStreamCount", "1"))}),
      List({Rule(LimitationScope::kPart, Op::UpperBound, "container", "3"),
            prepared(Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "2"))}),
      List({prepared(
                Rule(LimitationScope::kPart, Op::UpperBound, "size", "10", [](auto& r) { r.onlyDirectPlay = true; })),
            prepared(Rule(LimitationScope::kVideo, Op::LowerBound, "height", "1000"))}),
  };
  // Selections of one stream each over two parts, judged with several
  // masks and flags.
  struct Walk {
    const MediaInformation* selection;
    // Decides which streams subjectsOf leaves in place. Rules on the part, the media or all
    // streams do not depend on it, which is why their outcomes can be shared between such walks.
    uint32_t slot;  // the stream kept: 0 none, else a scope bit
    uint32_t mask;
    bool forDirectPlay;
  };
  // The parts alternate, and the last walk repeats the second one after the other part has been
  // judged. One walk is for direct play, where the size rule of the last list applies; the other
  // walks must ignore that rule, so an outcome may not be carried over between different flags.
  const Walk walks[] = {
      {&small, 0, LimitationScope::kAll, false},
      {&small, LimitationScope::kVideo, LimitationScope::kAll, false},
      {&large, LimitationScope::kVideo, LimitationScope::kVideo, false},
      {&large, LimitationScope::kVideo, LimitationScope::kAll, false},
      {&small, LimitationScope::kAudio, LimitationScope::kAll, false},
      {&small, LimitationScope::kAudio, LimitationScope::kAll, true},
      {&large, LimitationScope::kAudio, LimitationScope::kPart | LimitationScope::kAudio, false},
      {&small, LimitationScope::kVideo, LimitationScope::kVideo, false},
      {&small, LimitationScope::kVideo, LimitationScope::kAll, false},
  };
  const auto subjectsOf = [](const Walk& walk) {
    LimitationSubjects subjects = LimitationSubjects::Of(*walk.selection);
    if (walk.slot != LimitationScope::kVideo) subjects.videoStream = nullptr;
    if (walk.slot != LimitationScope::kAudio) subjects.audioStream = nullptr;
    subjects.subtitleStream = nullptr;
    return subjects;
  };
  for (const bool quiet : {false, true}) {
    // Kept across all walks and lists of one quiet setting, so later walks can meet outcomes
    // stored by earlier ones. Quiet and logging walks each get their own.
    PartWideRuleOutcomes outcomes;
    for (size_t w = 0; w < std::size(walks); ++w) {
      for (size_t l = 0; l < std::size(lists); ++l) {
        SCOPED_TRACE("walk " + std::to_string(w) + ", list " + std::to_string(l) + (quiet ? ", quiet" : ""));
        const Walk& walk = walks[w];
        LimitationSubjects subjects = subjectsOf(walk);
        const LogCapture plainLog;
        const DecisionReason plain =
            EvaluateLimitations(lists[l], walk.mask, false, walk.forDirectPlay, subjects, quiet);
        const std::vector<std::string> plainLines = MessagesOf(plainLog.text());
        // Attached only after the plain walk has run and its lines have been read. The same
        // subjects are then judged again, so the shared outcomes are the only difference between
        // the two results.
        subjects.partWideOutcomes = &outcomes;
        const LogCapture sharedLog;
        const DecisionReason shared =
            EvaluateLimitations(lists[l], walk.mask, false, walk.forDirectPlay, subjects, quiet);
        EXPECT_EQ(shared.code, plain.code);
        EXPECT_EQ(Text(shared), Text(plain));
        // A reused outcome must log its line again, as a walk that judged the rule afresh would.
        EXPECT_EQ(MessagesOf(sharedLog.text()), plainLines);
      }
    }
  }
}

// Walks that read the objects' values through one AttributeReads, kept over
// several selections and lists, judge, word and log as walks that look every
// value up: a value kept for one object never answers a rule about another,
// nor one rule's name another's.
TEST_F(LimitationEvaluationTest, WalksReadingThroughKeptValuesJudgeAsPlainWalks) {
  const MediaInformation small = Selection(kPart);
  // Differs from the small part in container, size, codecs, height and channels, and has a
  // subtitle stream. A value kept from the wrong object therefore changes the code, the text or
  // the log.
  const MediaInformation large = Selection(R"(<Part container="mp4" size="8589934592">
      <Stream streamType="1" codec="hevc" height="720" selected="1"/>
      <Stream streamType="2" codec="ac3" channels="8" selected="1"/>
      <Stream streamType="3" codec="srt" selected="1"/>
    </Part>)");
  const auto slotted = [](ProfileLimitation rule) {
    PrepareLimitValue(rule);
    // The slot is derived from the property name alone, so rules on different objects can share
    // one, as "codec" does for video, audio and subtitles. Kept values must be told apart by
    // object as well.
    rule.readSlot = AttributeReadSlotOf(rule.property);
    return rule;
  };
  // One name ("codec") on every kind of object, names sharing a size and
  // first and last letters ("height", "heyght"), rules without a slot.
  const ProfileLimitationList lists[] = {
      List({slotted(Rule(LimitationScope::kVideo, Op::Match, "codec", "h264")),
            slotted(Rule(LimitationScope::kAudio, Op::Match, "codec", "aac")),
            slotted(Rule(LimitationScope::kSubtitle, Op::NotMatch, "codec", "srt"))}),
      List({slotted(Rule(LimitationScope::kAudio, Op::Match, "codec", "ac3")),
            slotted(Rule(LimitationScope::kVideo, Op::Match, "codec", "hevc")),
            slotted(Rule(LimitationScope::kPart, Op::Match, "container", "mkv"))}),
      List({slotted(Rule(LimitationScope::kVideo, Op::UpperBound, "heyght", "100",
                         [](auto& r) { r.isRequired = true; })),
            slotted(Rule(LimitationScope::kVideo, Op::UpperBound, "height", "1000"))}),
      List({slotted(Rule(LimitationScope::kVideo, Op::UpperBound, "height", "1000")),
            Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "6"),
            slotted(Rule(LimitationScope::kMedia, Op::NotMatch, "container", "mkv"))}),
      List({slotted(Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "2")),
            slotted(Rule(LimitationScope::kPart, Op::UpperBound, "size", "5000000000"))}),
  };
  struct Walk {
    const MediaInformation* selection;
    uint32_t mask;
  };
  const Walk walks[] = {
      {&small, LimitationScope::kAll},  {&large, LimitationScope::kAll},   {&small, LimitationScope::kAudio},
      {&large, LimitationScope::kVideo}, {&large, LimitationScope::kPart}, {&small, LimitationScope::kAll},
  };
  for (const bool quiet : {false, true}) {
    // Lives through all walks and lists of one quiet setting. The name "heyght" exists on no
    // stream, so its required rule applies without a detail. Were it answered with the kept
    // "height" of 1080, the reason would gain "1080 > 100" and differ from the plain walk.
    AttributeReads reads;
    for (size_t w = 0; w < std::size(walks); ++w) {
      for (size_t l = 0; l < std::size(lists); ++l) {
        SCOPED_TRACE("walk " + std::to_string(w) + ", list " + std::to_string(l) + (quiet ? ", quiet" : ""));
        LimitationSubjects subjects = LimitationSubjects::Of(*walks[w].selection);
        const LogCapture plainLog;
        const DecisionReason plain = EvaluateLimitations(lists[l], walks[w].mask, false, true, subjects, quiet);
        const std::vector<std::string> plainLines = MessagesOf(plainLog.text());
        // Set after the plain walk, so that walk looks up its values itself and gives the answer
        // to compare with.
        subjects.reads = &reads;
        const LogCapture keptLog;
        const DecisionReason kept = EvaluateLimitations(lists[l], walks[w].mask, false, true, subjects, quiet);
        EXPECT_EQ(kept.code, plain.code);
        EXPECT_EQ(Text(kept), Text(plain));
        EXPECT_EQ(MessagesOf(keptLog.text()), plainLines);
      }
    }
  }
}

TEST_F(LimitationEvaluationTest, ObjectsAndLists) {
  const MediaInformation selection = Selection(kPart);
  const auto rule = Rule(LimitationScope::kAudio, Op::UpperBound, "channels", "2");
  std::string detail;
  // The selected audio stream has 2 channels, which is at the limit and not above it. The stream
  // at index 2 is the dca one with 6, so it breaks the rule. A null object counts as a missing
  // value, and the rule is not required, so it does not apply.
  EXPECT_FALSE(LimitationAppliesToObject(rule, selection.audioStream, false, true, "", detail));
  EXPECT_TRUE(LimitationAppliesToObject(rule, selection.part->streams()[2], false, true, "", detail));
  EXPECT_FALSE(LimitationAppliesToObject(rule, nullptr, false, true, "", detail));
  // The mask picks the rules and the object passed in is judged as it is. With the audio mask the
  // channel rule applies (6 > 2). With the video mask the height rule is put to an audio stream
  // that has no height, so it finds no value and does not apply.
  const auto list = List({Rule(LimitationScope::kVideo, Op::UpperBound, "height", "1"), rule});
  EXPECT_TRUE(AnyLimitationApplies(list, LimitationScope::kAudio, false, true, selection.part->streams()[2], ""));
  EXPECT_FALSE(AnyLimitationApplies(list, LimitationScope::kVideo, false, true, selection.part->streams()[2], ""));
}

}  // namespace
