#include "dlna_server/RequestRanges.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kit/NPT_HttpMessage.h"

namespace {

std::unique_ptr<NPT_HttpRequest> RequestWithHeader(const char* name, const std::optional<std::string>& value) {
  auto request = std::make_unique<NPT_HttpRequest>("http://127.0.0.1:32469/object/abc", "GET");
  if (value) request->GetHeaders().AddHeader(name, *value);
  return request;
}

TEST(RequestRangesTest, ByteRangeGivesTheStartOffset) {
  const struct {
    std::optional<std::string> value;
    uint64_t expected;
  } cases[] = {
      {std::nullopt, 0},
      {"bytes=0-", 0},
      {"bytes=1000-1999", 1000},
      {"items=1000-", 1000},
      {"bytes=1000-1999,3000-3999", 1000},
      {" bytes = \t 1000 - 1999\r\n", 1000},
      {"bytes=+5-", 5},
      {"bytes=18446744073709551615-", 18446744073709551615ull},
      // A suffix range asks for the end, not a start.
      {"bytes=-500", 0},
      {"bytes=18446744073709551616-", 0},
      {"bytes=10a-", 0},
      {"bytes=+-", 0},
      {"bytes=1000", 0},
      {"bytes=", 0},
      {"1000-", 0},
      {"garbage", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(no header)"));
    EXPECT_EQ(ParseByteRange(*RequestWithHeader("Range", c.value)), c.expected);
  }
}

TEST(RequestRangesTest, TimeSeekGivesWholeSecondsOfTheDecimalStart) {
  const struct {
    std::optional<std::string> value;
    int32_t expected;
  } cases[] = {
      {std::nullopt, 0},
      {"npt=125.6-", 125},
      {"NPT = 30-60", 30},
      {"npt=0-", 0},
      {"npt=0.9-", 0},
      {"npt=600-1200/1200", 600},
      // No end marker, the clock form and out-of-range numbers are not read.
      {"npt=10", 0},
      {"npt=00:01:30.000-", 0},
      {"npt=1e12-", 0},
      {"npt=nan-", 0},
      {"bytes=10-", 0},
      {"npt", 0},
      {"npt=-10", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(no header)"));
    EXPECT_EQ(ParseTimeSeekRange(*RequestWithHeader("TimeSeekRange.dlna.org", c.value)), c.expected);
  }
}

// Where a partial answer's bytes lie: its first position and complete
// length; a value that does not read as a byte range leaves both alone.
TEST(RequestRangesTest, ContentRangeGivesTheFirstPositionAndTheCompleteLength) {
  const struct {
    const char* value;
    bool read;
    uint64_t first;
    uint64_t length;
  } cases[] = {
      {"bytes 1000-3999/4000", true, 1000, 4000},
      {"bytes 0-0/1", true, 0, 1},
      {"Bytes 2025000000-2025065535/4050000000", true, 2025000000, 4050000000},
      {"bytes 10-19/*", true, 10, 0},
      {" bytes 10-19/20 ", true, 10, 20},
      // An end before the start, a length not beyond the end, a refusal's
      // "*/" form, other units, signs and words are not byte ranges.
      {"bytes 20-10/30", false, 7, 7},
      {"bytes 10-19/19", false, 7, 7},
      {"bytes */4000", false, 7, 7},
      {"items 10-19/20", false, 7, 7},
      {"bytes +10-19/20", false, 7, 7},
      {"bytes 10-19", false, 7, 7},
      {"bytes 10-19/x", false, 7, 7},
      {"bytes 99999999999999999999-1/2", false, 7, 7},
      {"", false, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint64_t first = 7;
    uint64_t length = 7;
    EXPECT_EQ(ParseContentRange(c.value, first, length), c.read);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(length, c.length);
  }
}

TEST(RequestRangesTest, HeaderNamesIgnoreCase) {
  EXPECT_EQ(ParseByteRange(*RequestWithHeader("range", "bytes=7-")), 7u);
  EXPECT_EQ(ParseTimeSeekRange(*RequestWithHeader("timeseekrange.DLNA.org", "npt=7-")), 7);
}

}  // namespace
