/*
 * Keeps the last module folder and a count of rescan requests in one process-wide object; path and
 * count are read separately, not as a matching pair.
 */
#include "media_decisions/LibavExtensions.h"

#include <atomic>
#include <mutex>

#include "foundation/logging/Log.h"
#include "foundation/threads/NoDestructor.h"

namespace {

struct Recorded {
  std::mutex mutex;
  std::string path;  // guarded by mutex
  std::atomic<uint64_t> rescans{0};
};

Recorded& ExtlibsState() {
  static NoDestructor<Recorded> state;
  return *state;
}

}  // namespace

void av_set_extlibs_path(const char* path) {
  Recorded& state = ExtlibsState();
  {
    const std::lock_guard lock(state.mutex);
    // A std::string cannot be assigned a null pointer.
    state.path = path ? path : "";
  }
  Log::Printf(LogLevel::Debug, "Codecs: module folder %s", path ? path : "");
}

void av_set_needs_rescan() { ++ExtlibsState().rescans; }

std::string LibavExtlibsPath() {
  Recorded& state = ExtlibsState();
  const std::lock_guard lock(state.mutex);
  // The copy is made before the lock is released.
  return state.path;
}

uint64_t LibavRescanCount() { return ExtlibsState().rescans.load(); }
