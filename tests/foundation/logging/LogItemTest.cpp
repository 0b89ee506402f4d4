#include "foundation/logging/LogItem.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

LogStamp StampAt(int64_t seconds, int32_t milliseconds) {
  LogStamp stamp;
  stamp.thread = pthread_self();
  stamp.seconds = seconds;
  stamp.milliseconds = milliseconds;
  return stamp;
}

// The timestamp as the C library writes it.
std::string ReferenceTimestamp(const LogStamp& stamp) {
  const std::time_t seconds = static_cast<std::time_t>(stamp.seconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof(text), "%b %d, %Y %H:%M:%S", &local);
  std::snprintf(text + length, sizeof(text) - length, ".%03d", stamp.milliseconds);
  return text;
}

// A reused item (the writer's) must give each line the timestamp a fresh
// item gives it, whether the second or only the milliseconds change.
TEST(LogItemTest, ReusedItemStampsEachLineAsAFreshItem) {
  const std::vector<LogStamp> stamps = {
      StampAt(1704445387, 45),  StampAt(1704445387, 45), StampAt(1704445387, 999), StampAt(1704445387, 0),
      StampAt(1704445388, 0),   StampAt(1704445387, 7),  StampAt(0, 1),           StampAt(1704445388, 1000),
      StampAt(1704445388, 500), StampAt(1735689599, 999)};
  LogItem reused(2, LogStamp{}, "");
  for (const LogStamp& stamp : stamps) {
    LogItem fresh(3, stamp, "fresh");
    const std::string expected = ReferenceTimestamp(stamp);
    EXPECT_EQ(fresh.GetTimestampText(), expected);
    reused.reset(3, stamp, "reused line");
    EXPECT_EQ(reused.GetTimestampText(), expected) << stamp.seconds << "." << stamp.milliseconds;
    EXPECT_EQ(reused.text(), "reused line");
    EXPECT_EQ(reused.level(), 3);
  }
}

}  // namespace
