#include "foundation/text/StringUtils.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(ToLowerTest, LowersAsciiLettersOnly) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"MiXeD Case 123", "mixed case 123"},
      {"@[`{", "@[`{"},  // the neighbours of the letter ranges
      {"AZ az", "az az"},
      {"\xC3\x84L\xC3\x9C", "\xC3\x84l\xC3\x9C"},  // UTF-8 bytes stay as they are
      {"A\0B"s, "a\0b"s},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.input), c.expected) << c.input;
}

TEST(IsPrintableAsciiTest, AcceptsSpaceToTildeOnly) {
  struct Case {
    std::string input;
    bool printable;
  };
  const Case cases[] = {
      {"", true},
      {" ~", true},
      {"Tarn/1.0 (Linux; x86_64)", true},
      {"tab\there", false},
      {"line\n", false},
      {"\x1F", false},
      {"\x7F", false},
      {"caf\xC3\xA9", false},
      {"\x80", false},
      {"a\0b"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrintableAscii(c.input), c.printable) << c.input;
}


TEST(EqualsIgnoringAsciiCaseTest, FoldsAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Cache-Control", "CACHE-control", true},
      {"@[", "`{", false},  // the neighbours of the letter ranges do not fold
      {"abc", "abcd", false},
      {"\xC3\x84", "\xC3\xA4", false},  // nor do UTF-8 letters
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(QuotedPathTest, QuotesAndEscapesQuotesAndAmpersands) {
  EXPECT_EQ(QuotedPath(""), "\"\"");
  EXPECT_EQ(QuotedPath("/a b/c.xml"), "\"/a b/c.xml\"");
  EXPECT_EQ(QuotedPath("say \"hi\" & go"), "\"say &\"hi&\" && go\"");
}

}  // namespace
