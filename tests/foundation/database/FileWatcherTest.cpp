/*
 * Runs a watcher on its own thread against a temporary file and counts the changes it reports. The
 * tests set the file's modification time by hand, start the watcher and block on a condition
 * variable until the count reaches the expected number. That nothing was reported can't be waited
 * for, so those checks sleep through several 10 ms passes and then read the count.
 */
#include "foundation/database/FileWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

using namespace std::chrono_literals;

class CountingWatcher final : public FileWatcher {
 public:
  explicit CountingWatcher(bool skipFirstPass, std::vector<std::string> paths = {}) : FileWatcher(skipFirstPass) {
    setWatchList(std::move(paths));
    setPassIntervalsForTesting(10ms, 10ms);
  }
  // Stops while the mutex, the counter and the handleChangedFile() override still exist; in the
  // base destructor they would already be gone.
  ~CountingWatcher() override { stop(); }

  // Waits until at least `count` changes were handled; false after `limit`.
  bool waitForChanges(int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so a change handled before this call counts
    // too.
    return changed_.wait_for(lock, limit, [&] { return changes_ >= count; });
  }
  int changes() {
    const std::lock_guard lock(mutex_);
    return changes_;
  }

 protected:
  void handleChangedFile() override {
    const std::lock_guard lock(mutex_);
    ++changes_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int changes_ = 0;
};

// Explicit times avoid depending on the clock, which could give two quick writes the same time.
void SetModificationTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class FileWatcherTest : public ::testing::Test {
 protected:
  FileWatcherTest() {
    TestSettings::Install();
    std::ofstream(file_) << "x";
    SetModificationTime(file_, 1'700'000'000);
  }

  TempEnvironment env_;
  const std::string file_ = env_.path("watched");
};

TEST_F(FileWatcherTest, ReportsTheFirstPassThenOnlyNewerFiles) {
  // The missing path must add nothing to the count, which stays at 1.
  CountingWatcher watcher(false, {file_, env_.path("missing")});
  watcher.start();
  ASSERT_TRUE(watcher.waitForChanges(1));
  std::this_thread::sleep_for(100ms);  // several passes over an unchanged file
  EXPECT_EQ(watcher.changes(), 1);

  SetModificationTime(file_, 1'700'000'100);
  EXPECT_TRUE(watcher.waitForChanges(2));
}

TEST_F(FileWatcherTest, SkipFirstPassOnlyRecordsTheTimes) {
  CountingWatcher watcher(true, {file_});
  watcher.start();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(watcher.changes(), 0);

  SetModificationTime(file_, 1'700'000'100);
  EXPECT_TRUE(watcher.waitForChanges(1));
}

TEST_F(FileWatcherTest, StopWakesTheWaitingThreadAndStartRestartsIt) {
  CountingWatcher watcher(false, {file_});
  // With passes this far apart, a stop() that slept out its interval would exceed the 500 ms
  // allowed below.
  watcher.setPassIntervalsForTesting(1s, 2s);
  for (int round = 1; round <= 2; ++round) {
    // The second round needs a newer time, and waits for 2 because the count carries over.
    SetModificationTime(file_, 1'700'000'000 + round);
    watcher.start();
    ASSERT_TRUE(watcher.waitForChanges(round));
    const auto before = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << round;
    EXPECT_TRUE(watcher.stopRequested());
  }
}

TEST_F(FileWatcherTest, StopBeforeStartAndTwiceIsHarmless) {
  CountingWatcher watcher(false);
  EXPECT_FALSE(watcher.stopRequested());
  watcher.stop();
  watcher.stop();
  watcher.start();
  EXPECT_FALSE(watcher.stopRequested());
}

}  // namespace
