/*
 * Checks how a text is matched against a substring, an expression, a list or a plain value, of
 * which the first one set decides. Device identification patterns are tried with either a
 * substring or an expression. The last test makes the expression matcher give up, and expects a
 * logged warning and no match in place of an exception.
 */
#include "client_profiles/ValueMatching.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

TEST(ValueMatchingTest, FirstRuleThatIsSetDecides) {
  const boost::regex expression("^tv[0-9]+", boost::regex::perl | boost::regex::icase);
  const std::vector<std::string> list = {"h264", "hevc"};
  struct Case {
    const char* name;
    std::string actual, substring;
    // Null leaves this rule unset, as an empty substring or an empty list does for theirs.
    const boost::regex* expression;
    std::vector<std::string> list;
    std::string value;
    bool matches;
  };
  // Later rules cannot rescue an earlier miss: "abc" equals its value, yet the unmatched substring
  // "zz" decides. Likewise "HEVC" fails the list, which counts case, though the value "hevc" alone
  // would have matched it.
  const Case cases[] = {
      {"substring ignores case", "Samsung HE-AAC v2", "he-aac", nullptr, list, "x", true},
      {"substring before expression and list", "abc", "zz", &expression, list, "abc", false},
      {"expression searches", "TV42 model", "", &expression, list, "", true},
      {"expression anchored", "A TV42", "", &expression, {}, "", false},
      {"list exact", "hevc", "", nullptr, list, "", true},
      {"list case counts", "HEVC", "", nullptr, list, "hevc", false},
      {"value ignores case", "HEVC", "", nullptr, {}, "hevc", true},
      {"two empty texts", "", "", nullptr, {}, "", true},
      {"value differs", "h264", "", nullptr, {}, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchValue(c.actual, c.substring, c.expression, c.list, c.value), c.matches) << c.name;
  }
}

TEST(ValueMatchingTest, IdentificationPatterns) {
  IdentificationPattern substring;
  substring.substring = "ExampleTV";
  EXPECT_TRUE(MatchIdentificationPattern(substring, "Mozilla/5.0 (exampletv; Linux)"));
  EXPECT_FALSE(MatchIdentificationPattern(substring, "Other/1.0"));

  IdentificationPattern regex;
  regex.regex = std::make_shared<const boost::regex>("model-(a|b)\\d", boost::regex::perl | boost::regex::icase);
  EXPECT_TRUE(MatchIdentificationPattern(regex, "MODEL-B7"));
  EXPECT_FALSE(MatchIdentificationPattern(regex, "model-c7"));
}

TEST(ValueMatchingTest, ExpressionThatExhaustsTheMatcherIsNoMatch) {
  TestSettings::Install();
  const LogCapture log;
  // Nested repeats over a long header value that nearly matches: the matcher
  // gives up with an exception, which must not reach the caller.
  IdentificationPattern pattern;
  pattern.regex = std::make_shared<const boost::regex>("(a+)+(b+)+(c+)+$", boost::regex::perl | boost::regex::icase);
  // 4000 + 4000 + 1 makes the 8001 bytes named in the warning. The "!" stands where a "c" is
  // needed, so no way of splitting the runs can succeed.
  const std::string header = std::string(4000, 'a') + std::string(4000, 'b') + "!";
  // Starts as true, so the false expected below can only come from the call having returned.
  bool matched = true;
  EXPECT_NO_THROW(matched = MatchIdentificationPattern(pattern, header));
  EXPECT_FALSE(matched);
  EXPECT_EQ(log.count("WARN - MatchValue - expression '(a+)+(b+)+(c+)+$' failed on a value of 8001 bytes: "), 1u);
}

}  // namespace
