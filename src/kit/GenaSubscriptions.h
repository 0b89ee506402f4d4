// The event subscriptions of one service: SUBSCRIBE, renewal and
// UNSUBSCRIBE as UPnP eventing defines them, with the answers' status codes,
// and the one event each subscriber has waiting.
//
// A subscriber names where its events go (CALLBACK). Only plain http URLs on
// the subscriber's own address are accepted: a callback elsewhere would let
// anyone turn the device's notifications against a third host.
//
// Bounds, so that no subscriber can take what the others need: the table's
// size, a smaller share of it per subscriber address, the callback URLs kept
// per subscription, and one waiting event per subscription. Events that come
// while one waits, or while the last is still being delivered, join it: the
// subscriber gets the latest values of everything changed in one NOTIFY,
// numbered when it is sent.
//
// Threading: not thread-safe; the owning service locks around it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

struct GenaLimits {
  std::size_t maxSubscriptions = 64;
  // Subscriptions from one address; past it, 503.
  std::size_t maxPerAddress = 8;
  // CALLBACK URLs kept (the first ones) of a subscription.
  std::size_t maxCallbacks = 4;
  // Granted for "infinite", a missing TIMEOUT or a longer request.
  int maxTimeoutSeconds = 1800;
  // Failed deliveries in a row that end a subscription.
  int maxDeliveryFailures = 3;
};

// The event a subscriber is sent next, taken when it goes out.
struct GenaEventTarget {
  std::string sid;
  std::vector<std::string> callbacks;  // http URLs, tried in order
  uint32_t seq = 0;                    // 0 for the initial event
  bool initial = false;                // carries every evented variable
  std::set<std::string, std::less<>> changed;  // otherwise: these variables
};

enum class GenaDeliveryOutcome {
  Delivered,  // a callback answered 2xx
  Failed,     // none did within the delivery's time
  Abandoned,  // the sender stopped before the end: counts neither way
};

// The CALLBACK URLs in their angle brackets, in order. Empty when the header
// holds none, a URL that is not "http://<host>[:port]/..." with `host` equal
// to the dotted text of `subscriber`, or text outside the brackets.
std::vector<std::string> ParseGenaCallbacks(std::string_view header, uint32_t subscriber);

class GenaSubscriptions {
 public:
  using Clock = std::chrono::steady_clock;

  // `makeSid` gives new ids ("uuid:<random uuid>").
  GenaSubscriptions(GenaLimits limits, std::function<std::string()> makeSid);

  // A SUBSCRIBE: a new subscription (CALLBACK and NT "upnp:event", no SID),
  // whose initial event then waits, or a renewal (SID only). 412 for a
  // missing or wrong NT or CALLBACK, a refused callback, or an unknown or
  // expired SID; 400 for a SID together with CALLBACK or NT; 503 when the
  // table, or the subscriber address's share of it, is full. A CALLBACK of
  // more URLs than the limit keeps the first ones.
  GenaAnswer subscribe(const GenaRequest& request, Clock::time_point now);

  // An UNSUBSCRIBE: 200 when the SID was known, 412 for a missing or unknown
  // SID, 400 for a SID together with CALLBACK or NT. Its waiting event goes
  // with it.
  int unsubscribe(const GenaRequest& request);

  // Adds changed variables to every subscriber's waiting event.
  void addChanges(const std::set<std::string, std::less<>>& names);

  // Drops expired subscriptions, then takes up to `limit` waiting events of
  // subscribers that have no delivery in progress, initial events only of
  // subscriptions made at or before `initialBy`. Each gets the next SEQ of
  // its subscriber and counts as in progress until finishDelivery. Taking
  // goes round the table, so that a limit passes nobody over for long.
  std::vector<GenaEventTarget> takeReady(Clock::time_point now, Clock::time_point initialBy, std::size_t limit);

  // Ends a delivery taken by takeReady: a subscriber whose deliveries failed
  // maxDeliveryFailures times in a row is dropped. Nothing for an unknown SID.
  void finishDelivery(const std::string& sid, GenaDeliveryOutcome outcome);

  // Whether `sid` is subscribed (expired ones count until dropped).
  bool contains(const std::string& sid) const { return subscriptions_.count(sid) != 0; }
  std::size_t size() const { return subscriptions_.size(); }

 private:
  struct Subscription {
    std::vector<std::string> callbacks;
    uint32_t subscriber = 0;
    Clock::time_point expiry;
    uint32_t nextSeq = 0;
    // The waiting event: the initial one (made at `since`), or changes.
    bool initialWaits = true;
    Clock::time_point since;
    std::set<std::string, std::less<>> changed;
    bool delivering = false;
    int failures = 0;  // in a row
  };

  int grantedSeconds(const std::optional<std::string>& timeout) const;
  void dropExpired(Clock::time_point now);
  std::size_t countFrom(uint32_t subscriber) const;

  const GenaLimits limits_;
  const std::function<std::string()> makeSid_;
  std::map<std::string, Subscription> subscriptions_;
  std::string lastTaken_;  // where the next takeReady starts its round
};
