/*
 * Carries one child process from its configured command line to its recorded exit. reap() runs on
 * a pool thread: it waits for the child's end, collects the status, hands the code to onExit and
 * then drops the job from JobManager. onExit wakes the destructor and waitForExit and posts the
 * callback. sendSignal shares mutex_ and reaped_ with reap(), so a signal cannot reach a reused
 * pid.
 */
#include "foundation/jobs/Job.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "foundation/jobs/JobManager.h"
#include "foundation/jobs/ShellQuote.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/GlobalThreadPool.h"

namespace {

void CloseIfOpen(int& descriptor) {
  if (descriptor != -1) {
    ::close(descriptor);
    descriptor = -1;
  }
}

// The argument as the log shows it: the value after the first "=" (all of it
// without one) masked.
std::string MaskedArgument(const std::string& argument) {
  std::string shown = argument;
  const std::size_t equals = argument.find('=');
  // For "--token=abc" masking starts at index 8, just after the "="; for "abc" it starts at 0.
  const std::size_t start = equals == std::string::npos ? 0 : equals + 1;
  Log::GetSingleton().MaskSecret(shown, start, std::string_view(argument).substr(start));
  return shown;
}

}  // namespace

Job::Job(std::string path, bool detached) : path_(std::move(path)), detached_(detached) {}

Job::~Job() {
  // A job that was never started still has pid 0 and must not wait, since no reaper would report
  // its end.
  if (pid_.load() > 0 && !detached_) {
    std::unique_lock lock(mutex_);
    exitedCondition_.wait(lock, [this] { return exited_; });
  }
  CloseIfOpen(stdoutRead_);
  CloseIfOpen(stdoutWrite_);
}

void Job::addArgument(std::string argument) {
  arguments_.push_back(std::move(argument));
  // Pushed together with the argument, because commandText looks up both vectors with the same
  // index.
  secretArguments_.push_back(false);
}

void Job::addSecretArgument(std::string argument) {
  arguments_.push_back(std::move(argument));
  secretArguments_.push_back(true);
}

void Job::setEnvironmentVariable(const std::string& name, std::string value) { environment_[name] = std::move(value); }

void Job::setOnExitCallback(std::function<void()> callback) {
  const std::lock_guard lock(mutex_);
  onExitCallback_ = std::move(callback);
}

int32_t Job::exitCode() const {
  const std::lock_guard lock(mutex_);
  return exitCode_;
}

bool Job::hasExited() const {
  const std::lock_guard lock(mutex_);
  return exited_;
}

bool Job::waitForExit(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return exitedCondition_.wait_for(lock, limit, [this] { return exited_; });
}

std::string Job::description(int32_t code) const {
  // A text set for this code wins over the built-in ones below, even for 0 or a negative code.
  if (const auto found = exitCodeTexts_.find(code); found != exitCodeTexts_.end()) return found->second;
  if (code == 0) return "success";
  // Negative codes are negated signal numbers, so -9 gives the text for signal 9.
  if (code < 0) return fmt::format("signal: {}", ::strsignal(-code));
  if (code == kSpawnFailed) return "failed to spawn child";
  return "failure";
}

void Job::onExit(int32_t code) {
  Log::Printf(LogLevel::Debug, "Jobs: '%s' exit code for process %d is %d (%s)", path_.c_str(), pid_.load(), code,
              description(code).c_str());
  std::function<void()> callback;
  {
    const std::lock_guard lock(mutex_);
    exitCode_ = code;
    exited_ = true;
    exitedCondition_.notify_all();
    // Taken out under the lock, so the callback is posted at most once and runs without mutex_
    // held; it can then call hasExited() on this job without a deadlock.
    callback = std::move(onExitCallback_);
    onExitCallback_ = nullptr;
  }
  if (callback) GlobalThreadPool::GetSingleton().Post(std::move(callback));
}

void Job::reap() {
  const pid_t pid = pid_.load();
  // Wait without reaping: until the pid is collected below it cannot be
  // reused, so a signal sent meanwhile reaches this child or nobody.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // Stays 1 when the status cannot be collected.
  int32_t code = 1;
  {
    // The status is collected and reaped_ set under one lock, so sendSignal either signals before
    // the pid is released or sees the flag and sends nothing. The child has normally ended by now,
    // so the lock is held only briefly.
    const std::lock_guard lock(mutex_);
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    reaped_ = true;
    if (reaped == pid) {
      if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        code = -WTERMSIG(status);
      }
    } else {
      Log::Printf(LogLevel::Warn, "Jobs: cannot collect the exit status of process %d: %s", pid,
                  std::strerror(errno));
    }
  }
  onExit(code);
  JobManager::GetSingleton().removeJob(pid);
}

void Job::sendSignal(int signal) {
  const std::lock_guard lock(mutex_);
  const int32_t pid = pid_.load();
  // kill() treats 0 and negative pids as process groups, so a job that has not started must not
  // get that far.
  if (pid <= 0 || reaped_) return;
  Log::Printf(LogLevel::Debug, "Signalling job ID %d with %d", pid, signal);
  ::kill(pid, signal);
}

std::string Job::commandText() const {
  std::string text;
  for (const auto& [name, value] : environment_) text += fmt::format("{}={} ", name, ShellQuote(value));
  text += ShellQuote(path_);
  // For this program a custom argument 0 is shown after the path; for others the text leaves it
  // out.
  if (std::filesystem::path(path_).filename() == "Tarn Media Server" && !argv0_.empty()) {
    text += fmt::format(" {}", ShellQuote(argv0_));
  }
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    text += fmt::format(" {}", ShellQuote(secretArguments_[i] ? MaskedArgument(arguments_[i]) : arguments_[i]));
  }
  return text;
}
