/*
 * Runs one background thread that turns the services' ready events into deliveries and drives them
 * all from a single poll loop. On each tick, or sooner when a subscription arrives or a delivery
 * ends, it takes events up to the free slots; it then waits on every socket plus the eventfd,
 * advances what is due and reports each outcome to its service. NotifySubscribed and Stop touch
 * only atomics and the eventfd, so the delivery list stays local to the thread and needs no lock.
 */
#include "kit/GenaEventSender.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "kit/GenaDelivery.h"
#include "kit/KitLog.h"

namespace {

using SenderClock = std::chrono::steady_clock;

// One delivery in progress and the service it reports to.
struct DeliveryInProgress {
  PLT_ServiceReference service;
  // Held by pointer because GenaDelivery cannot be copied or moved, while the vector moves its
  // entries when it grows or closes gaps.
  std::unique_ptr<GenaDelivery> delivery;
};

// Milliseconds from `now` to `until`, rounded up, for poll.
int PollTimeout(SenderClock::time_point now, SenderClock::time_point until) {
  if (until <= now) return 0;
  // Rounding down would turn a remaining 0.4 ms into a timeout of 0 and spin until the time came;
  // rounded up it is 1 ms. The cap keeps the count within an int, and a wait cut short merely goes
  // round the loop again.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<decltype(wait)>(wait, 60000));
}

}  // namespace

GenaEventSender::GenaEventSender(std::vector<PLT_ServiceReference> services, GenaEventSenderOptions options)
    : services_(std::move(services)), options_(options), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

GenaEventSender::~GenaEventSender() { Stop(); }

void GenaEventSender::Start() {
  if (thread_.joinable()) return;
  if (wake_.get() < 0) {
    KitLog::Format(KitLogLevel::Severe, "GENA: no wake-up descriptor; events are not sent");
    return;
  }
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void GenaEventSender::Stop() {
  if (!thread_.joinable()) return;
  // Set before the wake-up, so that the thread finds the flag when poll returns. The join then
  // guarantees that the services get no more calls from it.
  stopping_ = true;
  Wake();
  thread_.join();
}

void GenaEventSender::NotifySubscribed() {
  // The flag goes up before the eventfd is written. Called before Start, both keep their state
  // until the thread first polls.
  subscribed_ = true;
  Wake();
}

void GenaEventSender::Wake() const {
  const uint64_t one = 1;
  // A full counter already wakes the thread.
  [[maybe_unused]] const ssize_t wrote = ::write(wake_.get(), &one, sizeof one);
}

void GenaEventSender::Run() {
  pthread_setname_np(pthread_self(), "TMS GENA");
  std::vector<DeliveryInProgress> deliveries;
  std::vector<pollfd> waits;
  auto nextTake = SenderClock::now();
  while (!stopping_) {
    auto now = SenderClock::now();
    if (now >= nextTake) {
      // A delivery to a subscription that ended meanwhile is of no use.
      std::erase_if(deliveries, [](const DeliveryInProgress& entry) {
        return !entry.service->IsSubscribed(entry.delivery->GetNotification().sid);
      });
      for (const PLT_ServiceReference& service : services_) {
        // Also keeps the subtraction in the limit below from wrapping round, as size_t is
        // unsigned.
        if (deliveries.size() >= options_.maxDeliveries) break;
        for (GenaNotification& notification : service->TakeReadyEvents(
                 now, options_.initialDelay, options_.moderation, options_.maxDeliveries - deliveries.size())) {
          deliveries.push_back({service, std::make_unique<GenaDelivery>(std::move(notification), now,
                                                                        now + options_.deliveryTimeout,
                                                                        options_.connectTimeout)});
        }
      }
      nextTake = now + options_.tick;
    }

    // Deliveries that ended at once (every URL refused) are reported below
    // without a wait.
    waits.clear();
    waits.push_back({wake_.get(), POLLIN, 0});
    auto wakeAt = nextTake;
    for (const DeliveryInProgress& entry : deliveries) {
      const GenaDelivery& delivery = *entry.delivery;
      // Entry i of the deliveries is always waits[i + 1], since slot 0 is the eventfd. A finished
      // delivery gives -1, which poll skips with revents 0.
      waits.push_back({delivery.GetSocket(), delivery.GetEvents(), 0});
      wakeAt = delivery.IsFinished() ? now : std::min(wakeAt, delivery.GetWakeTime());
    }
    inProgress_ = deliveries.size();
    if (::poll(waits.data(), waits.size(), PollTimeout(now, wakeAt)) < 0 && errno != EINTR) {
      KitLog::Format(KitLogLevel::Severe, "GENA: poll failed: {}", errno);
      break;
    }
    now = SenderClock::now();
    if ((waits[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
      // Only ever brings the next take forward: with the defaults, a tick still 240 ms away moves
      // to 200 ms, while one due in 50 ms stays.
      if (subscribed_.exchange(false)) nextTake = std::min(nextTake, now + options_.initialDelay);
    }
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
      GenaDelivery& delivery = *deliveries[i].delivery;
      const short revents = waits[i + 1].revents;
      if (revents != 0 || now >= delivery.GetWakeTime()) delivery.Advance(revents, now);
    }
    // The predicate reports as a side effect, which holds because remove_if applies it exactly
    // once to each entry.
    const auto finished = std::remove_if(deliveries.begin(), deliveries.end(), [&](const DeliveryInProgress& entry) {
      if (!entry.delivery->IsFinished()) return false;
      entry.service->ReportDelivery(entry.delivery->GetNotification().sid,
                                    entry.delivery->IsDelivered() ? GenaDeliveryOutcome::Delivered
                                                                  : GenaDeliveryOutcome::Failed);
      // The subscriber may have its next event waiting.
      nextTake = now;
      return true;
    });
    deliveries.erase(finished, deliveries.end());
  }
  // Reached after Stop and after a poll failure alike, so no subscription stays marked as having a
  // delivery in progress.
  for (const DeliveryInProgress& entry : deliveries) {
    entry.service->ReportDelivery(entry.delivery->GetNotification().sid, GenaDeliveryOutcome::Abandoned);
  }
  inProgress_ = 0;
}
