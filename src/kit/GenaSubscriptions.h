// The event subscriptions of one service: SUBSCRIBE, renewal and
// UNSUBSCRIBE as UPnP eventing defines them, with the answers' status codes,
// and the subscribers an event goes to.
//
// A subscriber names where its events go (CALLBACK). Only plain http URLs on
// the subscriber's own address are accepted: a callback elsewhere would let
// anyone turn the device's notifications against a third host.
//
// Threading: not thread-safe; the owning service locks around it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a SUBSCRIBE or UNSUBSCRIBE request carries, header by header
// (nullopt: the header is absent).
struct GenaRequest {
  std::optional<std::string> callback;  // "<http://...><http://...>"
  std::optional<std::string> nt;        // "upnp:event"
  std::optional<std::string> timeout;   // "Second-1800" or "Second-infinite"
  std::optional<std::string> sid;       // "uuid:..."
  uint32_t remoteAddress = 0;           // the subscriber's IPv4 address, host order
};

// The answer: 200 with the subscription's id and granted time, or the error
// status (400, 412 or 503).
struct GenaAnswer {
  int status = 200;
  std::string sid;
  int timeoutSeconds = 0;
};

// One accepted subscriber, as an event is sent to it.
struct GenaSubscriber {
  std::string sid;
  std::vector<std::string> callbacks;  // http URLs, tried in order
  uint32_t nextSeq = 0;                // SEQ of the next event; 0 is the initial one
};

// The CALLBACK URLs in their angle brackets, in order. Empty when the header
// holds none, a URL that is not "http://<host>[:port]/..." with `host` equal
// to the dotted text of `subscriber`, or text outside the brackets.
std::vector<std::string> ParseGenaCallbacks(std::string_view header, uint32_t subscriber);

class GenaSubscriptions {
 public:
  using Clock = std::chrono::steady_clock;

  // `maxSubscriptions` bounds the table; `maxTimeoutSeconds` is granted for
  // "infinite", a missing TIMEOUT or a longer request; `makeSid` gives new
  // ids ("uuid:<random uuid>").
  GenaSubscriptions(std::size_t maxSubscriptions, int maxTimeoutSeconds, std::function<std::string()> makeSid);

  // A SUBSCRIBE: a new subscription (CALLBACK and NT "upnp:event", no SID)
  // or a renewal (SID only). 412 for a missing or wrong NT or CALLBACK, a
  // refused callback, or an unknown or expired SID; 400 for a SID together
  // with CALLBACK or NT; 503 when the table is full.
  GenaAnswer subscribe(const GenaRequest& request, Clock::time_point now);

  // An UNSUBSCRIBE: 200 when the SID was known, 412 for a missing or unknown
  // SID, 400 for a SID together with CALLBACK or NT.
  int unsubscribe(const GenaRequest& request);

  // Drops expired subscriptions; the subscribers that remain, each with its
  // next SEQ, which this call then advances (so each event has its number).
  std::vector<GenaSubscriber> takeEventTargets(Clock::time_point now);

  // The subscriber only, for its initial event (SEQ 0), when it is still
  // subscribed; advances its SEQ.
  std::optional<GenaSubscriber> takeInitialEventTarget(const std::string& sid, Clock::time_point now);

  // Forgets a subscriber whose notifications keep failing.
  void drop(const std::string& sid);

  std::size_t size() const { return subscriptions_.size(); }

 private:
  struct Subscription {
    std::vector<std::string> callbacks;
    Clock::time_point expiry;
    uint32_t nextSeq = 0;
  };

  int grantedSeconds(const std::optional<std::string>& timeout) const;
  void dropExpired(Clock::time_point now);

  const std::size_t maxSubscriptions_;
  const int maxTimeoutSeconds_;
  const std::function<std::string()> makeSid_;
  std::map<std::string, Subscription> subscriptions_;
};
