// A program run as a child process with posix_spawn: arguments as a vector
// (no shell), standard input from /dev/null, standard output to a pipe that
// the parent reads or to /dev/null, standard error to a file or /dev/null.
// The object owns the child: destroying it kills a child that still runs and
// collects it, so no child outlives its owner or is left a zombie.
//
// Threading: one thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// An open file descriptor, closed by the destructor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct ChildProcessOptions {
  bool captureStdout = false;  // else /dev/null
  std::string stderrFile;      // appended to (created 0600); "" for /dev/null
};

class ChildProcess {
 public:
  // Starts `program` (a path, or a name looked up in PATH) with `arguments`
  // (without argument 0). Throws std::system_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const ChildProcessOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the child's standard output (when captured); the caller
  // may take it over with release().
  UniqueFd& output() { return output_; }

  // Sends `signal` while the child runs.
  void signal(int signal);
  // The exit status (as waitpid gives it) once the child has ended, without waiting.
  std::optional<int> poll();
  // Waits for the end of the child; its waitpid status.
  int wait();
  bool finished() const { return !running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
  int status_ = 0;
  UniqueFd output_;
};

// True when `status` (from waitpid) says the program exited with 0.
bool ExitedCleanly(int status);
// "exit status N" or "signal N".
std::string DescribeStatus(int status);

// The path of `program`: itself when it holds a "/", else the first
// executable file of that name in PATH; none when there is none.
std::optional<std::string> FindProgram(const std::string& program);
