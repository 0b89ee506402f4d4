/*
 * Keeps a UPnP service's state variables and turns their changes into event notifications.
 * SetStateVariable stores a value and notes its name in changed_; TakeReadyEvents hands the noted
 * names to the subscriptions, takes the subscribers that are due and writes their bodies. The
 * caller sends these and must report each one through ReportDelivery. One mutex covers values,
 * pending changes and subscriptions, so a body is built from a consistent set of values.
 */
#include "kit/PLT_Service.h"

#include "foundation/files/TimeUtils.h"
#include "kit/UpnpDocuments.h"

namespace {

std::string ServiceName(const std::string& serviceId) {
  // "urn:upnp-org:serviceId:ContentDirectory" gives "ContentDirectory"; an id without ":" is used
  // whole. Two services of a device whose ids end alike would get the same URLs.
  const std::size_t colon = serviceId.rfind(':');
  return colon == std::string::npos ? serviceId : serviceId.substr(colon + 1);
}

}  // namespace

// table_ refers to the table owned by ownTable_, so ownTable_ must stay declared before it:
// members are initialised in declaration order.
PLT_Service::PLT_Service(std::string serviceType, std::string serviceId, std::string scpdUrl,
                         std::string controlUrl, std::string eventSubUrl)
    : ownTable_(std::make_unique<const UpnpServiceTable>(
          UpnpServiceTable{std::move(serviceType), std::move(serviceId), {}, {}})),
      table_(*ownTable_),
      scpdUrl_(std::move(scpdUrl)),
      controlUrl_(std::move(controlUrl)),
      eventUrl_(std::move(eventSubUrl)),
      subscriptions_(GenaLimits{0, 0, 0, 0, 0}, [] { return std::string(); }) {}

std::string PLT_Service::GetServiceName() const { return ServiceName(table_.serviceId); }

PLT_Service::PLT_Service(const UpnpServiceTable& table)
    : table_(table),
      scpdUrl_("/" + ServiceName(table.serviceId) + "/scpd.xml"),
      controlUrl_("/" + ServiceName(table.serviceId) + "/control.xml"),
      eventUrl_("/" + ServiceName(table.serviceId) + "/event.xml"),
      subscriptions_(GenaLimits{kMaxSubscriptions, kMaxSubscriptionsPerAddress, kMaxCallbackUrls,
                                kMaxSubscriptionSeconds, kMaxDeliveryFailures},
                     [] { return "uuid:" + RandomUuidString(); }) {
  // Every variable gets its entry here, so later lookups by a table name find one, and
  // GetStateVariableValue can tell an unset variable from an unknown one.
  for (const UpnpStateVariable& variable : table_.stateVariables) values_[variable.name] = "";
}

NPT_Result PLT_Service::SetStateVariable(std::string_view name, std::string_view value) {
  const UpnpStateVariable* variable = table_.findStateVariable(name);
  if (variable == nullptr) return NPT_ERROR_NO_SUCH_ITEM;
  std::lock_guard lock(mutex_);
  std::string& current = values_[variable->name];
  // Setting the same value again is a success but causes no event.
  if (current == value) return NPT_SUCCESS;
  current = value;
  // A new subscriber gets every value in its initial event anyway.
  if (variable->sendEvents && subscriptions_.size() > 0) changed_.insert(variable->name);
  return NPT_SUCCESS;
}

NPT_Result PLT_Service::GetStateVariableValue(std::string_view name, std::string& value) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(name);
  if (found == values_.end()) return NPT_ERROR_NO_SUCH_ITEM;
  value = found->second;
  return NPT_SUCCESS;
}

GenaAnswer PLT_Service::Subscribe(const GenaRequest& request, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return subscriptions_.subscribe(request, now);
}

int PLT_Service::Unsubscribe(const GenaRequest& request) {
  std::lock_guard lock(mutex_);
  return subscriptions_.unsubscribe(request);
}

std::vector<GenaNotification> PLT_Service::TakeReadyEvents(Clock::time_point now, Clock::duration initialDelay,
                                                           Clock::duration moderation, std::size_t limit) {
  std::lock_guard lock(mutex_);
  // With a moderation of 200 ms and the last event at 1000, a change at 1100 waits for a call at
  // 1200 or later; the first change ever does not wait. Names collect in a set meanwhile, so a
  // variable changed three times is sent once.
  if (!changed_.empty() && (!lastChangeEvent_ || now - *lastChangeEvent_ >= moderation)) {
    subscriptions_.addChanges(changed_);
    changed_.clear();
    lastChangeEvent_ = now;
  }
  // The second argument is the cutoff for initial events: subscriptions made after now -
  // initialDelay wait for a later call.
  std::vector<GenaEventTarget> targets = subscriptions_.takeReady(now, now - initialDelay, limit);
  std::vector<GenaNotification> notifications;
  notifications.reserve(targets.size());
  // Subscribers mostly wait for the same variables: one body serves them.
  const GenaEventTarget* bodyOf = nullptr;
  std::string body;
  for (GenaEventTarget& target : targets) {
    // Only the body built last is compared, so it is reused for neighbouring targets that want the
    // same variables.
    if (bodyOf == nullptr || target.initial != bodyOf->initial || target.changed != bodyOf->changed) {
      UpnpNamedValues variables;
      for (const UpnpStateVariable& variable : table_.stateVariables) {
        if (variable.sendEvents && (target.initial || target.changed.count(variable.name) != 0)) {
          // The value is read now, not when the change was noted, so the event carries the latest
          // one.
          variables.emplace_back(variable.name, values_[variable.name]);
        }
      }
      body = WriteGenaPropertySet(variables);
      bodyOf = &target;
    }
    // Only sid and callbacks are moved out; initial and changed must stay intact, because bodyOf
    // may point at this target for the next comparison.
    notifications.push_back({std::move(target.sid), std::move(target.callbacks), target.seq, body});
  }
  return notifications;
}

void PLT_Service::ReportDelivery(const std::string& sid, GenaDeliveryOutcome outcome) {
  std::lock_guard lock(mutex_);
  subscriptions_.finishDelivery(sid, outcome);
}

bool PLT_Service::IsSubscribed(const std::string& sid) const {
  // The answer can be outdated as soon as the lock is released, so it can spare a needless
  // delivery but not rule one out.
  std::lock_guard lock(mutex_);
  return subscriptions_.contains(sid);
}

std::size_t PLT_Service::GetSubscriberCount() const {
  std::lock_guard lock(mutex_);
  return subscriptions_.size();
}
