#include "server_client/TimelineQueue.h"

#include <utility>

#include "foundation/logging/LogContext.h"
#include "foundation/threads/ElasticThreadPool.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/threads/ProcessStop.h"
#include "server_client/TimelineClient.h"

namespace {

constexpr uint64_t kTimelinePoolMinimumThreads = 0;
constexpr uint64_t kTimelinePoolMaximumThreads = 3;

// Never destroyed; stopped first in the process's orderly stop (its sends use
// the HTTP client).
ElasticThreadPool& TimelinePool() {
  static ElasticThreadPool& pool = []() -> ElasticThreadPool& {
    const ScopedLogContext empty({});
    static NoDestructor<ElasticThreadPool> storage(kTimelinePoolMinimumThreads, kTimelinePoolMaximumThreads,
                                                   "TMS TL Client");
    RegisterProcessStop(ProcessStopStage::kSubsystemPools, [] { storage->Stop(); });
    return *storage;
  }();
  return pool;
}

}  // namespace

uint64_t TimelineQueue::UnfinishedSendsForTesting() { return TimelinePool().pendingCount(); }

TimelineQueue::TimelineQueue(std::vector<std::shared_ptr<TimelineClient>> clients) : clients_(std::move(clients)) {}

void TimelineQueue::add(const TimelineEntry& entry) {
  const std::lock_guard lock(mutex_);
  if (current_.state != TimelineEntry::kNone) {
    pending_ = entry;
    return;
  }
  // An empty entry must not start a send: the queue would still look idle,
  // and the next add would start a second send beside it.
  if (entry.state == TimelineEntry::kNone) return;
  // Take the reference before touching current_, so that a queue without a
  // shared owner stays idle instead of looking busy for ever.
  std::shared_ptr<TimelineQueue> self = shared_from_this();
  current_ = entry;
  try {
    TimelinePool().Post([self = std::move(self)] { self->send(); });
  } catch (...) {
    current_ = TimelineEntry();
    throw;
  }
}

void TimelineQueue::send() {
  try {
    for (;;) {
      TimelineEntry entry;
      {
        const std::lock_guard lock(mutex_);
        entry = current_;
      }
      for (const std::shared_ptr<TimelineClient>& client : clients_) client->report(entry);

      const std::lock_guard lock(mutex_);
      current_ = std::exchange(pending_, TimelineEntry());
      if (current_.state == TimelineEntry::kNone) return;
    }
  } catch (...) {
    // The pool logs the exception; the queue must not stay busy for ever.
    const std::lock_guard lock(mutex_);
    current_ = TimelineEntry();
    pending_ = TimelineEntry();
    throw;
  }
}
