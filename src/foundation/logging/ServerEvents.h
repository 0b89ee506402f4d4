// Named server events: a component that changes something fires an event by
// name, and every sink subscribed to that name has its handler called.
//
// Threading: one recursive mutex guards the map and every EventContext's
// set. A firing takes no lock: it reads the context's published list of
// sinks, which a subscription replaces (never changes), and calls the
// handlers on the firing thread, so a handler may fire events or subscribe
// sinks; a sink added during a delivery is not called by it.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/ServerEventSink.h"

// One event name's state.
struct EventContext {
  using SinkList = std::vector<IServerEventSink*>;

  // Seconds since the epoch of the last firing; 0 before the first.
  std::atomic<std::time_t> time{0};
  // Subscribed sinks, ordered by address, without duplicates; guarded by the
  // manager's mutex.
  std::set<IServerEventSink*> sinks;
  // `sinks` as of the last subscription, for firings: every list made stays
  // here until the context ends (sinks never leave, so there are few), so
  // a firing may read the one it loaded while another replaces it.
  std::vector<std::unique_ptr<const SinkList>> lists;  // guarded by the manager's mutex
  std::atomic<const SinkList*> published{nullptr};
};

class ServerEventManager {
 public:
  // The process-wide manager, made on first use under an empty log context
  // and never destroyed.
  static ServerEventManager& GetSingleton();

  // Tests make their own managers; the process uses GetSingleton().
  ServerEventManager() = default;
  virtual ~ServerEventManager() = default;
  ServerEventManager(const ServerEventManager&) = delete;
  ServerEventManager& operator=(const ServerEventManager&) = delete;

  // The context of `name`, created (time 0, no subscriber) when missing.
  std::shared_ptr<EventContext> GetEventContext(std::string_view name);

  // Adds `sink` to the event's set; no effect when it is already there. There
  // is no unsubscribe: REQUIRES `sink` to outlive this manager.
  void subscribe(std::string_view name, IServerEventSink& sink);

  // Stamps the event's time with now, then calls `deliver` once per sink
  // subscribed at that moment, in address order, outside the lock.
  void fire(std::string_view name, const std::function<void(IServerEventSink&)>& deliver);
  // The same for a context from GetEventContext: for an event fired so often
  // that looking its name up each time would show.
  void fire(EventContext& context, const std::function<void(IServerEventSink&)>& deliver);

  // fire() that calls `handler` with `args` on every sink, e.g.
  //   fire(kPreferencesModifiedEvent, &IServerEventSink::onPreferencesModified, id);
  template <typename... Params, typename... Args>
  void fire(std::string_view name, void (IServerEventSink::*handler)(Params...), const Args&... args) {
    fire(name, [&](IServerEventSink& sink) { (sink.*handler)(args...); });
  }

  // Fires "tarn.event.mytarn.user.account.updated".
  virtual void fireAccountUpdated();

 private:
  std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<EventContext>, std::less<>> contexts_;  // guarded by mutex_
};
