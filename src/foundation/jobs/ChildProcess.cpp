#include "foundation/jobs/ChildProcess.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "foundation/text/SignalSafeText.h"

extern char** environ;

namespace {

// Runs in the vfork child: only async-signal-safe calls from here to the exec.
// The child shares the parent's memory until it executes the program or
// ends, so it reports a failed exec through `execError`.
// Not instrumented by the sanitizers: their run-time support is not made
// for a child that shares or copies a multithreaded (or crashed) parent.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void RunChild(const ChildProcessSetup& setup,
                                                                              const sigset_t& parentMask,
                                                                              volatile int* execError) {
  if (setup.stdoutWrite != -1) {
    ::dup2(setup.stdoutWrite, STDOUT_FILENO);
    ::close(setup.stdoutWrite);
    if (setup.stdoutRead != -1) ::close(setup.stdoutRead);
  }
  if (setup.closeStderr) ::close(STDERR_FILENO);
  if (setup.priority != 0 && ::setpriority(PRIO_PROCESS, 0, setup.priority) != 0) {
    SignalSafeText().text("Jobs: failed to set priority, errno=").number(errno).text("\n").writeTo(STDERR_FILENO);
  }
  if (setup.directory != nullptr && setup.directory[0] != '\0' && ::chdir(setup.directory) != 0) {
    SignalSafeText().text("Jobs: failed with chdir, errno=").number(errno).text("\n").writeTo(STDERR_FILENO);
  }
  // The parent's handlers must not run in a child that shares its memory
  // until the exec; the exec resets them anyway.
  for (int signal = 1; !setup.copyMemory && signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) {
      action = {};
      action.sa_handler = SIG_DFL;
      ::sigaction(signal, &action, nullptr);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &parentMask, nullptr);
  ::execve(setup.command->path(), setup.command->argv(), setup.command->envp());
  const int error = errno;
  *execError = error;
  SignalSafeText().text("Jobs: Exec of ").text(setup.command->path()).text(" failed. (").number(error).text(")\n")
      .writeTo(STDERR_FILENO);
  ::_exit(error);
}

}  // namespace

PreparedCommand::PreparedCommand(std::string path, std::vector<std::string> arguments,
                                 std::vector<std::string> environment)
    : path_(std::move(path)), arguments_(std::move(arguments)), environment_(std::move(environment)) {
  argv_.reserve(arguments_.size() + 1);
  for (std::string& argument : arguments_) argv_.push_back(argument.data());
  argv_.push_back(nullptr);
  envp_.reserve(environment_.size() + 1);
  for (std::string& entry : environment_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

std::vector<std::string> BuildChildEnvironment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) {
      merged[text] = "";
    } else {
      merged[std::string(text, equals)] = equals + 1;
    }
  }
  for (const auto& [name, value] : overrides) merged[name] = value;
  std::vector<std::string> environment;
  environment.reserve(merged.size());
  for (const auto& [name, value] : merged) environment.push_back(name + "=" + value);
  return environment;
}

__attribute__((no_sanitize("address", "undefined"))) SpawnResult SpawnChildProcess(
    const ChildProcessSetup& setup) noexcept {
  // No handler may run in the child before it has reset them.
  sigset_t all;
  sigset_t parentMask;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &parentMask);
  volatile int execError = 0;
  const pid_t pid = setup.copyMemory ? static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)) : ::vfork();
  if (pid == 0) RunChild(setup, parentMask, &execError);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &parentMask, nullptr);

  SpawnResult result;
  if (pid < 0) {
    result.error = forkError;
    result.failedCall = "vfork";
  } else if (execError != 0) {
    // After vfork the parent resumes only once the child has executed the
    // program or ended, so the child's report is complete here.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = execError;
    result.failedCall = "execve";
  } else {
    result.pid = pid;
  }
  return result;
}
