/*
 * Checks a store of named text attributes: reading values back as text or numbers, and changing
 * them through set, remove and merge. The number tests pass a table of rows to CheckNumberReads,
 * which fills a new container for each row and lets the type of the output variable choose the
 * getter. A failed read returns false and resets the output to zero or empty text; a malformed
 * number is also logged, whereas an empty or absent value is not.
 */
#include "server_client/PropertyContainer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/SyslogCapture.h"

namespace {

// In rows that do not parse, expected is still checked: it is the 0 that the getter must leave in
// the output.
template <typename Number>
struct NumberCase {
  const char* value;  // nullptr: the attribute is absent
  bool parses;
  Number expected;
};

// Reads "index" with each case's value through the getter for Number: the
// result, the output and exactly one ERROR line for a present value that
// does not parse (none for an absent or empty one).
template <typename Number, size_t N>
void CheckNumberReads(const NumberCase<Number> (&cases)[N]) {
  SyslogCapture log;
  for (const NumberCase<Number>& c : cases) {
    // Building a std::string from a null pointer is undefined, so the absent case gets a printable
    // text for the failure messages.
    const std::string shown = c.value != nullptr ? c.value : "(absent)";
    // Emptied for each row, so that the line count below belongs to this row alone.
    log.clear();
    PropertyContainer container;
    if (c.value != nullptr) container.set("index", c.value);
    // No row expects 99, so a getter that leaves the output untouched is caught.
    Number out = 99;
    EXPECT_EQ(container.get("index", out), c.parses) << "'" << shown << "'";
    EXPECT_EQ(out, c.expected) << "'" << shown << "'";
    // The null test comes first and guards the dereference after it.
    const bool logged = c.value != nullptr && *c.value != '\0' && !c.parses;
    EXPECT_EQ(log.lines().size(), logged ? 1u : 0u) << "'" << shown << "'";
    if (logged) {
      EXPECT_EQ(log.count(LOG_ERR, std::string("get - invalid index value: ") + c.value), 1u) << shown;
    }
    // The attribute is left as it was.
    EXPECT_EQ(container.properties().count("index"), c.value != nullptr ? 1u : 0u);
  }
}

TEST(PropertyContainerTest, Int32Reads) {
  // One sign and then decimal digits must make up the whole text, so spaces, fractions, hex and
  // exponents are refused, and "007" is plain 7. Values beyond the range fail rather than wrap:
  // 2147483648 is one above the maximum and gives false and 0.
  const NumberCase<int32_t> cases[] = {
      {"3", true, 3},
      {"+3", true, 3},
      {"-3", true, -3},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967296", false, 0},
      {" 3", false, 0},
      {"3 ", false, 0},
      {"3.5", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
      {"+-3", false, 0},
      {"-", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {nullptr, false, 0},
  };
  CheckNumberReads(cases);
}

TEST(PropertyContainerTest, Int64Reads) {
  // 4294967296, refused as an int32_t, is read here; the limits are those of 64 bits, with
  // 9223372036854775808 one too large.
  const NumberCase<int64_t> cases[] = {
      {"4294967296", true, 4294967296},
      {"-9223372036854775808", true, INT64_MIN},
      {"+9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"12 ", false, 0},
      {"", false, 0},
      {nullptr, false, 0},
  };
  CheckNumberReads(cases);
}

TEST(PropertyContainerTest, UInt64Reads) {
  // Negation modulo 2^64 turns "-18446744073709551615" into 2^64 - (2^64 - 1) = 1. Just one sign
  // is allowed, so "--1" fails.
  const NumberCase<uint64_t> cases[] = {
      {"18446744073709551615", true, UINT64_MAX},
      {"-1", true, UINT64_MAX},  // a leading '-' negates modulo 2^64
      {"-18446744073709551615", true, 1},
      {"+5", true, 5},
      {"18446744073709551616", false, 0},
      {"--1", false, 0},
      {"5kb", false, 0},
      {"", false, 0},
      {nullptr, false, 0},
  };
  CheckNumberReads(cases);
}

TEST(PropertyContainerTest, DoubleReads) {
  // Digits may be missing on one side of the point, as in "+.5" and "5.", but not on both.
  // Overflow ("1e999"), infinities, nan and hex floats all fail, and a comma is not a decimal
  // point.
  const NumberCase<double> cases[] = {
      {"0.02", true, 0.02},
      {"23.976", true, 23.976},
      {"-2.5", true, -2.5},
      {"+.5", true, 0.5},
      {"5.", true, 5.0},
      {"1e3", true, 1000.0},
      {"7", true, 7.0},
      {"1e999", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"-inf", false, 0},
      {"0x1p3", false, 0},
      {" 1.5", false, 0},
      {"1.5 ", false, 0},
      {"1,5", false, 0},
      {".", false, 0},
      {"", false, 0},
      {nullptr, false, 0},
  };
  CheckNumberReads(cases);
}

TEST(PropertyContainerTest, EmptyValueCountsAsAbsentForEveryGetter) {
  SyslogCapture log;
  PropertyContainer container;
  container.set("width", "");
  container.set("title", "");
  container.set("name", "Movies");

  // Given a text beforehand, so that the check below shows the failed read emptying it.
  std::string text = "unchanged";
  EXPECT_FALSE(container.get("width", text));
  EXPECT_EQ(text, "");
  int32_t number = 5;
  EXPECT_FALSE(container.get("width", number));
  EXPECT_EQ(number, 0);
  EXPECT_EQ(container.getOrDefault("width", "default"), "default");
  EXPECT_EQ(container.getOrDefault("name", "default"), "Movies");
  EXPECT_EQ(container.getOrDefault("missing", "default"), "default");

  // title is stored but empty, so it is passed over and name answers.
  EXPECT_TRUE(container.getFirstOf("title", "name", text));
  EXPECT_EQ(text, "Movies");
  EXPECT_TRUE(container.getFirstOf("name", "title", text));
  EXPECT_EQ(text, "Movies");
  // An empty and a missing name leave nothing to return, and the text from the call before is
  // cleared.
  EXPECT_FALSE(container.getFirstOf("title", "missing", text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(log.lines().empty());
}

TEST(PropertyContainerTest, NamesAreCaseSensitiveAndSetReplaces) {
  PropertyContainer container;
  container.set("Width", "1920");
  container.set("width", "1280");
  container.set("width", "720");
  // Integers are stored as their decimal text, including INT32_MIN, whose positive counterpart
  // does not fit the type.
  container.set("x", -42);
  container.set("zero", 0);
  container.set("min", INT32_MIN);
  EXPECT_EQ(container.properties(), (PropertyContainer::Properties{{"Width", "1920"},
                                                                    {"min", "-2147483648"},
                                                                    {"width", "720"},
                                                                    {"x", "-42"},
                                                                    {"zero", "0"}}));
  container.remove("Width");
  // Removing a name that is not there is allowed and changes nothing.
  container.remove("absent");
  EXPECT_EQ(container.properties().count("Width"), 0u);
  EXPECT_EQ(container.getOrDefault("width", ""), "720");
  EXPECT_EQ(container.attributeType("width"), AttributeType::Text);
}

TEST(PropertyContainerTest, MergeKeepsOrOverwrites) {
  PropertyContainer other;
  other.set("shared", "theirs");
  other.set("onlyOther", "o");
  other.set("emptyHere", "filled");

  for (const bool overwrite : {false, true}) {
    PropertyContainer mine;
    mine.set("shared", "mine");
    mine.set("onlyMine", "m");
    mine.set("emptyHere", "");
    // Without overwrite, emptyHere keeps its empty value: for merge a stored empty text counts as
    // present, although the getters treat it as absent. With overwrite, names found only in mine
    // survive.
    mine.merge(other, overwrite);
    const PropertyContainer::Properties expected =
        overwrite ? PropertyContainer::Properties{{"emptyHere", "filled"},
                                                  {"onlyMine", "m"},
                                                  {"onlyOther", "o"},
                                                  {"shared", "theirs"}}
                  : PropertyContainer::Properties{
                        {"emptyHere", ""}, {"onlyMine", "m"}, {"onlyOther", "o"}, {"shared", "mine"}};
    EXPECT_EQ(mine.properties(), expected) << "overwrite " << overwrite;
  }

  PropertyContainer self;
  self.set("a", "1");
  // Source and target are the same object here, so merge must cope with reading the pairs it is
  // writing.
  self.merge(self, true);
  EXPECT_EQ(self.properties(), (PropertyContainer::Properties{{"a", "1"}}));
}

}  // namespace
