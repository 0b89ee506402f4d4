// One service of a hosted device: its table (actions and state variables),
// its URLs on the device's HTTP server, the current values of its state
// variables and its event subscriptions.
//
// Events: a new subscriber gets every evented variable (SEQ 0); afterwards a
// change of an evented variable is sent to every subscriber, at most once per
// moderation period, carrying the variables changed since the last event.
// A subscriber has one event in delivery at a time; changes meanwhile join
// its next one, which carries their latest values. A subscriber whose
// notifications fail kMaxDeliveryFailures times in a row is dropped.
//
// Threading: every operation may be called from any thread; one mutex guards
// the values and subscriptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/GenaNotification.h"
#include "kit/GenaSubscriptions.h"
#include "kit/NptTypes.h"
#include "kit/UpnpServiceTable.h"

class PLT_Service {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxSubscriptions = 64;
  // A control point subscribes once per service, a machine running a few
  // of them a few times: a stranger's address cannot fill the table.
  static constexpr std::size_t kMaxSubscriptionsPerAddress = 8;
  // Callback URLs kept per subscription, the first ones.
  static constexpr std::size_t kMaxCallbackUrls = 4;
  static constexpr int kMaxSubscriptionSeconds = 1800;
  static constexpr int kMaxDeliveryFailures = 3;

  // `table` outlives the service. The URLs are "/<name>/scpd.xml",
  // "/<name>/control.xml" and "/<name>/event.xml", where <name> is the last
  // part of the service id ("ContentDirectory"). Every state variable starts
  // as "".
  explicit PLT_Service(const UpnpServiceTable& table);
  // A service of a discovered device, as its description lists it: its type,
  // id and URLs, with no actions or state variables known.
  PLT_Service(std::string serviceType, std::string serviceId, std::string scpdUrl, std::string controlUrl,
              std::string eventSubUrl);
  PLT_Service(const PLT_Service&) = delete;
  PLT_Service& operator=(const PLT_Service&) = delete;

  const UpnpServiceTable& GetTable() const { return table_; }
  const std::string& GetServiceType() const { return table_.serviceType; }
  const std::string& GetServiceID() const { return table_.serviceId; }
  // The last part of the service id ("ContentDirectory").
  std::string GetServiceName() const;
  const std::string& GetSCPDURL() const { return scpdUrl_; }
  const std::string& GetControlURL() const { return controlUrl_; }
  const std::string& GetEventSubURL() const { return eventUrl_; }

  // Sets a state variable (exact name). NPT_ERROR_NO_SUCH_ITEM for a name the
  // table lacks. A changed evented variable goes out in the next event.
  NPT_Result SetStateVariable(std::string_view name, std::string_view value);
  // NPT_ERROR_NO_SUCH_ITEM (and `value` unchanged) for an unknown name.
  NPT_Result GetStateVariableValue(std::string_view name, std::string& value) const;

  // A SUBSCRIBE (GenaSubscriptions::subscribe). A new subscription's
  // initial event waits for TakeReadyEvents.
  GenaAnswer Subscribe(const GenaRequest& request, Clock::time_point now);
  // An UNSUBSCRIBE; its status code. An event of the subscriber that has not
  // gone out yet is dropped.
  int Unsubscribe(const GenaRequest& request);
  // The NOTIFYs to send now, at most `limit`, each with its SEQ: initial
  // events of subscriptions made at least `initialDelay` ago, and change
  // events of subscribers with no delivery in progress. Changed evented
  // variables join every subscriber's next event once the last change event
  // is at least `moderation` old. Each NOTIFY taken is in progress until
  // ReportDelivery.
  std::vector<GenaNotification> TakeReadyEvents(Clock::time_point now, Clock::duration initialDelay,
                                                Clock::duration moderation, std::size_t limit);
  // Ends a delivery taken by TakeReadyEvents.
  void ReportDelivery(const std::string& sid, GenaDeliveryOutcome outcome);
  // Whether `sid` is still subscribed: a delivery to an ended one is moot.
  bool IsSubscribed(const std::string& sid) const;
  std::size_t GetSubscriberCount() const;

 private:
  const std::unique_ptr<const UpnpServiceTable> ownTable_;  // a discovered service's type and id
  const UpnpServiceTable& table_;
  const std::string scpdUrl_;
  const std::string controlUrl_;
  const std::string eventUrl_;

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;  // guarded by mutex_
  std::set<std::string, std::less<>> changed_;              // guarded by mutex_: evented, not yet in an event
  GenaSubscriptions subscriptions_;                         // guarded by mutex_
  std::optional<Clock::time_point> lastChangeEvent_;        // guarded by mutex_
};

using PLT_ServiceReference = std::shared_ptr<PLT_Service>;
