/*
 * Holds a shared_ptr to each registered job under its pid, which keeps the job alive until
 * removeJob drops the entry.
 */
#include "foundation/jobs/JobManager.h"

#include <utility>

#include "foundation/jobs/Job.h"
#include "foundation/logging/LogContext.h"
#include "foundation/threads/NoDestructor.h"

JobManager& JobManager::GetSingleton() {
  static JobManager& instance = []() -> JobManager& {
    const ScopedLogContext empty({});
    static NoDestructor<JobManager> storage;
    return *storage;
  }();
  return instance;
}

void JobManager::addJob(std::shared_ptr<Job> job) {
  const int32_t pid = job->pid();
  jobs_[pid] = std::move(job);
  jobAdded_.notify_all();
}

void JobManager::removeJob(int32_t pid) {
  // Declared outside the locked block: if this is the last reference, Job's destructor runs at the
  // end of the method, and it may block or take time with mutex_ already free.
  std::shared_ptr<Job> removed;
  {
    const std::lock_guard lock(mutex_);
    const auto found = jobs_.find(pid);
    if (found == jobs_.end()) return;
    removed = std::move(found->second);
    jobs_.erase(found);
  }
  // The job may end here, outside the registry's lock.
}

std::shared_ptr<Job> JobManager::findJob(int32_t pid) {
  const std::lock_guard lock(mutex_);
  const auto found = jobs_.find(pid);
  return found == jobs_.end() ? nullptr : found->second;
}
