// Starting a program as a child process with vfork and execve. Everything the
// child needs is prepared beforehand (PreparedCommand), so that between the
// fork and the exec the child only calls async-signal-safe functions and
// allocates nothing: this is safe in a multithreaded process and inside a
// signal handler.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// A program path with its argument and environment vectors in the form
// execve takes them. Not copyable or movable: the vectors point into it.
class PreparedCommand {
 public:
  // `arguments` starts with argument 0; `environment` holds "NAME=value" entries.
  PreparedCommand(std::string path, std::vector<std::string> arguments, std::vector<std::string> environment);
  PreparedCommand(const PreparedCommand&) = delete;
  PreparedCommand& operator=(const PreparedCommand&) = delete;

  const char* path() const { return path_.c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::string path_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// The child's environment: the process's own, each entry split at its first
// "=" (an entry without one gives an empty value, a later entry of the same
// name wins), with `overrides` replacing or adding entries; as "NAME=value"
// in byte-wise name order.
std::vector<std::string> BuildChildEnvironment(const std::map<std::string, std::string>& overrides);

// What the child does before it executes the program.
struct ChildProcessSetup {
  const PreparedCommand* command = nullptr;
  // When not -1: becomes the child's standard output; stdoutRead (the other
  // end of the pipe) is closed in the child.
  int stdoutWrite = -1;
  int stdoutRead = -1;
  // Close the child's standard error.
  bool closeStderr = false;
  // When not 0: the child's scheduling priority (nice value).
  int priority = 0;
  // When not null or empty: the child's working directory.
  const char* directory = nullptr;
  // Give the child a copy of the memory (a plain fork, without the C
  // library's fork handlers) instead of sharing it until the exec: for a
  // process that has crashed, whose state the child must not depend on or
  // disturb. A failed exec is then not seen by the caller.
  bool copyMemory = false;
};

// What SpawnChildProcess did.
struct SpawnResult {
  // The child running the program, or -1 when there is none.
  pid_t pid = -1;
  // When pid is -1: the errno of the call that failed, and its name ("vfork",
  // or "execve" when the program could not be executed; that child has
  // already ended and been collected).
  int error = 0;
  const char* failedCall = nullptr;
};

// Creates the child (vfork unless copyMemory) and executes the program in it. Failures inside the
// child are also written to its standard error ("Jobs: failed to set
// priority, errno=%d", "Jobs: failed with chdir, errno=%d", "Jobs: Exec of %s
// failed. (%d)"); a failed exec ends the child with errno as its exit status.
// Async-signal-safe.
SpawnResult SpawnChildProcess(const ChildProcessSetup& setup) noexcept;
