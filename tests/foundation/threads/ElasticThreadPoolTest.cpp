/*
 * Drives the elastic pools from outside and judges them by thread counts, thread names, log lines
 * and which tasks ran. Where the number of workers matters, a TaskBoard holds tasks inside the
 * pool until the test releases them, so that the pool has to start further workers. Idle windows
 * are shortened to make retirement visible within a test. The later tests cover stopping, also
 * from a worker of the pool itself, and delayed tasks with their cancel handles. Results written
 * by tasks are read under a mutex, through atomics or after Stop, which waits for posted tasks.
 */
#include "foundation/threads/ElasticThreadPool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/LogContext.h"
#include "foundation/threads/GlobalThreadPool.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ThreadName.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The retirement test waits four of these windows, 200 ms, to see that the count has settled.
constexpr auto kShortIdleWindow = 50ms;

// Counts tasks as they start and finish, holding them until released.
class TaskBoard {
 public:
  // Runs on a worker and blocks it until release. The flag is never reset, so tasks that enter
  // later pass straight through: with 25 tasks on 20 workers, the last five are not held.
  void enter(const std::string& threadName) {
    std::unique_lock lock(mutex_);
    ++running_;
    peak_ = std::max(peak_, running_);
    names_.insert(threadName);
    changed_.notify_all();
    // Waiting gives up the mutex, which lets further tasks enter and be counted while this one is
    // held.
    changed_.wait(lock, [this] { return released_; });
    --running_;
    ++finished_;
    // Notified under the lock: once the waiter sees the count, this task no
    // longer touches the board.
    changed_.notify_all();
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The condition runs with the mutex held, so it may use the plain getters but must not call
  // enter or release, which lock the same mutex. On timeout the result is the condition's last
  // value.
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, condition);
  }
  // The getters do not lock. Call them from a waitFor condition or while holding mutex().
  int running() const { return running_; }
  int peak() const { return peak_; }
  int finished() const { return finished_; }
  std::set<std::string> names() const { return names_; }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int running_ = 0;
  int peak_ = 0;
  int finished_ = 0;
  std::set<std::string> names_;
};

TEST(ElasticThreadPoolTest, GlobalPoolRunsAtMostTwentyTasksAtOnce) {
  GlobalThreadPool& pool = GlobalThreadPool::GetSingleton();
  TaskBoard board;
  for (int i = 0; i < 25; ++i) pool.Post([&board] { board.enter(ThreadName()); });

  EXPECT_TRUE(board.waitFor([&] { return board.running() == 20; }));
  // Give a 21st worker the chance to appear if the maximum were not kept.
  EXPECT_FALSE(board.waitFor([&] { return board.running() > 20; }, 200ms));
  // The tasks are still held here, so no worker can have gone idle and retired.
  EXPECT_EQ(pool.threadCount(), 20u);

  board.release();
  // The tasks refer to the local board while the pool outlives the test, so all 25 must be done
  // with it before the test returns.
  EXPECT_TRUE(board.waitFor([&] { return board.finished() == 25; }));
  const std::lock_guard lock(board.mutex());
  EXPECT_EQ(board.peak(), 20);
  // The set folds equal names, so one element means that all 25 tasks ran on threads of this name.
  EXPECT_EQ(board.names(), std::set<std::string>{"TMS GTP"});
}

struct RetireCase {
  const char* name;
  uint64_t minimum;
  // Workers left once the pool has been idle for longer than its window.
  uint64_t expectedWorkers;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes.
void PrintTo(const RetireCase& c, std::ostream* os) { *os << c.name; }

class ElasticThreadPoolRetireTest : public ::testing::TestWithParam<RetireCase> {};

TEST_P(ElasticThreadPoolRetireTest, IdleWorkersRetireDownToTheMinimum) {
  ElasticThreadPool pool(GetParam().minimum, 3, "TMS Retire");
  pool.setIdleWindowForTesting(kShortIdleWindow);
  TaskBoard board;
  // A held task occupies its worker, so three tasks running at once need three workers, the pool's
  // maximum.
  for (int i = 0; i < 3; ++i) pool.Post([&board] { board.enter(ThreadName()); });
  ASSERT_TRUE(board.waitFor([&] { return board.running() == 3; }));
  EXPECT_EQ(pool.threadCount(), 3u);
  board.release();
  ASSERT_TRUE(board.waitFor([&] { return board.finished() == 3; }));

  EXPECT_TRUE(Eventually([&] { return pool.threadCount() == GetParam().expectedWorkers; })) << pool.threadCount();
  // Reaching the expected count is not enough: a worker that wrongly retired below the minimum
  // would do so during these extra windows.
  std::this_thread::sleep_for(4 * kShortIdleWindow);
  EXPECT_EQ(pool.threadCount(), GetParam().expectedWorkers);

  // A pool that emptied itself starts a worker again for the next task.
  std::atomic<bool> ran{false};
  pool.Post([&ran] { ran = true; });
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
}

INSTANTIATE_TEST_SUITE_P(Minimums, ElasticThreadPoolRetireTest,
                         ::testing::Values(RetireCase{"MinimumZero", 0, 0}, RetireCase{"MinimumOne", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElasticThreadPoolTest, AWorkerThatGetsTasksWithinEveryWindowStays) {
  constexpr auto kWindow = 300ms;
  ElasticThreadPool pool(0, 1, "TMS Busy");
  pool.setIdleWindowForTesting(kWindow);
  std::mutex mutex;
  std::set<std::thread::id> workers;
  const auto end = Clock::now() + 4 * kWindow;
  // Posts come every 60 ms for 1200 ms against a window of 300 ms. The worker gets about five
  // tasks per window, although the whole run lasts four windows.
  while (Clock::now() < end) {
    pool.Post([&] {
      const std::lock_guard lock(mutex);
      workers.insert(std::this_thread::get_id());
    });
    std::this_thread::sleep_for(kWindow / 5);
  }
  // After Stop no task runs any more, so the set can be read without the mutex.
  pool.Stop();
  EXPECT_EQ(workers.size(), 1u);
}

TEST(ElasticThreadPoolTest, TasksRunUnderTheirPostersLogContext) {
  const LogCapture log;
  // One worker at most means the tasks run one after another. That fixes the order of the entries
  // in seen and lets the second record follow the first one's leftover name.
  ElasticThreadPool pool(0, 1, "TMS Context");
  std::mutex mutex;
  std::vector<LogContextList> seen;
  const auto record = [&] {
    const std::lock_guard lock(mutex);
    seen.push_back(GetThreadLogContext());
    // Names a task leaves behind must not reach later tasks.
    PushLogContext("Leftover");
  };
  {
    const LogContextPush push("HttpClient");
    pool.Post(record);
    pool.Post([] { Log::Printf(LogLevel::Error, "task line"); });
  }
  // Posted after the push has ended, so the poster's context is empty and the task must see an
  // empty one too.
  pool.Post(record);
  pool.Stop();

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], LogContextList{"HttpClient"});
  EXPECT_EQ(seen[1], LogContextList{});
  EXPECT_EQ(log.count("[HttpClient] task line"), 1u) << log.text();
}

// Keeps the pool's own lines instead of logging them.
class RecordingPool : public ElasticThreadPool {
 public:
  using ElasticThreadPool::ElasticThreadPool;
  // Workers call the virtual LogMessage. They must have ended before lines_ and mutex_ are
  // destroyed and the override no longer applies, which is too late to arrange in the base class
  // destructor.
  ~RecordingPool() { Stop(); }

  // Called on a worker while the test thread may read the lines, hence the lock. The text is built
  // at once because format_args only refers to arguments that live for the duration of the call.
  void LogMessage(LogLevel level, fmt::string_view format, fmt::format_args args) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(fmt::vformat(format, args));
  }
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(ElasticThreadPoolTest, AThrowingTaskIsLoggedAndLaterTasksRun) {
  const LogCapture log;
  // The line names the posting thread, not the worker. All posts below come from this thread, so
  // its id can be filled in beforehand.
  const std::string expected = fmt::format(
      "Thread: Uncaught exception running async task which was spawned by thread {}: boom",
      static_cast<unsigned long>(pthread_self()));
  const auto throwing = [] { throw std::runtime_error("boom"); };

  std::atomic<int> later{0};
  {
    // The pool's destructor at the end of this block has to run both tasks, since later is checked
    // right after it.
    ElasticThreadPool pool(0, 1, "TMS Throw");
    pool.Post(throwing);
    pool.Post([&later] { ++later; });
  }
  EXPECT_EQ(later.load(), 1);
  EXPECT_EQ(log.count(expected), 1u) << log.text();

  // A subclass receives the pool's lines instead.
  RecordingPool recording(0, 1, "TMS Throw");
  recording.Post(throwing);
  recording.Post([&later] { ++later; });
  recording.Stop();
  EXPECT_EQ(later.load(), 2);
  EXPECT_EQ(recording.lines(), std::vector<std::string>{expected});
  // Still one, from the first pool: the subclass's line did not reach the log as well.
  EXPECT_EQ(log.count(expected), 1u);
}

TEST(ElasticThreadPoolDeathTest, ANonStandardExceptionEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Stop keeps the child process inside the statement until the task has run, so the throw on the
  // worker cannot be missed.
  EXPECT_DEATH(
      {
        ElasticThreadPool pool(0, 1, "TMS Throw");
        pool.Post([] { throw 42; });
        pool.Stop();
      },
      "");
}

TEST(ElasticThreadPoolTest, EveryTaskRunsWhileWorkersKeepRetiring) {
  // Each round posts a task about when the pool's only worker gives up
  // waiting for work, so posts keep meeting retiring workers, and then waits
  // for the task: a task left queued without a worker shows as a stuck round.
  // Several pools run side by side to multiply the meetings.
  constexpr int kPools = 8;
  // Eight pools with 500 rounds each give 4000 chances for a post to meet a retiring worker.
  constexpr int kRounds = 500;
  constexpr auto kWindow = 500us;
  std::atomic<int> stuckRounds{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPools; ++p) {
    posters.emplace_back([p, kWindow, &stuckRounds] {
      ElasticThreadPool pool(0, 1, "TMS Churn");
      pool.setIdleWindowForTesting(kWindow);
      std::mt19937 random(p);
      // The pauses spread around the 500 us window, so some posts come shortly before the worker
      // gives up and others shortly after.
      std::uniform_int_distribution<int> pauseUs(350, 750);
      std::atomic<int> ran{0};
      for (int round = 1; round <= kRounds; ++round) {
        pool.Post([&ran] { ++ran; });
        // Two seconds is 4000 windows, so a slow machine is not mistaken for a lost task.
        const auto deadline = Clock::now() + 2s;
        while (ran.load() != round && Clock::now() < deadline) std::this_thread::sleep_for(20us);
        if (ran.load() != round) {
          ++stuckRounds;
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
      }
      pool.Stop();
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(stuckRounds.load(), 0);
}

TEST(ElasticThreadPoolTest, StopWaitsForPostedTasks) {
  ElasticThreadPool pool(0, 3, "TMS Stop");
  std::atomic<int> ran{0};
  // Ten tasks of 10 ms on at most three workers need four turns, so most are still queued when
  // Stop is called and Stop has to let them finish.
  for (int i = 0; i < 10; ++i) {
    pool.Post([&ran] {
      std::this_thread::sleep_for(10ms);
      ++ran;
    });
  }
  pool.Stop();
  EXPECT_EQ(ran.load(), 10);
  EXPECT_EQ(pool.threadCount(), 0u);
  pool.Stop();  // idempotent
}

TEST(ElasticThreadPoolTest, StopAndDestructionFromTheirOwnWorker) {
  const LogCapture log;
  auto pool = std::make_unique<ElasticThreadPool>(0, 2, "TMS SelfStop");
  std::atomic<int> ran{0};
  std::atomic<bool> posted{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> destroyed{false};
  // Sleeps so that it is likely still busy on one worker while the other stops and destroys the
  // pool. It touches only locals of the test, never the pool.
  pool->Post([&] {
    std::this_thread::sleep_for(20ms);
    ++ran;
  });
  pool->Post([&] {
    // Like any object, the pool may only go once no other call into it runs.
    while (!posted.load()) std::this_thread::yield();
    pool->Stop();
    stopped = true;
    // The lambda goes on to use its captures after this line, so the running closure must not be
    // destroyed together with the pool.
    pool.reset();
    destroyed = true;
  });
  posted = true;
  EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
  EXPECT_TRUE(stopped.load());
  // The task posted before still runs on the stopped pool's other worker.
  EXPECT_TRUE(Eventually([&] { return ran.load() == 1; }));
  EXPECT_EQ(log.count("Uncaught exception"), 0u) << log.text();
}

// ---------------------------------------------------------- delayed tasks

enum class HandleUse { Keep, Drop, Cancel };

// One delay, what the test does with the returned handle, and whether the task is then expected to
// run.
struct DelayCase {
  const char* name;
  int64_t delayUs;
  HandleUse use;
  bool runs;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class TimerElasticThreadPoolTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(TimerElasticThreadPoolTest, DelayedTaskRunsOnAWorkerUnlessCancelled) {
  const DelayCase& c = GetParam();
  TimerElasticThreadPool pool(0, 2, "TMS Delayed");
  std::mutex mutex;
  std::condition_variable ranSignal;
  bool ran = false;
  Clock::time_point ranAt;
  std::string ranOn;
  LogContextList ranWith;

  // Taken before posting, so the measured time can only be longer than the delay, not shorter.
  const auto postedAt = Clock::now();
  TimerElasticThreadPool::TimerHandle handle;
  {
    // Ends well before a task delayed by 100 ms runs. The name can only reach the task if the
    // context was captured when it was posted.
    const LogContextPush push("Delayer");
    handle = pool.PostDelayed(
        [&] {
          const std::lock_guard lock(mutex);
          ran = true;
          ranAt = Clock::now();
          ranOn = ThreadName();
          ranWith = GetThreadLogContext();
          ranSignal.notify_all();
        },
        c.delayUs);
  }
  // Giving up the handle is not a cancellation: the task is still expected to run.
  if (c.use == HandleUse::Drop) handle.reset();
  if (c.use == HandleUse::Cancel) {
    EXPECT_TRUE(handle->cancel());
  }

  std::unique_lock lock(mutex);
  // The wait is three times the 100 ms delay, enough for a task that escaped its cancellation to
  // show up.
  if (!c.runs) {
    EXPECT_FALSE(ranSignal.wait_for(lock, 300ms, [&] { return ran; }));
    return;
  }
  ASSERT_TRUE(ranSignal.wait_for(lock, 10s, [&] { return ran; }));
  // Negative delays count as zero: -5'000'000 becomes 0. The clamp also keeps the smallest int64_t
  // from overflowing when the comparison converts microseconds to the clock's finer unit.
  EXPECT_GE(ranAt - postedAt, std::chrono::microseconds(std::max<int64_t>(c.delayUs, 0)));
  EXPECT_EQ(ranOn, "TMS Delayed");
  EXPECT_EQ(ranWith, LogContextList{"Delayer"});
  // The handle is null only in the dropped case. Otherwise the task has already run, and
  // cancelling must report that it came too late.
  if (handle) {
    EXPECT_FALSE(handle->cancel());
  }
}

// The two int64_t limits would overflow if simply added to the current time. A wrapped far future
// could run at once, and a wrapped far past might never run.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerElasticThreadPoolTest,
    ::testing::Values(DelayCase{"HandleKept", 100'000, HandleUse::Keep, true},
                      DelayCase{"HandleDropped", 100'000, HandleUse::Drop, true},
                      DelayCase{"Cancelled", 100'000, HandleUse::Cancel, false},
                      DelayCase{"FarFutureCancelled", std::numeric_limits<int64_t>::max(), HandleUse::Cancel, false},
                      DelayCase{"InThePast", -5'000'000, HandleUse::Keep, true},
                      DelayCase{"FarPast", std::numeric_limits<int64_t>::min(), HandleUse::Keep, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimerElasticThreadPoolDestructionTest, DropsDelayedTasksThatAreNotDue) {
  std::atomic<bool> ran{false};
  const auto start = Clock::now();
  {
    TimerElasticThreadPool pool(0, 2, "TMS Delayed");
    // Due in 60 s. The handle is discarded here, which does not cancel the task, so it is the
    // pool's destruction that drops it without waiting for the due time.
    pool.PostDelayed([&ran] { ran = true; }, 60'000'000);
  }
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(ran.load());
}

}  // namespace
