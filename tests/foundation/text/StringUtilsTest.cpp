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

// Every pair of byte values, at the first, a middle and the last position of
// texts of every size the comparison treats apart (bytes, half words, whole
// and overlapping words, several words), answers as a byte-by-byte fold does.
TEST(EqualsIgnoringAsciiCaseTest, EveryBytePairAtEveryKindOfPosition) {
  const auto fold = [](int byte) { return byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte; };
  int wrong = 0;
  for (const std::size_t size : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 24u}) {
    for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      std::string a(size, 'q');
      std::string b(size, 'Q');
      for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
          a[at] = static_cast<char>(x);
          b[at] = static_cast<char>(y);
          if (EqualsIgnoringAsciiCase(a, b) != (fold(x) == fold(y)) && ++wrong <= 10) {
            ADD_FAILURE() << "size " << size << " at " << at << ": " << x << " / " << y;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(QuotedPathTest, QuotesAndEscapesQuotesAndAmpersands) {
  EXPECT_EQ(QuotedPath(""), "\"\"");
  EXPECT_EQ(QuotedPath("/a b/c.xml"), "\"/a b/c.xml\"");
  EXPECT_EQ(QuotedPath("say \"hi\" & go"), "\"say &\"hi&\" && go\"");
}

}  // namespace
