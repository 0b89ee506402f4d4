// The main server's side of the stop semaphore: a POSIX named semaphore of
// count 1 that the main server takes and holds while it runs. The DLNA server
// waits on it and stops as soon as it can take it, so releasing it (one post)
// tells the DLNA server to stop.
#pragma once

#include <semaphore.h>

#include <string>

// The name both servers use.
inline constexpr const char* kStopSemaphoreName = "9334581e-7251-4ef7-a8ec-5bfe8e89ff68";

class StopSemaphore {
 public:
  // Opens "/<name>" (created with count 1 and mode 0644 when missing) and
  // takes it without waiting. A semaphore of that name whose count is already
  // 0 is left over from an earlier run (a DLNA server that stopped takes the
  // released count and keeps it): the name is then replaced by a new
  // semaphore created already taken. Throws std::system_error on failure.
  explicit StopSemaphore(const std::string& name);
  // Releases the semaphore when still held, then closes it (the name stays,
  // as the DLNA server may have it open).
  ~StopSemaphore();
  StopSemaphore(const StopSemaphore&) = delete;
  StopSemaphore& operator=(const StopSemaphore&) = delete;

  // Posts once: a waiting DLNA server stops. Later calls do nothing.
  void release();
  bool replacedStale() const { return replacedStale_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  sem_t* semaphore_ = SEM_FAILED;
  bool held_ = false;
  bool replacedStale_ = false;
};
