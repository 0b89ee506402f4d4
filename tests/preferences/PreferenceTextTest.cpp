/*
 * Checks the conversions between preference values and their text, in both directions. Doubles are
 * formatted and then read back, so the formatter and the strict reader are tested against each
 * other. The strict readers take a text as a whole or throw: invalid_argument for malformed text,
 * out_of_range for a number the type cannot hold. The lenient readers take the number at the start
 * of a text and give 0 when there is none.
 */
#include "preferences/PreferenceText.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

TEST(PreferenceTextTest, DoublesUsePrecisionSeventeen) {
  struct Case {
    double value;
    const char* text;
  };
  // Seventeen significant digits identify a double exactly, which the second loop depends on. The
  // price is visible rounding: 1.1 is written as 1.1000000000000001, while 1.2 stays short because
  // trailing zeros are dropped.
  const Case cases[] = {
      {1.1, "1.1000000000000001"}, {1.2, "1.2"},   {16.0, "16"},
      {100000.0, "100000"},        {0.1, "0.10000000000000001"}, {-2.5, "-2.5"},
      {1e300, "1.0000000000000001e+300"}, {0.0, "0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPreferenceDouble(c.value), c.text);
  // Every text form reads back as the same number.
  for (const Case& c : cases) {
    const double back = ConvertWholeDouble(c.text);
    // NaN is unequal to itself, so EXPECT_EQ would fail here even on a correct round trip.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(back, c.value) << c.text;
    }
  }
}

TEST(PreferenceTextTest, WholeIntAcceptsOnlyACompleteNumberInRange) {
  struct Accepted {
    const char* text;
    int32_t value;
  };
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int and the
  // minus sign applies after the literal has its type.
  const Accepted accepted[] = {{"0", 0}, {"+12", 12}, {"-1", -1}, {"2147483647", 2147483647},
                               {"-2147483648", -2147483647 - 1}, {"007", 7}};
  for (const Accepted& c : accepted) EXPECT_EQ(ConvertWholeInt(c.text), c.value) << c.text;

  // Functions like strtol would skip the blank in " 12" and stop quietly before the one in "12 ";
  // a strict reader has to reject both.
  for (const char* text : {"", "12abc", " 12", "12 ", "+", "-", "+-1", "1.0", "0x10", "abc"}) {
    EXPECT_THROW(ConvertWholeInt(text), std::invalid_argument) << "'" << text << "'";
  }
  for (const char* text : {"2147483648", "-2147483649", "99999999999999999999"}) {
    EXPECT_THROW(ConvertWholeInt(text), std::out_of_range) << text;
  }
}

TEST(PreferenceTextTest, WholeDoubleAcceptsOnlyACompleteNumber) {
  struct Accepted {
    const char* text;
    double value;
  };
  const Accepted accepted[] = {{"1", 1.0}, {"+1.5", 1.5}, {"-0.25", -0.25}, {".5", 0.5}, {"1e3", 1000.0},
                               {"INF", std::numeric_limits<double>::infinity()},
                               {"-inf", -std::numeric_limits<double>::infinity()}};
  for (const Accepted& c : accepted) EXPECT_EQ(ConvertWholeDouble(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(ConvertWholeDouble("nan")));
  EXPECT_TRUE(std::isnan(ConvertWholeDouble("-nan")));

  for (const char* text : {"", " 1", "1 ", "1.5x", "+-1", "--1", "abc", "1,5", "+"}) {
    EXPECT_THROW(ConvertWholeDouble(text), std::invalid_argument) << "'" << text << "'";
  }
  // Overflow is an error although the text INF is a valid value.
  EXPECT_THROW(ConvertWholeDouble("1e999"), std::out_of_range);
}

TEST(PreferenceTextTest, LeadingReadsFollowAtoiAndAtofAndClampIntegers) {
  struct IntCase {
    const char* text;
    int32_t value;
  };
  // A sign must touch its digits, so "- 5" reads as 0, and "1.9" stops at the point and gives 1.
  const IntCase ints[] = {
      {"12abc", 12},        {"abc", 0},          {"", 0},           {"  -7", -7},
      {"+3", 3},            {"\t\n42", 42},      {"1.9", 1},        {"- 5", 0},
      {"2147483647", 2147483647},   {"2147483648", 2147483647},   {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1}, {"-2147483649", -2147483647 - 1}, {"-99999999999999999999", -2147483647 - 1},
  };
  for (const IntCase& c : ints) EXPECT_EQ(ReadLeadingInt(c.text), c.value) << "'" << c.text << "'";

  struct DoubleCase {
    const char* text;
    double value;
  };
  const DoubleCase doubles[] = {{"1.5x", 1.5}, {"x", 0.0}, {"", 0.0}, {" 2e2", 200.0}, {"-0.5", -0.5}, {"7", 7.0}};
  for (const DoubleCase& c : doubles) EXPECT_EQ(ReadLeadingDouble(c.text), c.value) << "'" << c.text << "'";
}
