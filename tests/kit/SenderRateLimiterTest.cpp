#include "kit/SenderRateLimiter.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = SenderRateLimiter::Clock;

TEST(SenderRateLimiterTest, EachSenderHasItsOwnWindow) {
  SenderRateLimiter limiter(3, 1s, 16);
  const Clock::time_point start{};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow(1, start + i * 10ms));
  EXPECT_FALSE(limiter.allow(1, start + 500ms));
  EXPECT_TRUE(limiter.allow(2, start + 500ms));  // another sender is not held back
  EXPECT_TRUE(limiter.allow(1, start + 1s));     // a new window
}

TEST(SenderRateLimiterTest, ATableFullOfSendersDropsTheOldestWindow) {
  SenderRateLimiter limiter(1, 10s, 2);
  const Clock::time_point start{};
  EXPECT_TRUE(limiter.allow(1, start));
  EXPECT_TRUE(limiter.allow(2, start + 1s));
  EXPECT_FALSE(limiter.allow(1, start + 2s));
  EXPECT_TRUE(limiter.allow(3, start + 3s));   // sender 1's window is dropped to make room ...
  EXPECT_TRUE(limiter.allow(1, start + 4s));   // ... so it starts afresh; sender 2's goes now
  EXPECT_FALSE(limiter.allow(3, start + 5s));  // sender 3 is still counted
}

}  // namespace
