/*
 * Opens a named semaphore in one of three ways and waits on it. The helpers hand back what
 * sem_open returned and leave its errno in place, so Open is where a failure gets logged.
 * SEM_FAILED is the one mark for holding nothing: the destructor, both moves and Lock test or set
 * it, so a handle is closed once.
 */
#include "foundation/system/NamedMutex.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "foundation/logging/Log.h"

namespace {

constexpr mode_t kSemaphoreMode = 0644;

std::string SemaphoreErrorText(int error) { return std::generic_category().message(error); }

sem_t* CreateExclusive(const std::string& path) {
  return sem_open(path.c_str(), O_CREAT | O_EXCL, kSemaphoreMode, 1U);
}

sem_t* OpenExisting(const std::string& path) { return sem_open(path.c_str(), 0); }

sem_t* OpenOrCreate(const std::string& path) {
  while (true) {
    sem_t* semaphore = CreateExclusive(path);
    // Success or an error other than EEXIST is final. EEXIST means the name is taken, so it is
    // opened instead.
    if (semaphore != SEM_FAILED || errno != EEXIST) return semaphore;
    semaphore = OpenExisting(path);
    // ENOENT: the other side removed it between the two calls; create again.
    if (semaphore != SEM_FAILED || errno != ENOENT) return semaphore;
  }
}

}  // namespace

NamedMutex NamedMutex::Open(const std::string& name, int option) {
  const bool rooted = !name.empty() && name.front() == '/';
  const std::string path = rooted ? name : "/" + name;
  // "/stop" and "stop" both give the path "/stop" and the bare name "stop", which the log lines
  // use.
  std::string bareName = rooted ? name.substr(1) : name;

  sem_t* semaphore = SEM_FAILED;
  switch (option) {
    case kOpenOrCreate:
      semaphore = OpenOrCreate(path);
      break;
    case kReplace:
      // The result is ignored because the name need not exist. A process that still has the old
      // semaphore open keeps it, separate from the new one.
      sem_unlink(path.c_str());
      semaphore = CreateExclusive(path);
      break;
    case kOpenOnly:
      semaphore = OpenExisting(path);
      break;
    default:
      return NamedMutex(std::move(bareName), SEM_FAILED);
  }
  if (semaphore == SEM_FAILED) {
    // Copied first, since building the log arguments may change errno.
    const int error = errno;
    Log::Printf(LogLevel::Error, "Unable to open named mutex %s with option %d: %s", bareName.c_str(), option,
                SemaphoreErrorText(error).c_str());
  }
  return NamedMutex(std::move(bareName), semaphore);
}

NamedMutex::~NamedMutex() {
  if (semaphore_ != SEM_FAILED) sem_close(semaphore_);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : name_(std::move(other.name_)), semaphore_(std::exchange(other.semaphore_, SEM_FAILED)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  // Without this test a self-move would close the semaphore and then keep the closed handle.
  if (this != &other) {
    if (semaphore_ != SEM_FAILED) sem_close(semaphore_);
    name_ = std::move(other.name_);
    semaphore_ = std::exchange(other.semaphore_, SEM_FAILED);
  }
  return *this;
}

bool NamedMutex::Lock() {
  if (semaphore_ == SEM_FAILED) return false;
  int result = 0;
  // A signal handled on this thread must not count as the release: the
  // caller treats a return from the wait as the other side's stop signal.
  do {
    result = sem_wait(semaphore_);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    Log::Printf(LogLevel::Error, "Unable to lock named mutex %s: %s", name_.c_str(), SemaphoreErrorText(error).c_str());
    return false;
  }
  return true;
}
