// ElasticThreadPool runs posted tasks on worker threads that are started on
// demand (while unfinished tasks outnumber workers, up to the maximum) and
// retire after an idle window (10 s) when fewer tasks than workers remain and
// the pool is above its minimum or stopped. Each task runs under a copy of
// its poster's log context; a standard exception escaping a task is logged
// and the worker goes on.
//
// TimerElasticThreadPool adds delayed tasks: their timers live on a
// one-thread inner pool, "TMS TimerPool", and a task whose delay has passed
// is posted to the outer pool.
//
// Threading: Post and PostDelayed may be called from any thread, also from
// the pool's own workers. Stop and the destructor may be called from any
// thread, also from a worker of the pool. A subclass that overrides
// LogMessage must call Stop in its own destructor, so that no worker calls
// it while the subclass is torn down.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "foundation/logging/Log.h"

class ElasticThreadPool {
 public:
  using Task = std::function<void()>;

  // A pool with no worker yet; running.
  ElasticThreadPool(uint64_t minimum, uint64_t maximum, std::string name);
  // Stop(): waits for the tasks already posted.
  virtual ~ElasticThreadPool();
  ElasticThreadPool(const ElasticThreadPool&) = delete;
  ElasticThreadPool& operator=(const ElasticThreadPool&) = delete;

  // Queues `task` to run on a worker, starting one when unfinished tasks
  // outnumber workers and the maximum allows. Once Stop has begun no worker
  // is started: a task posted then runs only when a worker still runs (one
  // posted by a running task does), else never.
  void Post(Task task);

  // Ends the pool: no worker is kept once the tasks already posted have run.
  // Joins every worker, so it returns when those tasks are done; called from
  // one of the pool's workers it returns at once instead (waiting would
  // include the caller's own task) and the workers end on their own.
  // Idempotent.
  virtual void Stop();

  // Where the pool's own lines go; the default forwards to Log::Format.
  virtual void LogMessage(LogLevel level, fmt::string_view format, fmt::format_args args);

  // Observers for diagnostics and tests.
  uint64_t threadCount() const;
  uint64_t pendingCount() const;
  const std::string& name() const;

  // Test-only: the idle window after which a worker may retire (10 s).
  void setIdleWindowForTesting(std::chrono::nanoseconds window);

 private:
  friend class TimerElasticThreadPool;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class TimerElasticThreadPool : public ElasticThreadPool {
 public:
  // The shared handle to a delayed task's timer: cancel it to drop the task.
  class Timer;
  using TimerHandle = std::shared_ptr<Timer>;

  TimerElasticThreadPool(uint64_t minimum, uint64_t maximum, std::string name);
  // Drops the delayed tasks that are not yet due, then stops like any pool.
  // REQUIRES: every TimerHandle of this pool has been released.
  ~TimerElasticThreadPool() override;

  // Posts `task` to this pool once `delayUs` microseconds have passed on the
  // steady clock (saturating). Dropping the handle keeps the task; cancelling
  // the timer before it expires drops it.
  TimerHandle PostDelayed(Task task, int64_t delayUs);

  // Drops the delayed tasks that are not yet due and ends the timer thread,
  // then stops like any pool. Delayed tasks posted afterwards never run.
  void Stop() override;

 private:
  ElasticThreadPool timerPool_;
};

class TimerElasticThreadPool::Timer {
 public:
  virtual ~Timer() = default;
  // Drops the task unless its delay has already passed. Returns true when a
  // waiting task was cancelled.
  virtual bool cancel() = 0;
};
