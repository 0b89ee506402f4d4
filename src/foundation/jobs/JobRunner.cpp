/*
 * Starts, signals and kills a child process through the Job it created last. createJob comes first
 * and the caller configures the job; run then builds the command, spawns the child, registers it
 * and posts the reaper to the global pool. A failed spawn is thrown inside start, and run turns it
 * into a false result and an exit report of kSpawnFailed. Destroying a runner that is not detached
 * kills its unfinished child.
 */
#include "foundation/jobs/JobRunner.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/jobs/ChildProcess.h"
#include "foundation/jobs/Job.h"
#include "foundation/jobs/JobManager.h"
#include "foundation/jobs/ServerState.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/threads/AtScopeExit.h"
#include "foundation/threads/GlobalThreadPool.h"

JobRunner::JobRunner(std::string path) : path_(std::move(path)) {}

JobRunner::~JobRunner() {
  if (!detached_ && !isFinished()) kill();
}

std::shared_ptr<Job> JobRunner::createJob() {
  auto job = std::make_shared<Job>(path_, detached_);
  const std::lock_guard lock(mutex_);
  // Replaces an earlier job, which kill and signal then no longer reach.
  job_ = job;
  return job;
}

bool JobRunner::run() {
  int32_t ignored = -1;
  return run(ignored);
}

bool JobRunner::run(int32_t& outputFd) {
  outputFd = -1;
  std::shared_ptr<Job> job;
  {
    const std::lock_guard lock(mutex_);
    job = job_;
  }
  if (!job) {
    Log::Printf(LogLevel::Error, "Jobs: no job to run for %s", path_.c_str());
    return false;
  }
  try {
    return start(job, outputFd);
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Jobs: failed to start child process %s: %s", job->path().c_str(), e.what());
    // By now the unwinding has released start's locks. The captured shared_ptr keeps the job alive
    // until the pool has reported the failure.
    GlobalThreadPool::GetSingleton().Post([job] { job->onExit(Job::kSpawnFailed); });
    return false;
  }
}

bool JobRunner::start(const std::shared_ptr<Job>& job, int32_t& outputFd) {
  const LogContextPush context("JobRunner");
  ServerState& serverState = ServerState::GetSingleton();
  const std::lock_guard stateLock(serverState.mutex());
  // The state mutex stays held until start returns, so nothing that takes it can run between this
  // check and the child's registration. This return reports no exit, so the job's callback is not
  // run.
  if (serverState.state() == ServerState::kShuttingDown) {
    Log::Printf(LogLevel::Debug, "exec of %s cancelled. In shutdown state.", job->path().c_str());
    return false;
  }

  if (captureOutput_) {
    int descriptors[2] = {-1, -1};
    if (CreatePipe(descriptors) != 0) {
      // The start goes on without a pipe: the child keeps the inherited standard output.
      Log::Printf(LogLevel::Error, "Jobs: pipe returned error, errno=%d", errno);
    } else {
      job->stdoutRead_ = descriptors[0];
      job->stdoutWrite_ = descriptors[1];
    }
  }
  // The child has its own copy of the write end; the parent's goes.
  const AtScopeExit closeWriteEnd([&job] {
    // While the parent held a write end, a reader of the pipe would never see end of file. This
    // also runs when the spawn fails and throws.
    if (job->stdoutWrite_ != -1) {
      ::close(job->stdoutWrite_);
      job->stdoutWrite_ = -1;
    }
  });

  JobManager& jobs = JobManager::GetSingleton();
  const std::lock_guard jobsLock(jobs.mutex());

  std::vector<std::string> arguments;
  arguments.reserve(job->arguments().size() + 1);
  arguments.push_back(job->argv0_.empty() ? job->path() : job->argv0_);
  arguments.insert(arguments.end(), job->arguments().begin(), job->arguments().end());
  const PreparedCommand command(job->path(), std::move(arguments), BuildChildEnvironment(job->environment_));

  Log::Printf(LogLevel::Debug, "Job running: %s", job->commandText().c_str());
  if (!directory_.empty()) Log::Printf(LogLevel::Debug, "In directory: %s", directory_.c_str());

  ChildProcessSetup setup;
  setup.command = &command;
  setup.stdoutWrite = job->stdoutWrite_;
  setup.stdoutRead = job->stdoutRead_;
  setup.closeStderr = job->closeStderr_;
  setup.priority = job->priority_;
  setup.directory = directory_.c_str();
  const SpawnResult spawned = SpawnChildProcess(setup);
  if (spawned.pid < 0) throw std::system_error(spawned.error, std::generic_category(), spawned.failedCall);
  const pid_t pid = spawned.pid;

  // Has to be set before addJob, which uses it as the key, and before reap, which waits on it.
  job->pid_ = pid;
  Log::Printf(LogLevel::Debug, "Jobs: Starting child process with pid %d", pid);
  jobs.addJob(job);
  // Posted after addJob, so reap's removeJob finds the entry even if the child ends at once.
  GlobalThreadPool::GetSingleton().Post([job] { job->reap(); });
  // The job still owns this descriptor and closes it in its destructor, so the caller must not
  // close it and can read only while the job lives.
  if (captureOutput_) outputFd = job->stdoutRead_;
  return true;
}

bool JobRunner::isFinished() const {
  const std::lock_guard lock(mutex_);
  if (killed_ || !job_) return true;
  return job_->hasExited();
}

void JobRunner::kill() {
  const std::lock_guard lock(mutex_);
  if (killed_ || !job_) {
    Log::Printf(LogLevel::Debug, "Job was already killed, not killing again.");
    return;
  }
  Log::Printf(LogLevel::Debug, "Killing job.");
  job_->sendSignal(std::getenv("TARN_MEDIA_SERVER_IS_TORVEL") != nullptr ? SIGINT : SIGKILL);
  // From here isFinished returns true without waiting for the child's actual end.
  killed_ = true;
}

void JobRunner::signal(int32_t signal) {
  std::shared_ptr<Job> job;
  {
    const std::lock_guard lock(mutex_);
    job = job_;
  }
  // Unlike kill, this leaves killed_ alone, so isFinished still follows the recorded exit.
  if (job) job->sendSignal(signal);
}
