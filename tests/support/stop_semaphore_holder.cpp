// Test program playing the main server's side of the stop semaphore: it opens
// (or creates, count 1, mode 0644) the named semaphore, takes it and holds it
// until asked to release it, then posts it once and exits.
//
//   stop_semaphore_holder --name NAME [--unlink]
//
// Prints "holding /NAME" once the semaphore is taken and "released /NAME"
// after posting. Release on a line read from stdin, SIGTERM, SIGUSR1 or
// SIGINT; the end of stdin alone does not release, so the program can run
// with stdin closed. --unlink removes the name after posting (a process that
// already opened it keeps its handle).
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "stop_semaphore_holder: %s: %s\n", what, std::strerror(errno));
  return 1;
}

int Usage() {
  std::fprintf(stderr, "usage: stop_semaphore_holder --name NAME [--unlink]\n");
  return 2;
}

// Blocks until a line arrives on stdin or one of the release signals is
// pending. False when waiting itself fails.
bool WaitForRelease(int signalFd) {
  bool watchInput = true;
  while (true) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {watchInput ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if ((fds[0].revents & POLLIN) != 0) return true;
    if (fds[1].revents != 0) {
      char buffer[256];
      const ssize_t count = read(STDIN_FILENO, buffer, sizeof(buffer));
      if (count > 0 && std::memchr(buffer, '\n', static_cast<size_t>(count)) != nullptr) return true;
      if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) watchInput = false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  bool unlinkAfter = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (argument == "--unlink") {
      unlinkAfter = true;
    } else {
      return Usage();
    }
  }
  if (name.empty()) return Usage();
  if (name.front() != '/') name.insert(0, "/");

  // Signals are taken through a descriptor, so they stay blocked from here on.
  sigset_t releaseSignals;
  sigemptyset(&releaseSignals);
  for (const int signal : {SIGTERM, SIGUSR1, SIGINT}) sigaddset(&releaseSignals, signal);
  if (sigprocmask(SIG_BLOCK, &releaseSignals, nullptr) != 0) return Fail("sigprocmask");
  const int signalFd = signalfd(-1, &releaseSignals, SFD_CLOEXEC);
  if (signalFd < 0) return Fail("signalfd");

  sem_t* semaphore = sem_open(name.c_str(), O_CREAT, 0644, 1U);
  if (semaphore == SEM_FAILED) return Fail("sem_open");
  while (sem_wait(semaphore) != 0) {
    if (errno != EINTR) return Fail("sem_wait");
  }
  std::printf("holding %s\n", name.c_str());
  std::fflush(stdout);

  if (!WaitForRelease(signalFd)) return Fail("waiting for release");

  if (sem_post(semaphore) != 0) return Fail("sem_post");
  if (unlinkAfter) sem_unlink(name.c_str());
  sem_close(semaphore);
  std::printf("released %s\n", name.c_str());
  std::fflush(stdout);
  close(signalFd);
  return 0;
}
