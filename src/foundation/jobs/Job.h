// One run of an external program, made by JobRunner::createJob. It goes from
// made (pid 0) to started (pid set, registered in JobManager) to exited
// (exit code recorded by onExit, after the child has been reaped).
//
// Threading: set the program's arguments and settings before the runner
// starts it. The exit state and the exit callback are guarded by the job's
// mutex; onExit runs on a pool thread and posts the callback after unlocking.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Job {
 public:
  // The exit code reported for a child that could not be started.
  static constexpr int32_t kSpawnFailed = 0xbadf00d;

  Job(std::string path, bool detached);
  // Unless detached, waits until a started child's end has been reported;
  // then closes the output pipe.
  virtual ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Appends an argument (argument 1 onward).
  void addArgument(std::string argument);
  // Appends an argument that carries personal data or a secret: the child
  // gets it as is, the log line shows its value (the part after the first
  // "=", or all of it) masked.
  void addSecretArgument(std::string argument);
  // Sets an extra environment variable for the child; it replaces an
  // inherited one of the same name.
  void setEnvironmentVariable(const std::string& name, std::string value);
  // Argument 0 as the child sees it; empty means the path.
  void setArgv0(std::string argv0) { argv0_ = std::move(argv0); }
  // The child's scheduling priority (nice value); 0 leaves it unchanged.
  void setPriority(int32_t priority) { priority_ = priority; }
  // Close the child's standard error.
  void setCloseStderr(bool close) { closeStderr_ = close; }
  // Run on the global pool once the exit has been recorded.
  void setOnExitCallback(std::function<void()> callback);
  // The description of `code` in the exit log line.
  void setExitCodeText(int32_t code, std::string text) { exitCodeTexts_[code] = std::move(text); }
  void setDetached(bool detached) { detached_ = detached; }

  const std::string& path() const { return path_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  // 0 until started, then the child's pid.
  int32_t pid() const { return pid_.load(); }
  bool detached() const { return detached_; }

  // -1 until the exit has been recorded.
  int32_t exitCode() const;
  bool hasExited() const;
  // Waits up to `limit` for the exit; true when it has been recorded.
  bool waitForExit(std::chrono::milliseconds limit) const;

  // Records the end of the job: its exit status, minus the signal number for
  // a child ended by a signal, or kSpawnFailed. Logs it, wakes the waiters,
  // then posts the exit callback (if any) to the global pool.
  void onExit(int32_t code);

  // The command as one shell-like line: the environment entries, the path
  // and the arguments, each quoted, secrets masked.
  std::string commandText() const;

 private:
  friend class JobRunner;

  // Waits (blocking) until the started child ends, reaps it and reports the
  // exit through onExit. Runs on a pool thread.
  void reap();
  // Sends `signal` unless the child has been reaped (its pid may be reused).
  void sendSignal(int signal);
  std::string description(int32_t code) const;

  std::string path_;
  std::vector<std::string> arguments_;
  std::vector<bool> secretArguments_;  // parallel to arguments_
  std::map<std::string, std::string> environment_;
  std::string argv0_;
  std::atomic<int32_t> pid_{0};
  int stdoutRead_ = -1;
  int stdoutWrite_ = -1;
  bool closeStderr_ = false;
  int32_t priority_ = 0;
  bool detached_;
  std::map<int32_t, std::string> exitCodeTexts_;

  mutable std::mutex mutex_;
  mutable std::condition_variable exitedCondition_;
  int32_t exitCode_ = -1;               // guarded by mutex_
  bool exited_ = false;                 // guarded by mutex_
  bool reaped_ = false;                 // guarded by mutex_
  std::function<void()> onExitCallback_;  // guarded by mutex_
};
