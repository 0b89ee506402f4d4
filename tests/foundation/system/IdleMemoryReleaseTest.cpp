#include "foundation/system/IdleMemoryRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Every live registration is released at each run; an ended one no more,
// and its end waits for its release to finish.
TEST(IdleMemoryReleaseTest, LiveRegistrationsAreReleasedAndEndingWaitsForARunningOne) {
  int first = 0;
  int second = 0;
  IdleMemoryRelease kept([&first] { ++first; });
  {
    IdleMemoryRelease ended([&second] { ++second; });
    RunIdleMemoryReleases();
  }
  RunIdleMemoryReleases();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);

  std::atomic<bool> releasing{false};
  std::atomic<bool> released{false};
  auto slow = std::make_unique<IdleMemoryRelease>([&] {
    releasing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
  });
  std::thread run(RunIdleMemoryReleases);
  while (!releasing) std::this_thread::yield();
  slow.reset();
  EXPECT_TRUE(released);
  run.join();
}

}  // namespace
