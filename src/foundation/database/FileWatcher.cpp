/*
 * Polls watched files on a background thread and calls a virtual handler when one is newer than a
 * stored baseline time. start() launches threadMain, which repeats a scan, the handler call if
 * needed, and a wait that stop() can cut short. The baseline and the watch list are shared with
 * callers under the list lock, while the stop flag links start(), stop() and the loop. The
 * baseline moves on only after the wait, so a scan is compared with the result of the pass before
 * it.
 */
#include "foundation/database/FileWatcher.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "foundation/files/TimeUtils.h"
#include "foundation/logging/Log.h"

namespace {

std::string LocalTimeText(int64_t epoch) {
  std::tm tm{};
  EpochToTm(epoch, tm, false);
  return TmToString(tm, true);
}

}  // namespace

FileWatcher::FileWatcher(bool skipFirstPass) : skipPass_(skipFirstPass) {}

FileWatcher::~FileWatcher() { stop(); }

void FileWatcher::start() {
  const std::lock_guard control(controlMutex_);
  if (stop_.load()) {
    if (thread_.joinable()) thread_.join();
  } else if (thread_.joinable()) {
    return;
  }
  {
    const std::lock_guard wait(waitMutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] {
    // Linux allows a thread name of 15 characters plus the terminator; this one has exactly 15, so
    // a longer name would be refused.
    pthread_setname_np(pthread_self(), "TMS FileWatcher");
    threadMain();
  });
}

void FileWatcher::stop() {
  std::thread thread;
  {
    const std::lock_guard control(controlMutex_);
    if (stop_.load()) return;
    {
      const std::lock_guard wait(waitMutex_);
      stop_ = true;
    }
    waitCondition_.notify_all();
    // The handle is moved out so that the join happens after the control lock is released.
    // threadMain takes that lock to read its intervals, so joining under it could deadlock with a
    // thread that has just started.
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    // Stopped from its own handler: the thread ends after this pass.
    thread.detach();
  } else {
    thread.join();
  }
}

void FileWatcher::setWatchList(std::vector<std::string> paths) {
  const std::lock_guard list(listMutex_);
  watchList_ = std::move(paths);
}

void FileWatcher::setNewestTime(int64_t epochSeconds) {
  const std::lock_guard list(listMutex_);
  newestTime_ = epochSeconds;
}

int64_t FileWatcher::newestTime() const {
  const std::lock_guard list(listMutex_);
  return newestTime_;
}

void FileWatcher::setPassIntervalsForTesting(std::chrono::milliseconds afterFirst,
                                             std::chrono::milliseconds afterLater) {
  const std::lock_guard control(controlMutex_);
  firstInterval_ = afterFirst;
  laterInterval_ = afterLater;
}

int64_t FileWatcher::scanFiles(bool& changed) {
  // Held for the whole scan, so every file is compared with the same baseline and setWatchList()
  // from another thread waits.
  const std::lock_guard list(listMutex_);
  int64_t newest = -1;
  changed = false;
  for (const std::string& path : watchList_) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      const int error = errno;
      if (error != 0) {
        Log::Printf(LogLevel::Warn, "Warning: ex: %s, couldn't check file: %s", std::strerror(error), path.c_str());
      } else {
        Log::Printf(LogLevel::Warn, "Warning: Couldn't check file: %s\n", path.c_str());
      }
      // An unreadable file adds nothing to the result. If files have times 100 and 200 and the
      // second fails, the baseline falls to 100, and the second is reported again once it is
      // readable.
      continue;
    }
    const int64_t time = status.st_mtime;
    // A baseline of 0 or -1 means no known time, so any readable file counts as changed. Otherwise
    // the file must be strictly newer: with baseline 100, a time of 100 is ignored and 101 is
    // reported.
    if (!skipPass_ && (newestTime_ == 0 || newestTime_ == -1 || newestTime_ < time)) {
      if (newestTime_ == -1) {
        Log::Printf(LogLevel::Debug, "File %s changed: %lld => %s (%lld).\n", path.c_str(), -1LL,
                    LocalTimeText(time).c_str(), static_cast<long long>(time));
      } else {
        Log::Printf(LogLevel::Debug, "File %s changed: %s (%lld) => %s (%lld).\n", path.c_str(),
                    LocalTimeText(newestTime_).c_str(), static_cast<long long>(newestTime_),
                    LocalTimeText(time).c_str(), static_cast<long long>(time));
      }
      changed = true;
    }
    newest = LaterTime(newest, time);
  }
  return newest;
}

void FileWatcher::threadMain() {
  std::chrono::milliseconds firstInterval;
  std::chrono::milliseconds laterInterval;
  {
    // The intervals are copied once per thread, so a later change applies from the next start.
    const std::lock_guard control(controlMutex_);
    firstInterval = firstInterval_;
    laterInterval = laterInterval_;
  }
  std::unique_lock state(stateMutex_);
  bool firstPass = true;
  while (!stop_.load()) {
    bool changed = false;
    const int64_t newest = scanFiles(changed);
    bool skip = false;
    {
      const std::lock_guard list(listMutex_);
      skip = skipPass_;
    }
    if (!stop_.load() && changed && !skip) handleChangedFile();

    state.unlock();
    {
      std::unique_lock wait(waitMutex_);
      // The predicate ignores spurious wake-ups and ends the wait at once if stop was set before
      // it began.
      waitCondition_.wait_for(wait, firstPass ? firstInterval : laterInterval, [this] { return stop_.load(); });
    }
    state.lock();

    {
      const std::lock_guard list(listMutex_);
      // This stores the time seen before the handler ran, so a file touched during the handler is
      // still newer on the next pass. It also overwrites any setNewestTime() call made during the
      // handler or the wait.
      newestTime_ = newest;
      skipPass_ = false;
    }
    firstPass = false;
  }
}
