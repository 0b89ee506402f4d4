// A fake main server in a child process, forked before the benchmark starts
// any thread, so the server's threads and memory stay out of what the parent
// measures. The child fills the server, tells the parent its base URL and one
// number (the listing's size) through a pipe, and ends when the parent closes
// its end of the other pipe: when this object goes, or when the parent exits.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/FakeMainServer.h"

class ForkedFakeServer {
 public:
  // `serve(FakeMainServer&)` runs in the child and returns the number to announce.
  template <class Serve>
  explicit ForkedFakeServer(Serve serve) {
    int ready[2];
    int done[2];
    if (pipe(ready) != 0) return;
    if (pipe(done) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(done[1]);
      ServeUntilDone(serve, ready[1], done[0]);
    }
    // The other ends are closed so that the end of either process reads as end of file.
    close(ready[1]);
    close(done[0]);
    if (pid_ < 0) {
      close(ready[0]);
      close(done[1]);
      return;
    }
    done_ = done[1];
    std::string announcement;
    char byte;
    while (read(ready[0], &byte, 1) == 1 && byte != '\n') announcement += byte;
    close(ready[0]);
    const std::size_t space = announcement.find(' ');
    if (space == std::string::npos) return;
    baseUrl_ = announcement.substr(0, space);
    announced_ = std::strtol(announcement.c_str() + space + 1, nullptr, 10);
  }

  ~ForkedFakeServer() {
    if (done_ >= 0) close(done_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  ForkedFakeServer(const ForkedFakeServer&) = delete;
  ForkedFakeServer& operator=(const ForkedFakeServer&) = delete;

  // False when the child could not be made or did not announce itself.
  bool started() const { return !baseUrl_.empty(); }
  const std::string& baseUrl() const { return baseUrl_; }
  long announced() const { return announced_; }

 private:
  template <class Serve>
  [[noreturn]] static void ServeUntilDone(Serve& serve, int ready, int done) {
    FakeMainServer fake;
    const long number = serve(fake);
    const std::string announcement = fake.baseUrl() + " " + std::to_string(number) + "\n";
    if (write(ready, announcement.data(), announcement.size()) != static_cast<ssize_t>(announcement.size())) _exit(1);
    char byte;
    while (read(done, &byte, 1) > 0) {
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int done_ = -1;
  std::string baseUrl_;
  long announced_ = 0;
};
