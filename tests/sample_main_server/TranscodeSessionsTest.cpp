/*
 * Checks the bookkeeping of TranscodeSessions: the limit, replacement, the idle stop and explicit
 * stops. FakeSession stands in for a conversion and only counts its stops, so no process is
 * started. The time points are made up and passed in as arguments, so minutes of idling are tested
 * without waiting.
 */
#include "sample_main_server/TranscodeSessions.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using Clock = TranscodeSessions::Clock;

class FakeSession : public TranscodeSession {
 public:
  explicit FakeSession(Clock::time_point progress) : progress_(progress) {}
  void stop() override { ++stops_; }
  // Ends either by a stop or by finished_, which a test sets to play a conversion that ran out by
  // itself.
  bool running() const override { return stops_ == 0 && !finished_; }
  Clock::time_point lastProgress() const override { return progress_; }

  int stops_ = 0;
  bool finished_ = false;
  Clock::time_point progress_;
};

TEST(TranscodeSessionsTest, LimitCountsOtherRunningSessions) {
  const Clock::time_point now{};
  TranscodeSessions sessions(2, 90s);
  auto first = std::make_shared<FakeSession>(now);
  auto second = std::make_shared<FakeSession>(now);
  sessions.add("a", first, now);
  sessions.add("b", second, now);
  EXPECT_FALSE(sessions.canStart("c"));
  EXPECT_TRUE(sessions.canStart("a"));  // a new start of "a" replaces it
  second->finished_ = true;             // an ended session does not count
  EXPECT_TRUE(sessions.canStart("c"));
}

TEST(TranscodeSessionsTest, NewStartOfASessionStopsTheEarlierOne) {
  const Clock::time_point now{};
  TranscodeSessions sessions(4, 90s);
  auto earlier = std::make_shared<FakeSession>(now);
  auto later = std::make_shared<FakeSession>(now);
  sessions.add("s", earlier, now);
  sessions.add("s", later, now);
  EXPECT_EQ(earlier->stops_, 1);
  EXPECT_EQ(later->stops_, 0);
  // The new session took the place of the old one under the same key, so the count stays at one.
  EXPECT_EQ(sessions.size(), 1u);
}

TEST(TranscodeSessionsTest, PingOrProgressKeepsASessionFromTheIdleStop) {
  const Clock::time_point start{};
  TranscodeSessions sessions(4, 90s);
  auto pinged = std::make_shared<FakeSession>(start);
  auto moving = std::make_shared<FakeSession>(start);
  auto idle = std::make_shared<FakeSession>(start);
  sessions.add("pinged", pinged, start);
  sessions.add("moving", moving, start);
  sessions.add("idle", idle, start);
  EXPECT_TRUE(sessions.ping("pinged", start + 60s));
  moving->progress_ = start + 60s;

  // Idle for exactly 90 s is still allowed; at 91 s only "idle" is over the limit, because the
  // other two were last active at 60 s.
  EXPECT_EQ(sessions.stopIdle(start + 90s), 0u);
  EXPECT_EQ(sessions.stopIdle(start + 91s), 1u);
  EXPECT_EQ(idle->stops_, 1);
  EXPECT_FALSE(sessions.contains("idle"));
  EXPECT_FALSE(sessions.ping("idle", start + 92s));
  // 151 - 60 = 91 s, so now both the pinged and the moving session are over the limit.
  EXPECT_EQ(sessions.stopIdle(start + 151s), 2u);
  EXPECT_EQ(sessions.size(), 0u);
}

TEST(TranscodeSessionsTest, StopAnswersWhetherTheSessionWasKnown) {
  const Clock::time_point now{};
  TranscodeSessions sessions(4, 90s);
  auto session = std::make_shared<FakeSession>(now);
  sessions.add("s", session, now);
  EXPECT_FALSE(sessions.stop("t"));
  EXPECT_TRUE(sessions.stop("s"));
  EXPECT_EQ(session->stops_, 1);
  EXPECT_FALSE(sessions.stop("s"));
  // The same object is added again with one stop already counted, so stopAll has to bring it to
  // two.
  sessions.add("u", session, now);
  sessions.stopAll();
  EXPECT_EQ(session->stops_, 2);
  EXPECT_EQ(sessions.size(), 0u);
}

}  // namespace
