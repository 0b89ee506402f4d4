/*
 * Takes a named semaphore without waiting and gives it back once. held_ records that a post is
 * still owed, so release() and the destructor together post at most once.
 */
#include "sample_main_server/StopSemaphore.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace {

constexpr mode_t kSemaphoreMode = 0644;

[[noreturn]] void ThrowSemaphoreError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

StopSemaphore::StopSemaphore(const std::string& name)
    : path_(!name.empty() && name.front() == '/' ? name : "/" + name) {
  // Without O_EXCL an existing semaphore is opened with its present count; the mode and the 1
  // apply only to a new one.
  semaphore_ = sem_open(path_.c_str(), O_CREAT, kSemaphoreMode, 1U);
  if (semaphore_ == SEM_FAILED) ThrowSemaphoreError("cannot open the stop semaphore " + path_);
  while (sem_trywait(semaphore_) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      // Saved first, because sem_close may change errno.
      const int error = errno;
      sem_close(semaphore_);
      throw std::system_error(error, std::generic_category(), "cannot take the stop semaphore " + path_);
    }
    // Count 0: left taken by an earlier run. A new semaphore under the name,
    // created taken; a DLNA server started from now on opens this one.
    sem_close(semaphore_);
    // Only the name goes; a process that has the old semaphore open keeps it.
    sem_unlink(path_.c_str());
    semaphore_ = sem_open(path_.c_str(), O_CREAT | O_EXCL, kSemaphoreMode, 0U);
    if (semaphore_ == SEM_FAILED) ThrowSemaphoreError("cannot replace the stop semaphore " + path_);
    replacedStale_ = true;
    break;
  }
  held_ = true;
}

StopSemaphore::~StopSemaphore() {
  release();
  if (semaphore_ != SEM_FAILED) sem_close(semaphore_);
}

void StopSemaphore::release() {
  if (!held_) return;
  held_ = false;
  sem_post(semaphore_);
}
