// The stop semaphore the DLNA server waits on, made and held by a benchmark
// (in its private /dev/shm) as the main media server holds it.
#pragma once

#include <semaphore.h>

#include <string>

class HeldStopSemaphore {
 public:
  // Makes "/<name>" anew, taken. Throws std::runtime_error when it cannot.
  explicit HeldStopSemaphore(const std::string& name);
  ~HeldStopSemaphore();
  HeldStopSemaphore(const HeldStopSemaphore&) = delete;
  HeldStopSemaphore& operator=(const HeldStopSemaphore&) = delete;

  // Lets one waiter pass: the server takes it and stops, and it is held again.
  void release();

 private:
  std::string name_;
  sem_t* semaphore_ = SEM_FAILED;
};
