#include "foundation/system/IdleMemoryReturn.h"

#include <pthread.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/system/IdleMemoryRelease.h"
#include "foundation/system/MemoryAllocator.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/threads/ProcessStop.h"

namespace {

std::chrono::nanoseconds ProcessProcessorTime() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What the process's parts can do without goes first, so that the memory it
// frees goes back with the rest.
void ReleaseAndReturnFreedMemory() {
  RunIdleMemoryReleases();
  ReturnFreedMemory();
}

// The thread that ticks the process's IdleMemoryReturn until the process
// stops.
class IdleMemoryWatcher {
 public:
  explicit IdleMemoryWatcher(std::function<bool()> dropAged)
      : idle_(IdleMemoryReturn::Options{}, ProcessProcessorTime, ReleaseAndReturnFreedMemory, KeepFreedMemoryForWork,
              std::move(dropAged)),
        thread_([this] { run(); }) {}

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "TMS MemReturn");
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, idle_.options().checkInterval, [this] { return stopping_; })) {
      lock.unlock();
      idle_.tick();
      lock.lock();
    }
  }

  IdleMemoryReturn idle_;  // used by the thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace

IdleMemoryReturn::IdleMemoryReturn(Options options, std::function<std::chrono::nanoseconds()> processorTime,
                                   std::function<void()> returnMemory, std::function<void()> keepMemory,
                                   std::function<bool()> dropAged)
    : options_(options),
      processorTime_(std::move(processorTime)),
      returnMemory_(std::move(returnMemory)),
      keepMemory_(std::move(keepMemory)),
      dropAged_(std::move(dropAged)),
      lastTick_(processorTime_()),
      lastReturn_(lastTick_) {}

bool IdleMemoryReturn::tick() {
  const std::chrono::nanoseconds now = processorTime_();
  const bool quiet = now - lastTick_ < options_.quietProcessorTime;
  lastTick_ = now;
  // Busy or not: what has aged out is never used again. Under work the
  // allocator keeps what this frees until the process goes quiet.
  const bool dropped = dropAged_ && dropAged_();
  if (!quiet) {
    ++busyIntervals_;
    if (returned_) {
      keepMemory_();
      returned_ = false;
      return false;
    }
    const auto busyFor = busyIntervals_ * options_.checkInterval;
    if (options_.returnWhileWorkingEvery.count() <= 0 || busyFor < options_.returnWhileWorkingEvery) return false;
  } else {
    busyIntervals_ = 0;
    if (!dropped && now - lastReturn_ < options_.workProcessorTime) return false;
  }
  busyIntervals_ = 0;
  returnMemory_();
  returned_ = true;
  // What the return itself took is not work to return memory after.
  lastReturn_ = processorTime_();
  lastTick_ = lastReturn_;
  return true;
}

void StartIdleMemoryReturn(std::function<bool()> dropAged) {
  static const bool started = [&dropAged] {
    // Never destroyed; the thread ends with the process's orderly stop.
    static NoDestructor<IdleMemoryWatcher> watcher(std::move(dropAged));
    RegisterProcessStop(ProcessStopStage::kSubsystemPools, [] { watcher->stop(); });
    return true;
  }();
  (void)started;
}
