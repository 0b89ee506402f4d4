// Runs one external program as a child process. A runner is made for a
// program path, createJob makes its current Job (arguments and settings go
// there), run starts it. Each started child is reaped on the global pool and
// its end reported through Job::onExit.
//
// Unless detached, a runner stops its child (SIGKILL, or SIGINT when
// TARN_MEDIA_SERVER_IS_TORVEL is set) when destroyed before the child ended.
//
// Threading: run may be called from any thread; starts are serialised
// process-wide (the ServerState mutex, then the JobManager mutex).
// isFinished, kill and signal may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Job;

class JobRunner {
 public:
  explicit JobRunner(std::string path);
  virtual ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Makes a Job for the runner's path (detached when the runner is) and makes
  // it the current job.
  virtual std::shared_ptr<Job> createJob();

  // Starts the current job's program. True when a child process was made;
  // false when the server is shutting down, when there is no current job,
  // or when the start failed, also when the program could not be executed
  // (then the job's exit is reported with Job::kSpawnFailed). outputFd receives the read end of the output pipe
  // when output is captured (owned by the job: do not close it), else -1.
  virtual bool run(int32_t& outputFd);
  virtual bool run();

  // True when killed, when there is no job, or when the job has exited.
  bool isFinished() const;
  // Stops the job once.
  void kill();
  // Sends `signal` to the job's child while it runs.
  void signal(int32_t signal);

  void setDirectory(std::string directory) { directory_ = std::move(directory); }
  void setCaptureOutput(bool capture) { captureOutput_ = capture; }
  // A detached runner never stops its child, and its jobs are detached.
  void setDetached(bool detached) { detached_ = detached; }
  const std::string& path() const { return path_; }

 private:
  bool start(const std::shared_ptr<Job>& job, int32_t& outputFd);

  const std::string path_;
  std::string directory_;
  bool captureOutput_ = false;
  bool detached_ = false;
  mutable std::mutex mutex_;
  std::shared_ptr<Job> job_;  // guarded by mutex_
  bool killed_ = false;       // guarded by mutex_
};
