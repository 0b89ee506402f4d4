/*
 * Checks both directions of query string handling. QueryParameters and BuildQueryString turn name
 * and value pairs into text, leaving out empty values and putting the X-Tarn- names last.
 * QueryStringParser reads such text back into a map, decoding it and merging repeated names, and
 * flags malformed pieces without giving up the good ones.
 */
#include "foundation/url/QueryString.h"

#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Names in byte order would put "X-Tarn..." before the lower-case names.
const std::map<std::string, std::string> kParameters = {
    {"X-Tarn-Client-Identifier", "x"}, {"b", "2"}, {"a", "1"}, {"c", ""}};

// Sets the pairs in the map's order, X-Tarn-Client-Identifier first, so its last place in the
// expected strings has to come from QueryParameters itself.
QueryParameters ParametersFor(const std::string& url, const std::map<std::string, std::string>& values) {
  QueryParameters parameters(url);
  for (const auto& [name, value] : values) parameters.set(name, value);
  return parameters;
}

TEST(QueryParametersTest, WritesSuiteNamesLastAndSkipsEmptyValues) {
  // The result is only the text to append to the URL: it starts with a question mark if the URL
  // has no query yet, and with an ampersand if it has one, as after z=9.
  EXPECT_EQ(ParametersFor("http://h/p", kParameters).toString(), "?a=1&b=2&X-Tarn-Client-Identifier=x");
  EXPECT_EQ(ParametersFor("http://h/p?z=9", kParameters).toString(), "&a=1&b=2&X-Tarn-Client-Identifier=x");
}

TEST(QueryParametersTest, EncodesNamesAndValuesAndKeepsTheLastValueOfAName) {
  QueryParameters parameters("http://h/p");
  parameters.set("postURL", "http://h/a b?x=1");
  // The index operator and set() fill the same parameters, so both show up in one result.
  parameters["X-Tarn-Token"] = "t/1";
  parameters.set("postURL", "http://h/c");
  EXPECT_EQ(parameters.toString(), "?postURL=http%3A%2F%2Fh%2Fc&X-Tarn-Token=t%2F1");
}

TEST(QueryParametersTest, GivesNothingWithoutValues) {
  EXPECT_EQ(QueryParameters("http://h/p").toString(), "");
  // This URL already has a query, yet no lone ampersand may come out when both values are empty.
  EXPECT_EQ(ParametersFor("http://h/p?x", {{"a", ""}, {"X-Tarn-Token", ""}}).toString(), "");
}

TEST(QueryParametersTest, SuitePrefixIsCaseSensitive) {
  // x-tarn-a is sorted as an ordinary name, after b. Only the exact X-Tarn- spelling moves a name
  // to the end.
  EXPECT_EQ(ParametersFor("u", {{"x-tarn-a", "1"}, {"X-Tarn-b", "2"}, {"b", "3"}}).toString(),
            "?b=3&x-tarn-a=1&X-Tarn-b=2");
}

TEST(BuildQueryStringTest, JoinsPairsWithOptionalEncodingAndQuestionMark) {
  const std::map<std::string, std::string> spaced = {{"a b", "c&d"}, {"X-Tarn-Token", "t"}, {"e", ""}};
  const struct {
    // A reference, so rows share the maps without copying them; the maps must outlive the table.
    const std::map<std::string, std::string>& values;
    bool encode;
    bool leadingQuestionMark;
    std::string expected;
  } cases[] = {
      {kParameters, true, false, "a=1&b=2&X-Tarn-Client-Identifier=x"},
      {kParameters, true, true, "?a=1&b=2&X-Tarn-Client-Identifier=x"},
      {spaced, true, true, "?a%20b=c%26d&X-Tarn-Token=t"},
      {spaced, false, false, "a b=c&d&X-Tarn-Token=t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildQueryString(c.values, c.encode, c.leadingQuestionMark), c.expected) << c.expected;
  }
  // The leading question mark was asked for but is left out, since no pair remains to follow it.
  EXPECT_EQ(BuildQueryString({{"a", ""}}, true, true), "");
}

struct ParserCase {
  std::string text;
  bool valid;
  std::map<std::string, std::string> values;
};

// Lets a failing case be shown by its query text.
std::ostream& operator<<(std::ostream& out, const ParserCase& c) { return out << c.text; }

class QueryStringParserTest : public testing::TestWithParam<ParserCase> {};

TEST_P(QueryStringParserTest, ReadsPairs) {
  const ParserCase& c = GetParam();
  const QueryStringParser parser(c.text);
  EXPECT_EQ(parser.valid(), c.valid);
  // Compared for invalid text too, so a row marked false still fixes which pairs survive.
  EXPECT_EQ(parser.values(), c.values);
}

using Values = std::map<std::string, std::string>;

// Text up to a question mark is skipped, and text without one is read as a query from its start. A
// plus sign stays a plus sign and is not turned into a space.
INSTANTIATE_TEST_SUITE_P(
    Queries, QueryStringParserTest,
    testing::Values(
        ParserCase{"a=1&b=2", true, Values{{"a", "1"}, {"b", "2"}}},
        ParserCase{"http://h:1/p?a=%41&b=c%20d", true, Values{{"a", "A"}, {"b", "c d"}}},
        ParserCase{"x?a=%41&b=+", true, Values{{"a", "A"}, {"b", "+"}}},
        ParserCase{"FriendlyName=Den&logDebug=false", true, Values{{"FriendlyName", "Den"}, {"logDebug", "false"}}},
        // Runs of separators count as one.
        ParserCase{"a=1&&b=2", true, Values{{"a", "1"}, {"b", "2"}}},
        ParserCase{"a==1", true, Values{{"a", "1"}}},
        // Malformed pieces clear the flag; the others are kept.
        ParserCase{"a=1&b", false, Values{{"a", "1"}}},
        ParserCase{"a=1&b=2=3&c=4", false, Values{{"a", "1"}, {"c", "4"}}},
        ParserCase{"&a=1", false, Values{{"a", "1"}}},
        ParserCase{"a=1&", false, Values{{"a", "1"}}},
        // A bad escape drops the piece without clearing the flag.
        ParserCase{"a=%zz&b=%4z&c=3", true, Values{{"c", "3"}}},
        ParserCase{"", false, Values{}},
        ParserCase{"http://h/p", false, Values{}}));

// The first value keeps its letter case and later items are added in lower case, if not there yet:
// x,y merged with Y,Z drops the y and gives x,y,z.
TEST(QueryStringParserMergeTest, MergesRepeatedNamesIntoOneList) {
  const struct {
    std::string text;
    std::string merged;
  } cases[] = {
      {"x?a=%41&a=B", "A,b"},
      {"a=A&a=a", "A"},
      {"a=x,y&a=Y,Z", "x,y,z"},
      {"a=1&a=2&a=1", "1,2"},
  };
  for (const auto& c : cases) {
    const QueryStringParser parser(c.text);
    EXPECT_TRUE(parser.valid()) << c.text;
    EXPECT_EQ(parser.values().size(), 1U) << c.text;
    EXPECT_EQ(parser.get("a"), c.merged) << c.text;
  }
}

TEST(QueryStringParserMergeTest, GetFallsBackToTheDefault) {
  const QueryStringParser parser("a=1");
  EXPECT_EQ(parser.get("a", "d"), "1");
  EXPECT_EQ(parser.get("b", "d"), "d");
  // Names are case-sensitive, and without a given default a missing name reads as an empty string.
  EXPECT_EQ(parser.get("A"), "");
}

}  // namespace
