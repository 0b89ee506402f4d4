#include "foundation/text/LoggableText.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(LoggableTextTest, ControlBytesAndBackslashesBecomeVisibleEscapes) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"/object/abc/file.mkv?albumArt=true", "/object/abc/file.mkv?albumArt=true"},
      {"zz\nFORGED", "zz\\nFORGED"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"id\0tail"s, "id\\x00tail"},
      {"\x1b[2J\x7f\x01", "\\x1b[2J\\x7f\\x01"},
      // A backslash the client sent cannot pass for an escape.
      {"a\\nb", "a\\\\nb"},
      {"\"quoted\" 'text' & <xml>", "\"quoted\" 'text' & <xml>"},
      // UTF-8 (and any byte from 0x80 on) stays as it is.
      {"Caf\xC3\xA9 \xE2\x80\xA8", "Caf\xC3\xA9 \xE2\x80\xA8"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoggableText(c.input), c.expected) << c.input;
}

TEST(LoggableTextTest, LongTextIsCutAtTheBoundWithItsWholeLengthNoted) {
  const std::string fits(kLoggableTextBound, 'a');
  EXPECT_EQ(LoggableText(fits), fits);

  const std::string longer(60000, 'b');
  EXPECT_EQ(LoggableText(longer), std::string(kLoggableTextBound, 'b') + "... (60000 bytes)");

  // The escaped length counts: 200 line breaks take 400 bytes escaped, so
  // the text is cut after 128 of them although it is shorter than the bound.
  const std::string breaks(200, '\n');
  std::string escaped;
  for (int i = 0; i < 128; ++i) escaped += "\\n";
  EXPECT_EQ(LoggableText(breaks), escaped + "... (200 bytes)");
}

TEST(LoggableTextTest, TheCutSplitsNeitherAnEscapeNorAUtf8Sequence) {
  struct Case {
    std::string input;
    std::size_t bound;
    std::string expected;
  };
  const Case cases[] = {
      {"abc\x01", 5, "abc... (4 bytes)"},        // "\x01" takes 4 bytes, one is left
      {"abcd\n", 5, "abcd... (5 bytes)"},         // "\n" takes 2
      {"ab\xC3\xA9z", 3, "ab... (5 bytes)"},      // the 2-byte "é" does not fit
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9... (5 bytes)"},
      {"a\xE2\x82\xACz", 3, "a... (5 bytes)"},    // nor the 3-byte "€" after 2 of its bytes
      {"a\xF0\x9F\x8E\xACz", 4, "a... (6 bytes)"},  // nor a 4-byte sequence after 3
      {"\x80\x80\x80\x80\x80", 2, "\x80\x80... (5 bytes)"},  // stray bytes are cut anywhere
      {"abc", 0, "... (3 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoggableText(c.input, c.bound), c.expected) << c.input;
}

}  // namespace
