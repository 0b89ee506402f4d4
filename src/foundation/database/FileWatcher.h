// A thread, "TMS FileWatcher", that polls the modification times of a list of
// watched files and calls handleChangedFile once per pass in which a file
// became newer than the newest file of the previous pass. The first pass runs
// at once (and reports every readable file unless the watcher was made with
// skipFirstPass), then a pass follows 1 second later and every 2 seconds
// after that.
//
// Threading: start and stop may be called from any thread except the
// watcher's own. The watcher thread holds the state lock while it runs a pass
// and calls handleChangedFile, so stop returns only after a running handler
// has finished. A subclass that overrides handleChangedFile must call stop in
// its own destructor, before its parts are torn down.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FileWatcher {
 public:
  // Not started, empty watch list, newest time -1, stop flag clear.
  explicit FileWatcher(bool skipFirstPass);
  // stop().
  virtual ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Starts the thread unless it runs; after stop, joins the old thread and
  // starts a new one.
  void start();
  // Sets the stop flag, wakes the thread and joins it. Returns at once when
  // the flag is already set.
  void stop();
  // The stop flag: set by stop, cleared by start.
  bool stopRequested() const { return stop_.load(); }

 protected:
  // Called on the watcher thread after a pass found a changed file.
  virtual void handleChangedFile() {}

  // Replaces the watched paths.
  void setWatchList(std::vector<std::string> paths);
  // The newest modification time (epoch seconds) a later file must exceed.
  void setNewestTime(int64_t epochSeconds);
  int64_t newestTime() const;

 public:
  // Test-only: the waits after the first pass and after every later pass.
  void setPassIntervalsForTesting(std::chrono::milliseconds afterFirst, std::chrono::milliseconds afterLater);

 private:
  void threadMain();
  // One pass over the watch list; returns the newest time seen (-1 for none)
  // and whether a file was reported as changed.
  int64_t scanFiles(bool& changed);

  mutable std::recursive_mutex listMutex_;
  std::vector<std::string> watchList_;   // guarded by listMutex_
  int64_t newestTime_ = -1;              // guarded by listMutex_
  bool skipPass_;                        // guarded by listMutex_

  std::recursive_mutex stateMutex_;  // held by the thread while it runs a pass
  std::mutex controlMutex_;          // serialises start and stop
  std::thread thread_;               // guarded by controlMutex_

  // Set under waitMutex_ so that the thread, which tests it under that mutex
  // before it waits, cannot miss the wake-up.
  std::atomic<bool> stop_{false};
  std::mutex waitMutex_;
  std::condition_variable waitCondition_;
  std::chrono::milliseconds firstInterval_{1000};  // guarded by controlMutex_
  std::chrono::milliseconds laterInterval_{2000};  // guarded by controlMutex_
};
