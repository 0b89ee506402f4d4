// Memory that parts of the process keep for speed and can do without (a
// database connection's page cache, a memo of recent writes), handed back
// when the process goes quiet, just before its freed memory goes back to the
// system (IdleMemoryReturn).
//
// Threading: any thread. The releases run on the idle watcher's thread, one
// at a time; ending a registration waits for its release if it is running,
// so a release never outlives what it releases.
#pragma once

#include <functional>

class IdleMemoryRelease {
 public:
  explicit IdleMemoryRelease(std::function<void()> release);
  ~IdleMemoryRelease();
  IdleMemoryRelease(const IdleMemoryRelease&) = delete;
  IdleMemoryRelease& operator=(const IdleMemoryRelease&) = delete;

 private:
  friend void RunIdleMemoryReleases();
  std::function<void()> release_;
};

// Runs the release of every registration alive.
void RunIdleMemoryReleases();
