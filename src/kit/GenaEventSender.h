// Sends the event notifications of a device's services on one thread, so
// that each subscriber gets its events in SEQ order: initial events shortly
// after their subscription was answered, and change events as the services
// release them (at most one per service and moderation period).
//
// A NOTIFY goes to the subscriber's callback URLs in order until one answers
// 2xx, with short timeouts; the outcome is reported to the service, which
// drops a subscriber after repeated failures.
//
// Threading: Start and Stop from the owner; Queue from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/PLT_Service.h"

struct GenaEventSenderOptions {
  std::chrono::milliseconds connectTimeout{2000};
  std::chrono::milliseconds ioTimeout{5000};
  // Between a subscription's answer and its initial event, so that the
  // subscriber knows its SID when the event comes.
  std::chrono::milliseconds initialDelay{200};
  // The shortest time between two change events of one service.
  std::chrono::milliseconds moderation{2000};
  // How often the services are asked for changes.
  std::chrono::milliseconds tick{250};
};

class GenaEventSender {
 public:
  GenaEventSender(std::vector<PLT_ServiceReference> services, GenaEventSenderOptions options = {});
  // Stop().
  ~GenaEventSender();
  GenaEventSender(const GenaEventSender&) = delete;
  GenaEventSender& operator=(const GenaEventSender&) = delete;

  // Starts the thread "TMS GENA"; does nothing when it runs.
  void Start();
  // Ends the thread once the request in progress (bounded by the timeouts)
  // is done; queued events and the remaining callback URLs are dropped.
  // Idempotent.
  void Stop();

  // Queues an initial event, sent after the initial delay and after
  // everything queued before it.
  void QueueInitial(const PLT_ServiceReference& service, GenaNotification notification);

 private:
  struct Job {
    PLT_ServiceReference service;
    GenaNotification notification;
    std::chrono::steady_clock::time_point due;
  };

  void Run();
  void Deliver(const Job& job) const;

  const std::vector<PLT_ServiceReference> services_;
  const GenaEventSenderOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;  // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::atomic<bool> abandon_{false};  // set by Stop: no further callback URL is tried
  std::thread thread_;     // owner's thread only
};
