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

TEST(RequestRangesTest, HeaderNamesIgnoreCase) {
  EXPECT_EQ(ParseByteRange(*RequestWithHeader("range", "bytes=7-")), 7u);
  EXPECT_EQ(ParseTimeSeekRange(*RequestWithHeader("timeseekrange.DLNA.org", "npt=7-")), 7);
}

}  // namespace
