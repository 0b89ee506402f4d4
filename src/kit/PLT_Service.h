// One service of a hosted device: its table (actions and state variables),
// its URLs on the device's HTTP server, the current values of its state
// variables and its event subscriptions.
//
// Events: a new subscriber gets every evented variable (SEQ 0); afterwards a
// change of an evented variable is sent to every subscriber, at most once per
// moderation period, carrying the variables changed since the last event.
// A subscriber whose notifications fail kMaxDeliveryFailures times in a row
// is dropped.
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

#include "kit/GenaSubscriptions.h"
#include "kit/NptTypes.h"
#include "kit/UpnpServiceTable.h"

// One NOTIFY to send: to the subscriber's callbacks, with its SEQ and the
// property set.
struct GenaNotification {
  std::string sid;
  std::vector<std::string> callbacks;
  uint32_t seq = 0;
  std::string body;
};

class PLT_Service {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxSubscriptions = 64;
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

  // A SUBSCRIBE (GenaSubscriptions::subscribe). A new subscription also
  // gives its initial event in `initial`.
  GenaAnswer Subscribe(const GenaRequest& request, Clock::time_point now,
                       std::optional<GenaNotification>& initial);
  // An UNSUBSCRIBE; its status code.
  int Unsubscribe(const GenaRequest& request);
  // The change event for every subscriber, when an evented variable changed
  // and the last change event is at least `moderation` old; otherwise none.
  std::vector<GenaNotification> TakeDueChangeEvents(Clock::time_point now, Clock::duration moderation);
  // Records whether a notification reached its subscriber.
  void ReportDelivery(const std::string& sid, bool delivered);
  std::size_t GetSubscriberCount() const;

 private:
  const std::unique_ptr<const UpnpServiceTable> ownTable_;  // a discovered service's type and id
  const UpnpServiceTable& table_;
  const std::string scpdUrl_;
  const std::string controlUrl_;
  const std::string eventUrl_;

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;  // guarded by mutex_
  std::set<std::string> changed_;                           // guarded by mutex_: evented, not yet sent
  GenaSubscriptions subscriptions_;                         // guarded by mutex_
  std::map<std::string, int> failures_;                     // guarded by mutex_: failures in a row per SID
  std::optional<Clock::time_point> lastChangeEvent_;        // guarded by mutex_
};

using PLT_ServiceReference = std::shared_ptr<PLT_Service>;
