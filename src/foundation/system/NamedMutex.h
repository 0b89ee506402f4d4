// A POSIX named semaphore of count 1 used as a mutex between processes. The
// server's entry opens one by a fixed name and blocks in Lock as its stop
// signal: the wait returns when the other process, which holds the semaphore,
// releases it. This side only waits; it never posts.
//
// Threading: Lock blocks its thread without a time limit; one waiter passes
// per post from the other process.
#pragma once

#include <semaphore.h>

#include <string>
#include <utility>

class NamedMutex {
 public:
  // How Open finds the semaphore.
  static constexpr int kOpenOnly = 0;      // open an existing one
  static constexpr int kReplace = 1;       // unlink the name, then create
  static constexpr int kOpenOrCreate = 2;  // open it, or create it with count 1

  // The semaphore "/<name>" (no second "/" when `name` begins with one).
  // Created semaphores have count 1 and mode 0644 less the umask. When the
  // system refuses, logs "Unable to open named mutex <name> with option <n>:
  // <reason>" and gives an object holding no semaphore; any other option
  // gives one without a log line. Never raises.
  static NamedMutex Open(const std::string& name, int option);

  // Closes the semaphore; never removes it from the system.
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // True when a semaphore is open.
  bool isOpen() const { return semaphore_ != SEM_FAILED; }
  const std::string& name() const { return name_; }

  // Waits for the semaphore; a wait interrupted by a signal is resumed. True
  // when the wait succeeded; false without a semaphore, or after logging
  // "Unable to lock named mutex <name>: <reason>" when the wait fails.
  bool Lock();

 private:
  NamedMutex(std::string name, sem_t* semaphore) : name_(std::move(name)), semaphore_(semaphore) {}

  std::string name_;                // without the leading "/"
  sem_t* semaphore_ = SEM_FAILED;   // owned; closed by the destructor
};
