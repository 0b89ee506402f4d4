// The timeline reports of one played stream. Each added entry is sent to
// every client, in list order, on the process-wide pool "TMS TL Client"
// (0 to 3 threads). At most one send runs per queue; entries added while it
// runs are coalesced so that only the newest waits, and it is sent next.
//
// Threading: add may be called from any thread and never waits for the
// network. The queue must be owned through a shared reference; a running
// send keeps the queue alive, so the owner may drop it right after its last
// add and that entry is still sent.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "server_client/TimelineEntry.h"

class TimelineClient;

class TimelineQueue : public std::enable_shared_from_this<TimelineQueue> {
 public:
  explicit TimelineQueue(std::vector<std::shared_ptr<TimelineClient>> clients);
  TimelineQueue(const TimelineQueue&) = delete;
  TimelineQueue& operator=(const TimelineQueue&) = delete;

  // Queues `entry`. While a send runs the entry replaces the pending one (an
  // older pending entry is lost; an entry with state kNone just clears it).
  // On an idle queue the entry starts a send, except an entry with state
  // kNone, which is ignored. Throws std::bad_weak_ptr, leaving the queue
  // unchanged and idle, when it would start a send while the queue is not
  // owned through a shared reference.
  void add(const TimelineEntry& entry);

  // Test hook: sends of all queues posted to the pool and not yet finished
  // (a send finishes after its last report's answer).
  static uint64_t UnfinishedSendsForTesting();

 private:
  // The pool task: reports `current_` to every client, then takes the pending
  // entry, until none is left.
  void send();

  const std::vector<std::shared_ptr<TimelineClient>> clients_;
  std::mutex mutex_;
  TimelineEntry current_;  // guarded by mutex_; state kNone exactly when no send runs
  TimelineEntry pending_;  // guarded by mutex_; state kNone when nothing waits
};
