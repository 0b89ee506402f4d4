/*
 * Keeps one service's subscriptions in a map by SID and decides who may subscribe, for how long,
 * and which event goes out next. Changes gather as names in each entry until takeReady moves them
 * into a target and marks the entry as delivering; finishDelivery must follow before that
 * subscriber is served again. Expiry has no timer: subscribe and takeReady drop old entries before
 * they do anything else.
 */
#include "kit/GenaSubscriptions.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "foundation/text/StringUtils.h"
#include "kit/Ipv4Interfaces.h"

namespace {

// True when `url` is "http://<host>[:<port>]/..." (or without a path) with
// exactly `host` as its host.
bool IsHttpUrlOnHost(std::string_view url, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() || !EqualsIgnoringAsciiCase(url.substr(0, kScheme.size()), kScheme)) return false;
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find('/'));
  // With user information before an '@', the text that looks like the host need not be the one
  // connected to.
  if (authority.find('@') != std::string_view::npos) return false;
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port text must be digits: "80x" stops early, and "0", "65536" and an empty port
    // after the colon are refused too.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return false;
    }
    authority = authority.substr(0, colon);
  }
  // Compared as text, so a host name or another spelling of the same address does not match.
  return authority == host;
}

// Wraps to 1, not 0, because SEQ 0 marks the initial event.
uint32_t NextSeq(uint32_t seq) { return seq == std::numeric_limits<uint32_t>::max() ? 1 : seq + 1; }

}  // namespace

std::vector<std::string> ParseGenaCallbacks(std::string_view header, uint32_t subscriber) {
  const std::string host = Ipv4Text(subscriber);
  std::vector<std::string> urls;
  std::size_t at = 0;
  while (at < header.size()) {
    if (header[at] == ' ' || header[at] == '\t') {
      ++at;
      continue;
    }
    // One bad item empties the whole result, even after good URLs, so the caller refuses the
    // request instead of keeping part of it.
    if (header[at] != '<') return {};
    const std::size_t close = header.find('>', at);
    if (close == std::string_view::npos) return {};
    const std::string_view url = header.substr(at + 1, close - at - 1);
    if (!IsHttpUrlOnHost(url, host)) return {};
    urls.emplace_back(url);
    at = close + 1;
  }
  return urls;
}

GenaSubscriptions::GenaSubscriptions(GenaLimits limits, std::function<std::string()> makeSid)
    : limits_(limits), makeSid_(std::move(makeSid)) {}

int GenaSubscriptions::grantedSeconds(const std::optional<std::string>& timeout) const {
  const int most = limits_.maxTimeoutSeconds;
  constexpr std::string_view kPrefix = "Second-";
  if (!timeout || timeout->size() <= kPrefix.size() ||
      !EqualsIgnoringAsciiCase(std::string_view(*timeout).substr(0, kPrefix.size()), kPrefix)) {
    return most;
  }
  // "Second-300" grants 300 and "Second-7200" is cut to the default limit of 1800.
  // "Second-infinite", "Second-0" and a number too large for an int all fail the test below and
  // get the limit.
  const std::string_view value = std::string_view(*timeout).substr(kPrefix.size());
  int seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size() || seconds < 1) return most;
  return std::min(seconds, most);
}

void GenaSubscriptions::dropExpired(Clock::time_point now) {
  std::erase_if(subscriptions_, [now](const auto& entry) { return entry.second.expiry <= now; });
}

std::size_t GenaSubscriptions::countFrom(uint32_t subscriber) const {
  std::size_t count = 0;
  for (const auto& [sid, subscription] : subscriptions_) count += subscription.subscriber == subscriber ? 1 : 0;
  return count;
}

GenaAnswer GenaSubscriptions::subscribe(const GenaRequest& request, Clock::time_point now) {
  // Done first so that an expired SID cannot be renewed and expired entries do not count against
  // the limits below.
  dropExpired(now);
  if (request.sid) {
    if (request.callback || request.nt) return {400, {}, 0};
    const auto found = subscriptions_.find(*request.sid);
    if (found == subscriptions_.end()) return {412, {}, 0};
    const int seconds = grantedSeconds(request.timeout);
    // A renewal moves only the expiry: SEQ, waiting changes and the failure count carry on, and
    // the table limits are not consulted.
    found->second.expiry = now + std::chrono::seconds(seconds);
    return {200, found->first, seconds};
  }
  if (!request.nt || *request.nt != "upnp:event" || !request.callback) return {412, {}, 0};
  std::vector<std::string> callbacks = ParseGenaCallbacks(*request.callback, request.remoteAddress);
  if (callbacks.empty()) return {412, {}, 0};
  // Checked after the headers, so a malformed request gets 412 even when the table is full.
  if (subscriptions_.size() >= limits_.maxSubscriptions || countFrom(request.remoteAddress) >= limits_.maxPerAddress) {
    return {503, {}, 0};
  }
  // The URLs after the first few are fallbacks that would only be tried
  // once these failed; each costs every event up to a delivery's time.
  if (callbacks.size() > limits_.maxCallbacks) callbacks.resize(limits_.maxCallbacks);

  const int seconds = grantedSeconds(request.timeout);
  std::string sid = makeSid_();
  Subscription& subscription = subscriptions_[sid];
  subscription.callbacks = std::move(callbacks);
  subscription.subscriber = request.remoteAddress;
  subscription.expiry = now + std::chrono::seconds(seconds);
  subscription.since = now;
  return {200, std::move(sid), seconds};
}

int GenaSubscriptions::unsubscribe(const GenaRequest& request) {
  if (!request.sid) return 412;
  if (request.callback || request.nt) return 400;
  return subscriptions_.erase(*request.sid) == 1 ? 200 : 412;
}

void GenaSubscriptions::addChanges(const std::set<std::string, std::less<>>& names) {
  for (auto& [sid, subscription] : subscriptions_) {
    // A waiting initial event sends every value as it is when it goes out.
    if (!subscription.initialWaits) subscription.changed.insert(names.begin(), names.end());
  }
}

std::vector<GenaEventTarget> GenaSubscriptions::takeReady(Clock::time_point now, Clock::time_point initialBy,
                                                          std::size_t limit) {
  dropExpired(now);
  std::vector<GenaEventTarget> ready;
  const auto take = [&](Subscription& subscription, const std::string& sid) {
    // One delivery at a time per subscriber keeps SEQ in order; changes go on gathering in the
    // entry meanwhile.
    if (subscription.delivering) return;
    // An initial event waits for its age, a change event only for a name in the set. With
    // initialBy 200 ms before now, a subscription made 150 ms ago is passed over.
    if (subscription.initialWaits ? subscription.since > initialBy : subscription.changed.empty()) return;
    GenaEventTarget target{sid, subscription.callbacks, subscription.nextSeq, subscription.initialWaits, {}};
    // The swap leaves the entry with an empty set, so changes added from here on belong to the
    // next event.
    target.changed.swap(subscription.changed);
    subscription.initialWaits = false;
    subscription.nextSeq = NextSeq(subscription.nextSeq);
    subscription.delivering = true;
    lastTaken_ = sid;
    ready.push_back(std::move(target));
  };
  // With SIDs a, b, c, d all ready and a limit of 2, one call takes a and b and the next starts at
  // c. upper_bound works even if the last SID has since been dropped. The iterator is fixed before
  // the loops because take moves lastTaken_; it stays valid as take neither adds nor removes
  // entries.
  const auto middle = subscriptions_.upper_bound(lastTaken_);
  for (auto it = middle; it != subscriptions_.end() && ready.size() < limit; ++it) take(it->second, it->first);
  for (auto it = subscriptions_.begin(); it != middle && ready.size() < limit; ++it) take(it->second, it->first);
  return ready;
}

void GenaSubscriptions::finishDelivery(const std::string& sid, GenaDeliveryOutcome outcome) {
  const auto found = subscriptions_.find(sid);
  // The subscriber may have unsubscribed or expired while its delivery ran.
  if (found == subscriptions_.end()) return;
  Subscription& subscription = found->second;
  subscription.delivering = false;
  switch (outcome) {
    case GenaDeliveryOutcome::Delivered:
      subscription.failures = 0;
      break;
    case GenaDeliveryOutcome::Failed:
      // With the default limit of 3, two failures followed by a success start again from 0. The
      // erase ends the life of `subscription`, so nothing may use it afterwards.
      if (++subscription.failures >= limits_.maxDeliveryFailures) subscriptions_.erase(found);
      break;
    case GenaDeliveryOutcome::Abandoned:
      break;
  }
}
