/*
 * Starts a program with posix_spawn, optionally captures its standard output through a pipe, and
 * tracks it until it is reaped. The constructor describes the child's descriptors, signals and
 * arguments first and spawns last, so a failure in any step throws with no child started. After
 * that, running_ decides whether the pid may still be used: signal, poll, wait and the destructor
 * all test it, and it is cleared once the child has been waited for. Statuses are kept in
 * waitpid's raw form, which ExitedCleanly and DescribeStatus decode.
 */
#include "sample_main_server/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

extern char** environ;

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// posix_spawn's C objects, destroyed on every path.
class SpawnActions {
 public:
  SpawnActions() {
    if (const int error = posix_spawn_file_actions_init(&actions_)) ThrowErrno(error, "posix_spawn_file_actions_init");
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (const int error = posix_spawnattr_init(&attributes_)) ThrowErrno(error, "posix_spawnattr_init");
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The posix_spawn family returns its error number instead of setting errno, so the result itself
// is passed here.
void Check(int error, const char* what) {
  if (error != 0) ThrowErrno(error, what);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The source gives up its descriptor before the old one here is closed; the self-assignment test
  // keeps an object from emptying and refilling itself.
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const ChildProcessOptions& options) {
  SpawnActions actions;
  Check(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0), "stdin");

  // A reader sees end of file only when no process holds a write end, so the parent's copy is a
  // local and not a member.
  UniqueFd writeEnd;
  if (options.captureStdout) {
    int ends[2];
    // Close-on-exec keeps both original ends out of the new program; the copy that dup2 makes on
    // standard output does not inherit the flag.
    if (pipe2(ends, O_CLOEXEC) != 0) ThrowErrno(errno, "pipe2");
    output_.reset(ends[0]);
    writeEnd.reset(ends[1]);
    Check(posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO), "stdout");
  } else {
    Check(posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0), "stdout");
  }
  if (options.stderrFile.empty()) {
    Check(posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0), "stderr");
  } else {
    Check(posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, options.stderrFile.c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0600),
          "stderr");
  }

  // The child starts with default signal handling and nothing blocked,
  // whatever this process ignores (SIGPIPE) or blocks.
  SpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, signal);
  sigset_t none;
  sigemptyset(&none);
  Check(posix_spawnattr_setsigdefault(attributes.get(), &defaults), "setsigdefault");
  Check(posix_spawnattr_setsigmask(attributes.get(), &none), "setsigmask");
  Check(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), "setflags");

  std::vector<std::string> argumentTexts;
  argumentTexts.reserve(arguments.size() + 1);
  argumentTexts.push_back(program);
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into argumentTexts, which must not grow or change from here until the spawn.
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  const int error = posix_spawnp(&pid_, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (error != 0) {
    output_.reset();
    ThrowErrno(error, "cannot start " + program);
  }
  running_ = true;
}

ChildProcess::~ChildProcess() {
  // A child still running is killed and then reaped, so it neither outlives this object nor stays
  // behind as a zombie.
  if (!running_) return;
  ::kill(pid_, SIGKILL);
  wait();
}

void ChildProcess::signal(int signal) {
  // Once the child is reaped its pid may belong to another process, hence the test.
  if (running_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::poll() {
  if (!running_) return status_;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  // A return of 0 means the child is still running. ECHILD means there is no such child left to
  // wait for, so polling ends there too.
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    running_ = false;
    status_ = done == pid_ ? status : 0;
    return status_;
  }
  return std::nullopt;
}

int ChildProcess::wait() {
  while (running_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, 0);
    if (done == pid_) {
      running_ = false;
      status_ = status;
    } else if (done < 0 && errno != EINTR) {
      running_ = false;
    }
  }
  return status_;
}

bool ExitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::optional<std::string> FindProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is taken as a path and PATH is not searched.
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    // An empty PATH entry means the current folder, so "/usr/bin::/bin" tries "./program" second.
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last entry has no colon after it; substr has already taken the rest of the text, so the
    // search ends here.
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}
