/*
 * Checks a printf-style formatter that handles a limited set of plain conversions and returns -1
 * for the rest, together with its companion that only measures. Small variadic wrappers turn each
 * call into a va_list and hand back the length and the text. Where the format is supported, the
 * result is compared with std::vsnprintf or with a string built by hand. Where the format is
 * refused or the room is too small, only the -1 is checked.
 */
#include "foundation/logging/PrintfLine.h"

#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// A negative length means the formatter refused, and text is then empty, so a test of a refusal
// looks at length.
struct PrintfResult {
  int length;
  std::string text;
};

PrintfResult CommonPrintf(std::size_t capacity, const char* format, ...) {
  // The '#' filler makes a byte that was counted but not written show up in the compared text.
  std::string buffer(capacity, '#');
  va_list args;
  va_start(args, format);
  const int length = FormatCommonPrintf(buffer.data(), capacity, format, args);
  va_end(args);
  // The text is cut by the returned length, not at the first NUL, so a NUL written by %c stays in
  // the comparison.
  return {length, length < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(length))};
}

int CommonLength(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = MeasureCommonPrintf(format, args);
  va_end(args);
  return length;
}

// The expected output must stay under 512 bytes, because vsnprintf returns the full length even
// when it cuts the text.
PrintfResult LibraryPrintf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return {length, std::string(buffer, static_cast<std::size_t>(length))};
}

// Formats with both and expects the same text and length, and measures the
// same length.
#define EXPECT_AS_VSNPRINTF(format, ...)                                      \
  do {                                                                        \
    const PrintfResult ours = CommonPrintf(512, format, ##__VA_ARGS__);       \
    const PrintfResult theirs = LibraryPrintf(format, ##__VA_ARGS__);         \
    EXPECT_EQ(ours.length, theirs.length) << format;                          \
    EXPECT_EQ(ours.text, theirs.text) << format;                              \
    EXPECT_EQ(CommonLength(format, ##__VA_ARGS__), theirs.length) << format;  \
  } while (false)

TEST(PrintfLineTest, CommonConversionsWriteWhatVsnprintfWrites) {
  EXPECT_AS_VSNPRINTF("");
  EXPECT_AS_VSNPRINTF("no conversion");
  EXPECT_AS_VSNPRINTF("100%% sure, %s", "yes");
  EXPECT_AS_VSNPRINTF("MDE: %s: codec %s when profile only allows %s", "Title", "hevc", "h264,mpeg4");
  EXPECT_AS_VSNPRINTF("[%s]", "");
  EXPECT_AS_VSNPRINTF("null %s", static_cast<const char*>(nullptr));
  // INT_MIN is the edge case for signs: its magnitude does not fit in an int, so plain negation
  // would overflow.
  EXPECT_AS_VSNPRINTF("%d %d %d %i", 0, -1, INT_MIN, INT_MAX);
  EXPECT_AS_VSNPRINTF("%u %u", 0u, UINT_MAX);
  EXPECT_AS_VSNPRINTF("%ld %lu", LONG_MIN, ULONG_MAX);
  EXPECT_AS_VSNPRINTF("%lld %llu %lldKbps", LLONG_MIN, ULLONG_MAX, 20000LL);
  EXPECT_AS_VSNPRINTF("%zu %zd", SIZE_MAX, static_cast<ssize_t>(-5));
  EXPECT_AS_VSNPRINTF("%jd %ju", INTMAX_MIN, UINTMAX_MAX);
  EXPECT_AS_VSNPRINTF("%c%c%c", 'a', 'b', 'c');
  EXPECT_AS_VSNPRINTF("ends in a conversion %d", 7);
  // A NUL from %c is part of the text, as with vsnprintf.
  EXPECT_AS_VSNPRINTF("a%cb", '\0');
}

// A holder hands its kept lines on without looking for a NUL in each unless
// one was reported: only a %c of 0 puts one in the text.
TEST(PrintfLineTest, ANulFromACharacterIsReported) {
  const auto nulWritten = [](const char* format, ...) {
    char buffer[64];
    // Starts false, so a flag the formatter leaves untouched reads as no NUL written.
    bool nul = false;
    va_list args;
    va_start(args, format);
    const int length = FormatCommonPrintf(buffer, sizeof(buffer), format, args, &nul);
    va_end(args);
    EXPECT_GE(length, 0) << format;
    return nul;
  };
  EXPECT_TRUE(nulWritten("a%cb", '\0'));
  EXPECT_TRUE(nulWritten("%s %c%c", "x", 'y', '\0'));
  // Neither the digit '0' from %d nor the end of an empty %s argument counts as a NUL in the text.
  EXPECT_FALSE(nulWritten("a%cb %s %d %%", 'c', "", 0));
  EXPECT_FALSE(nulWritten("none"));
}

TEST(PrintfLineTest, TextsAndArgumentsOfEveryShortLengthAreCopiedWhole) {
  // Distinct bytes, so that a piece copied in the wrong place shows.
  const auto piece = [](std::size_t length, char first) {
    std::string text;
    // Letters repeat after 26, so a 40 byte argument runs A to Z and then A to N.
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(first + static_cast<char>(i % 26));
    return text;
  };
  for (std::size_t literal = 0; literal <= 20; ++literal) {
    for (std::size_t argument = 0; argument <= 40; ++argument) {
      // The tail is half the head's length, so the text after the conversion varies from 0 to 10
      // bytes.
      const std::string format = piece(literal, 'a') + "%s" + piece(literal / 2, 'A');
      const std::string arg = piece(argument, 'A');
      const std::string expected = piece(literal, 'a') + arg + piece(literal / 2, 'A');
      const PrintfResult ours = CommonPrintf(512, format.c_str(), arg.c_str());
      EXPECT_EQ(ours.text, expected) << literal << " " << argument;
      EXPECT_EQ(ours.length, static_cast<int>(expected.size())) << literal << " " << argument;
    }
  }
}

TEST(PrintfLineTest, AnyOtherFormatIsLeftToTheCLibrary) {
  const char* formats[] = {"%5d", "%-3s", "%.2s", "%05u", "%+d", "% d", "%x", "%f", "%p", "%hd", "%ls", "%lc", "%l%",
                           "%lz", "%n", "trailing %", "%*d"};
  for (const char* format : formats) {
    // The ints do not match conversions such as %-3s or %f, so this relies on the format being
    // refused before such an argument is read.
    EXPECT_EQ(CommonPrintf(512, format, 1, 2, 3).length, -1) << format;
    EXPECT_EQ(CommonLength(format, 1, 2, 3), -1) << format;
  }
}

// A text too long for the room at hand is measured whole, and formatted
// into room of that length and its NUL.
TEST(PrintfLineTest, TextTooLongForItsRoomIsMeasuredWhole) {
  const std::string ids(5000, '7');
  EXPECT_EQ(CommonPrintf(512, "doc %s/%d end", ids.c_str(), -42).length, -1);
  const int length = CommonLength("doc %s/%d end", ids.c_str(), -42);
  // The 12 bytes besides the ids are "doc " (4), "/" (1), "-42" (3) and " end" (4), which makes
  // 5012.
  EXPECT_EQ(length, static_cast<int>(ids.size() + 12));
  const PrintfResult fitted = CommonPrintf(static_cast<std::size_t>(length) + 1, "doc %s/%d end", ids.c_str(), -42);
  EXPECT_EQ(fitted.text, "doc " + ids + "/-42 end");
}

TEST(PrintfLineTest, TextThatDoesNotFitWithItsNulIsLeftToTheCLibrary) {
  // "abc" + NUL needs 4 bytes.
  EXPECT_EQ(CommonPrintf(4, "%s", "abc").text, "abc");
  // Unlike vsnprintf, which would cut the text and return 3, the formatter returns -1 here.
  EXPECT_EQ(CommonPrintf(3, "%s", "abc").length, -1);
  EXPECT_EQ(CommonPrintf(3, "abc").length, -1);
  EXPECT_EQ(CommonPrintf(5, "ab%d", 123).length, -1);
  EXPECT_EQ(CommonPrintf(6, "ab%d", 123).text, "ab123");
  // Even an empty text needs one byte for its NUL, so no capacity at all is refused.
  EXPECT_EQ(CommonPrintf(0, "").length, -1);
}

}  // namespace
