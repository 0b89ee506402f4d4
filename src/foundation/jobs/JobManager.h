// The process-wide registry of started children, by pid. A child stays
// registered until it has been reaped and its end reported.
//
// Threading: one mutex guards the map. JobRunner::run holds it from before
// it builds a child's vectors until the child is registered (lock order: the
// ServerState mutex first).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class Job;
template <typename T>
class NoDestructor;

class JobManager {
 public:
  // Made on first use under an empty log context; never destroyed.
  static JobManager& GetSingleton();

  std::mutex& mutex() { return mutex_; }

  // Stores `job` under its pid (replacing an entry of the same pid) and wakes
  // the waiters of jobAdded. REQUIRES: mutex() held.
  void addJob(std::shared_ptr<Job> job);
  // Drops the entry of `pid`, if any. Takes the mutex.
  void removeJob(int32_t pid);
  // The job registered under `pid`, or empty. Takes the mutex.
  std::shared_ptr<Job> findJob(int32_t pid);

 private:
  friend class NoDestructor<JobManager>;
  JobManager() = default;

  std::mutex mutex_;
  std::condition_variable jobAdded_;
  std::map<int32_t, std::shared_ptr<Job>> jobs_;  // guarded by mutex_
};
