/*
 * Keeps a named semaphore at zero so that waiters block until release() posts.
 */
#include "bench/support/HeldStopSemaphore.h"

#include <fcntl.h>

#include <stdexcept>

HeldStopSemaphore::HeldStopSemaphore(const std::string& name) : name_("/" + name) {
  ::sem_unlink(name_.c_str());
  // O_EXCL fails on an existing name, whose count need not be zero.
  semaphore_ = ::sem_open(name_.c_str(), O_CREAT | O_EXCL, 0644, 0);
  if (semaphore_ == SEM_FAILED) throw std::runtime_error("cannot make the stop semaphore " + name_);
}

HeldStopSemaphore::~HeldStopSemaphore() {
  ::sem_close(semaphore_);
  ::sem_unlink(name_.c_str());
}

void HeldStopSemaphore::release() { ::sem_post(semaphore_); }
