// A receiver of named server events. Every handler does nothing unless a
// subclass overrides it; a sink joins events through ServerEventManager.
//
// Threading: handlers run on the thread that fires the event, outside the
// event manager's lock.
#pragma once

#include <string>

// The event names of this system.
inline constexpr const char* kPreferencesModifiedEvent = "tarn.event.preferences.modified";
inline constexpr const char* kLogSentEvent = "tarn.event.log.sent";
inline constexpr const char* kAccountUpdatedEvent = "tarn.event.mytarn.user.account.updated";

class IServerEventSink {
 public:
  virtual ~IServerEventSink() = default;

  // "tarn.event.preferences.modified": `id` is the preference that changed.
  virtual void onPreferencesModified(const std::string& id) {}
  // "tarn.event.log.sent": once per line the logger writes.
  virtual void onLogSent() {}
  // "tarn.event.mytarn.user.account.updated".
  virtual void onAccountUpdated() {}

 protected:
  IServerEventSink() = default;
  IServerEventSink(const IServerEventSink&) = default;
  IServerEventSink& operator=(const IServerEventSink&) = default;
};
