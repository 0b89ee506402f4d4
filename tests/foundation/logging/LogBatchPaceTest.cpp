#include "foundation/logging/LogBatchPace.h"

#include <chrono>
#include <cstddef>

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;
using Duration = LogBatchPace::Duration;

constexpr std::size_t kWakeBytes = 32 << 10;
constexpr LogBatchPace kPace{microseconds(100), microseconds(2000), kWakeBytes * 3 / 4, microseconds(200)};

struct PaceCase {
  const char* what;
  microseconds last;
  microseconds since;
  std::size_t most;
  microseconds next;
};

TEST(LogBatchPaceTest, TheWaitFollowsWhatTheLastOneBrought) {
  const PaceCase cases[] = {
      // Woken at 32 KB 320 us into a 2 ms wait: the pace is 100 bytes a us.
      {"cut short by a wake", microseconds(2000), microseconds(320), 32 << 10, microseconds(240)},
      // A 200 us wait that ended 80 us late with 28 KB: corrected by the
      // bytes, not by the late end, or it would keep ending late.
      {"a full wait that ended late", microseconds(200), microseconds(280), 28 << 10, microseconds(171)},
      {"lines slowing down", microseconds(200), microseconds(210), 4 << 10, microseconds(1200)},
      {"a trickle", microseconds(2000), microseconds(2000), 100, microseconds(2000)},
      {"nothing queued (a batch taken to remove a file)", microseconds(300), microseconds(300), 0,
       microseconds(2000)},
      {"faster than the shortest wait", microseconds(100), microseconds(40), 48 << 10, microseconds(100)},
      // The writer had no core for a while: what piled up meanwhile is not
      // the pace of the lines.
      {"a wait that ended far too late", microseconds(200), microseconds(600), 40 << 10, microseconds(2000)},
      {"a long wait that ended far too late", microseconds(2000), microseconds(3500), 40 << 10, microseconds(2000)},
      {"a long wait a little late", microseconds(1000), microseconds(1400), 40 << 10, microseconds(600)},
  };
  for (const PaceCase& c : cases) {
    const auto next = std::chrono::duration_cast<microseconds>(kPace.next(c.last, c.since, c.most));
    EXPECT_NEAR(next.count(), c.next.count(), 1) << c.what;
  }
}

// A thread logging at a steady 100 bytes a microsecond (a Browse at DEBUG)
// against a writer whose every wait ends 100 us late: from the 2 ms wait the
// writer starts with, the thread wakes it twice at most (the first pace does
// not know the lateness), and from then on the writer always comes before
// the thread has queued enough to wake it.
TEST(LogBatchPaceTest, ASteadyStreamSettlesBelowTheWakeMarkDespiteLateTimers) {
  constexpr double kBytesPerMicrosecond = 100;
  const microseconds late(100);
  Duration wait = kPace.longest;
  int wakes = 0;
  for (int batch = 0; batch < 50; ++batch) {
    const double fullBytes = kBytesPerMicrosecond * std::chrono::duration_cast<microseconds>(wait + late).count();
    const bool woken = fullBytes >= kWakeBytes;
    const auto since = woken ? microseconds(static_cast<long>(kWakeBytes / kBytesPerMicrosecond))
                             : std::chrono::duration_cast<microseconds>(wait + late);
    const auto bytes = woken ? kWakeBytes : static_cast<std::size_t>(fullBytes);
    if (woken) ++wakes;
    wait = kPace.next(wait, since, bytes);
  }
  EXPECT_LE(wakes, 2);
  const double settledBytes = kBytesPerMicrosecond * std::chrono::duration_cast<microseconds>(wait + late).count();
  EXPECT_LT(settledBytes, kWakeBytes);
  EXPECT_GT(settledBytes, kWakeBytes / 2);
}

}  // namespace
