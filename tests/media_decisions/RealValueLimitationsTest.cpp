/*
 * Checks how a list of profile rules moves a real number, here a frame rate, and how rule values
 * are parsed. The rules are applied in order to one value passed by reference, so each rule sees
 * the result of those before it. The table cases cover bounds and matches, with and without
 * clamping. The remaining tests cover values that do not parse and rules meant for another kind of
 * decision.
 */
#include "media_decisions/RealValueLimitations.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

// The hasValue flag is set even when only a list is given and value is empty, so the list cases
// also show that the list is used and the empty value is not parsed.
ProfileLimitationHandle FrameRateRule(LimitationOperator op, std::string value, std::vector<std::string> list = {}) {
  auto rule = std::make_shared<ProfileLimitation>();
  rule->scope = LimitationScope::kVideo;
  rule->op = op;
  rule->property = "frameRate";
  rule->value = std::move(value);
  rule->hasValue = true;
  rule->list = std::move(list);
  return rule;
}

// The name becomes part of the generated test name, so it must be unique and hold only characters
// GoogleTest accepts there. With clamp false the incoming value is not a limit to respect: an
// upper bound of 30 turns 23.976 into 30.
struct RealClampCase {
  const char* name;
  ProfileLimitationList rules;
  double value;
  bool clamp;
  double expected;
};

class ClampRealToLimitationsTest : public ::testing::TestWithParam<RealClampCase> {};

using Op = LimitationOperator;

}  // namespace

TEST_P(ClampRealToLimitationsTest, MovesIntoBounds) {
  const RealClampCase& c = GetParam();
  double value = c.value;
  ClampRealToLimitations(c.rules, value, c.clamp, true, false);
  EXPECT_DOUBLE_EQ(value, c.expected);
}

// A match list is searched by size, not by position: for 25 in {60, 23.976, 29.97} the answer is
// 29.97, although 60 comes first. In the last case 10 becomes 30 under the first rule, and the
// bound of 60 then leaves it alone instead of storing 60.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClampRealToLimitationsTest,
    ::testing::Values(
        RealClampCase{"UpperBoundLowers", {FrameRateRule(Op::UpperBound, "30")}, 59.94, true, 30},
        RealClampCase{"UpperBoundKeepsInside", {FrameRateRule(Op::UpperBound, "30")}, 23.976, true, 23.976},
        RealClampCase{"UpperBoundUnclampedSets", {FrameRateRule(Op::UpperBound, "30")}, 23.976, false, 30},
        RealClampCase{"LowerBoundRaises", {FrameRateRule(Op::LowerBound, "24.5")}, 23.976, true, 24.5},
        RealClampCase{"MatchListTakesFirstNotBelow", {FrameRateRule(Op::Match, "", {"60", "23.976", "29.97"})}, 25, true, 29.97},
        RealClampCase{"MatchListAboveAllTakesLargest", {FrameRateRule(Op::Match, "", {"23.976", "29.97"})}, 50, true, 29.97},
        RealClampCase{"MatchListUnclampedTakesLargest", {FrameRateRule(Op::Match, "", {"23.976", "29.97"})}, 10, false, 29.97},
        RealClampCase{"MatchSingleValueTaken", {FrameRateRule(Op::Match, "25")}, 50, true, 25},
        RealClampCase{"NotMatchChangesNothing", {FrameRateRule(Op::NotMatch, "25")}, 50, true, 50},
        // After the first rule stored a value, a later bound only narrows.
        RealClampCase{
            "StoredValueClampsLaterRules", {FrameRateRule(Op::UpperBound, "30"), FrameRateRule(Op::UpperBound, "60")}, 10, false, 30}),
    [](const ::testing::TestParamInfo<RealClampCase>& info) { return std::string(info.param.name); });

TEST(ClampRealToLimitationsErrorsTest, BadValueEndsTheWalkKeepingEarlierRules) {
  TestSettings::Install();
  LogCapture log;
  double value = 60;
  // The first rule lowers 60 to 50, then "fast" stops the walk. Had it merely been skipped, the
  // third rule would have given 24.
  ClampRealToLimitations({FrameRateRule(Op::UpperBound, "50"), FrameRateRule(Op::UpperBound, "fast"), FrameRateRule(Op::UpperBound, "24")}, value,
                         true, true, false);
  EXPECT_DOUBLE_EQ(value, 50);
  EXPECT_EQ(log.count("ERROR - CPLE: unable to cast limitation value fast"), 1u);

  value = 60;
  // One bad entry spoils the whole list: the valid 24 beside it is not used, and the later bound
  // of 24 is not reached either.
  ClampRealToLimitations({FrameRateRule(Op::Match, "", {"24", "x25"}), FrameRateRule(Op::UpperBound, "24")}, value, true, true, false);
  EXPECT_DOUBLE_EQ(value, 60);
  EXPECT_EQ(log.count("ERROR - [ClientProfile] Unable to cast limitation value x25"), 1u);
}

TEST(ClampRealToLimitationsErrorsTest, SkipsRulesForTheOtherKindOfDecision) {
  // The handle points to a const rule, so the cast is needed to set the flag. The object itself
  // was created non-const, which makes the write legal.
  auto onlyDirect = std::const_pointer_cast<ProfileLimitation>(FrameRateRule(Op::UpperBound, "24"));
  onlyDirect->onlyDirectPlay = true;
  double value = 60;
  // The last two flags tell the kind of decision: true, false skips a rule marked onlyDirectPlay,
  // and false, true applies it.
  ClampRealToLimitations({onlyDirect}, value, true, true, false);
  EXPECT_DOUBLE_EQ(value, 60);
  ClampRealToLimitations({onlyDirect}, value, true, false, true);
  EXPECT_DOUBLE_EQ(value, 24);
}

TEST(ParseRealNumberTest, WholeFiniteNumbersOnly) {
  double out = -1;
  EXPECT_TRUE(ParseRealNumber("23.976", out));
  EXPECT_DOUBLE_EQ(out, 23.976);
  EXPECT_TRUE(ParseRealNumber("25", out));
  EXPECT_DOUBLE_EQ(out, 25);
  // Parsers such as strtod accept "inf", "nan" and leading spaces, so these need explicit refusal.
  // On failure the output keeps its old value, which the reset to -1 makes visible.
  for (const char* bad : {"", "24p", "inf", "nan", " 25", "25 ", "1.2.3"}) {
    out = -1;
    EXPECT_FALSE(ParseRealNumber(bad, out)) << bad;
    EXPECT_DOUBLE_EQ(out, -1) << bad;
  }
}
