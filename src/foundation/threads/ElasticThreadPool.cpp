#include "foundation/threads/ElasticThreadPool.h"

#include <pthread.h>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "foundation/logging/LogContext.h"

namespace {

constexpr std::chrono::nanoseconds kIdleWindow{10'000'000'000};
// pthread_setname_np refuses names longer than this.
constexpr size_t kMaxThreadNameLength = 15;

using Clock = std::chrono::steady_clock;

// now + delayUs microseconds, clamped to the clock's range.
Clock::time_point SaturatingExpiry(int64_t delayUs) {
  const int64_t now = Clock::now().time_since_epoch().count();
  int64_t delayNs;
  if (__builtin_mul_overflow(delayUs, int64_t{1000}, &delayNs)) {
    return delayUs > 0 ? Clock::time_point::max() : Clock::time_point::min();
  }
  int64_t expiry;
  if (__builtin_add_overflow(now, delayNs, &expiry)) {
    return delayNs > 0 ? Clock::time_point::max() : Clock::time_point::min();
  }
  return Clock::time_point(Clock::duration(expiry));
}

}  // namespace

struct ElasticThreadPool::Impl : std::enable_shared_from_this<Impl> {
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  Impl(ElasticThreadPool* owner, uint64_t minimum, uint64_t maximum, std::string name)
      : owner(owner), minimum(minimum), maximum(maximum), name(std::move(name)) {}

  void post(Task task);
  bool addThreadLocked();
  void workerMain();
  void stop();

  // True while a worker whose idle window passed must stay.
  bool keepWorker() const {
    const uint64_t current = threads.load();
    return pending.load() >= current || (current <= minimum && running.load());
  }
  // Ends the calling worker unless the rules keep it; true when it retires.
  bool retire(bool serviceStopped);

  template <typename... Args>
  void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    const std::lock_guard lock(ownerMutex);
    if (owner) {
      owner->LogMessage(level, fmt::string_view(format), fmt::make_format_args(args...));
    } else {
      Log::Format(level, format, std::forward<Args>(args)...);
    }
  }

  boost::asio::io_context io;
  // Cleared when the owner is destroyed; workers that outlive it (the pool
  // was stopped from one of them) log straight to Log. Taken after mutex.
  std::mutex ownerMutex;
  ElasticThreadPool* owner;  // guarded by ownerMutex
  std::mutex mutex;
  std::optional<WorkGuard> workGuard{io.get_executor()};  // guarded by mutex
  std::map<std::thread::id, std::thread> threadMap;      // guarded by mutex
  std::atomic<bool> running{true};
  std::atomic<uint64_t> pending{0};
  std::atomic<uint64_t> threads{0};
  const uint64_t minimum;
  const uint64_t maximum;
  const std::string name;
  std::atomic<int64_t> idleWindowNs{kIdleWindow.count()};
};

void ElasticThreadPool::Impl::post(Task task) {
  const uint64_t unfinished = pending.fetch_add(1) + 1;
  if (threads.load() < unfinished && threads.load() < maximum && running.load()) {
    std::lock_guard lock(mutex);
    // A worker started after Stop took the thread map would be joined by
    // nobody and could outlive the process's orderly stop.
    if (threads.load() < pending.load() && threads.load() < maximum && running.load()) addThreadLocked();
  }
  // Workers hold the state alive while they run handlers, so a raw pointer
  // suffices (and avoids a cycle through handlers left in the queue).
  boost::asio::post(io, [this, task = std::move(task), context = GetThreadLogContext(), poster = pthread_self()] {
    try {
      ScopedLogContext scoped(context);
      task();
    } catch (const std::exception& e) {
      log(LogLevel::Error, "Thread: Uncaught exception running async task which was spawned by thread {}: {}",
          static_cast<unsigned long>(poster), e.what());
    }
    pending.fetch_sub(1);
  });
}

bool ElasticThreadPool::Impl::addThreadLocked() {
  threads.fetch_add(1);
  try {
    std::thread worker([self = shared_from_this()] { self->workerMain(); });
    const std::thread::id id = worker.get_id();
    threadMap.emplace(id, std::move(worker));
    return true;
  } catch (const std::system_error&) {
    threads.fetch_sub(1);
    log(LogLevel::Error, "Thread: Couldn't add a new thread to the pool of size {}: {}", threadMap.size(),
        "thread constructor failed");
    return false;
  }
}

void ElasticThreadPool::Impl::workerMain() {
  if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, kMaxThreadNameLength).c_str());
  for (;;) {
    Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(idleWindowNs.load());
    bool serviceStopped = false;
    for (;;) {
      try {
        if (io.run_one_until(deadline) > 0) {
          deadline = Clock::now() + std::chrono::nanoseconds(idleWindowNs.load());
          continue;
        }
      } catch (const std::exception& e) {
        log(LogLevel::Error, "ETP: Uncaught exception in I/O service: {}", e.what());
        deadline = Clock::now() + std::chrono::nanoseconds(idleWindowNs.load());
        continue;
      }
      if (io.stopped()) {
        serviceStopped = true;
        break;
      }
      if (Clock::now() >= deadline) break;
    }
    // A stopped service runs nothing more, so nothing can keep the worker.
    if (!serviceStopped && keepWorker()) continue;
    if (retire(serviceStopped)) return;
  }
}

bool ElasticThreadPool::Impl::retire(bool serviceStopped) {
  std::lock_guard lock(mutex);
  if (!serviceStopped && keepWorker()) return false;
  const auto found = threadMap.find(std::this_thread::get_id());
  // Not in the map: Stop took the map and joins (or detached) this thread.
  if (found == threadMap.end()) return true;
  const uint64_t remaining = threads.fetch_sub(1) - 1;
  // A Post that raised pending after the test above may have read the old
  // worker count and started no worker; its task is queued with nobody left
  // to run it unless this worker stays.
  if (!serviceStopped && pending.load() > remaining) {
    threads.fetch_add(1);
    return false;
  }
  found->second.detach();
  threadMap.erase(found);
  return true;
}

void ElasticThreadPool::Impl::stop() {
  std::map<std::thread::id, std::thread> taken;
  {
    std::lock_guard lock(mutex);
    running.store(false);
    workGuard.reset();
    taken.swap(threadMap);
  }
  // Called from a worker, waiting for the others would mean waiting for the
  // caller's own task: they are left to end on their own once the queue is
  // empty (each holds the state alive).
  const bool fromWorker = taken.count(std::this_thread::get_id()) > 0;
  // Joined without the mutex, so retiring workers never wait on the joiner.
  for (auto& [id, worker] : taken) {
    if (fromWorker) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  threads.fetch_sub(taken.size());
}

ElasticThreadPool::ElasticThreadPool(uint64_t minimum, uint64_t maximum, std::string name)
    : impl_(std::make_shared<Impl>(this, minimum, maximum, std::move(name))) {}

ElasticThreadPool::~ElasticThreadPool() {
  Stop();
  const std::lock_guard lock(impl_->ownerMutex);
  impl_->owner = nullptr;
}

void ElasticThreadPool::Post(Task task) { impl_->post(std::move(task)); }

void ElasticThreadPool::Stop() { impl_->stop(); }

void ElasticThreadPool::LogMessage(LogLevel level, fmt::string_view format, fmt::format_args args) {
  if (!Log::IsEnabled(level)) return;
  Log::Format(level, "{}", fmt::vformat(format, args));
}

uint64_t ElasticThreadPool::threadCount() const { return impl_->threads.load(); }

uint64_t ElasticThreadPool::pendingCount() const { return impl_->pending.load(); }

const std::string& ElasticThreadPool::name() const { return impl_->name; }

void ElasticThreadPool::setIdleWindowForTesting(std::chrono::nanoseconds window) {
  impl_->idleWindowNs.store(window.count());
}

namespace {

class AsioTimer final : public TimerElasticThreadPool::Timer {
 public:
  explicit AsioTimer(boost::asio::io_context& io) : timer_(io) {}

  bool cancel() override {
    std::lock_guard lock(mutex_);
    return timer_.cancel() > 0;
  }

  boost::asio::steady_timer& timer() { return timer_; }

 private:
  std::mutex mutex_;  // serialises cancel calls from different threads
  boost::asio::steady_timer timer_;
};

}  // namespace

TimerElasticThreadPool::TimerElasticThreadPool(uint64_t minimum, uint64_t maximum, std::string name)
    : ElasticThreadPool(minimum, maximum, std::move(name)), timerPool_(1, 1, "TMS TimerPool") {
  std::lock_guard lock(timerPool_.impl_->mutex);
  timerPool_.impl_->addThreadLocked();
}

TimerElasticThreadPool::~TimerElasticThreadPool() { Stop(); }

void TimerElasticThreadPool::Stop() {
  // Waiting timers would otherwise keep the timer thread (and this call)
  // busy until they are due; stopped first, so that no timer posts a task
  // to the outer pool while it stops.
  timerPool_.impl_->io.stop();
  timerPool_.Stop();
  ElasticThreadPool::Stop();
}

TimerElasticThreadPool::TimerHandle TimerElasticThreadPool::PostDelayed(Task task, int64_t delayUs) {
  auto timer = std::make_shared<AsioTimer>(timerPool_.impl_->io);
  timer->timer().expires_at(SaturatingExpiry(delayUs));
  // The completion holds the timer, so dropping the handle keeps the task.
  timer->timer().async_wait([timer, pool = impl_, task = std::move(task),
                             context = GetThreadLogContext()](const boost::system::error_code& error) mutable {
    if (error) return;
    pool->post([task = std::move(task), context = std::move(context)] {
      ScopedLogContext scoped(context);
      task();
    });
  });
  return timer;
}
