// Sends the event notifications of a device's services from one thread:
// initial events shortly after their subscription was answered, and change
// events as the services release them (at most one per service and
// moderation period).
//
// Every delivery runs beside the others on non-blocking sockets
// (kit/GenaDelivery.h), each within its own time, so a subscriber whose
// callback never answers delays nobody else. A subscriber has at most one
// delivery in progress, which keeps its events in SEQ order; what changes
// meanwhile waits in its subscription, joined into one next event. The
// outcome is reported to the service, which drops a subscriber after
// repeated failures; a delivery to a subscription that has ended is given up.
//
// Threading: Start and Stop from the owner; NotifySubscribed and
// GetDeliveriesInProgress from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "kit/FileDescriptor.h"
#include "kit/PLT_Service.h"

struct GenaEventSenderOptions {
  // Each connection attempt to a callback URL.
  std::chrono::milliseconds connectTimeout{2000};
  // One event to one subscriber, every callback URL with its connection,
  // request and answer: a subscriber on the local network answers in
  // milliseconds.
  std::chrono::milliseconds deliveryTimeout{5000};
  // Between a subscription's answer and its initial event, so that the
  // subscriber knows its SID when the event comes.
  std::chrono::milliseconds initialDelay{200};
  // The shortest time between two change events of one service.
  std::chrono::milliseconds moderation{2000};
  // How often the services are asked for changes.
  std::chrono::milliseconds tick{250};
  // Deliveries in progress at once (a socket each); more wait for a free
  // one. Above the subscriptions a device's services hold together.
  std::size_t maxDeliveries = 256;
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
  // Ends the thread; deliveries in progress are given up (counted neither
  // as delivered nor as failed) and waiting events stay with their
  // subscriptions. Idempotent.
  void Stop();

  // A subscription was made: its initial event goes out once the initial
  // delay has passed.
  void NotifySubscribed();

  std::size_t GetDeliveriesInProgress() const { return inProgress_.load(); }

 private:
  void Run();
  void Wake() const;

  const std::vector<PLT_ServiceReference> services_;
  const GenaEventSenderOptions options_;
  FileDescriptor wake_;  // an eventfd: NotifySubscribed and Stop
  std::atomic<bool> stopping_{false};
  std::atomic<bool> subscribed_{false};
  std::atomic<std::size_t> inProgress_{0};
  std::thread thread_;  // owner's thread only
};
