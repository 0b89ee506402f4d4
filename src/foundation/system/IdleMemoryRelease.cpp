/*
 * Keeps one process-wide list of live registrations, each adding itself on construction and
 * leaving on destruction, and calls their callbacks in registration order.
 */
#include "foundation/system/IdleMemoryRelease.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/threads/NoDestructor.h"

namespace {

struct IdleMemoryReleases {
  std::mutex mutex;  // held while releases run
  std::vector<IdleMemoryRelease*> registered;
};

IdleMemoryReleases& Releases() {
  static NoDestructor<IdleMemoryReleases> releases;
  return *releases;
}

}  // namespace

IdleMemoryRelease::IdleMemoryRelease(std::function<void()> release) : release_(std::move(release)) {
  IdleMemoryReleases& releases = Releases();
  const std::lock_guard lock(releases.mutex);
  releases.registered.push_back(this);
}

IdleMemoryRelease::~IdleMemoryRelease() {
  IdleMemoryReleases& releases = Releases();
  const std::lock_guard lock(releases.mutex);
  std::erase(releases.registered, this);
}

void RunIdleMemoryReleases() {
  IdleMemoryReleases& releases = Releases();
  // Held for the whole pass, so a callback must not create or destroy a registration: the mutex is
  // not recursive, and the thread would block on itself.
  const std::lock_guard lock(releases.mutex);
  for (IdleMemoryRelease* registration : releases.registered) registration->release_();
}
