#include "kit/GenaSubscriptions.h"

#include <charconv>
#include <limits>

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
  if (authority.find('@') != std::string_view::npos) return false;
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return false;
    }
    authority = authority.substr(0, colon);
  }
  return authority == host;
}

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

GenaSubscriptions::GenaSubscriptions(std::size_t maxSubscriptions, int maxTimeoutSeconds,
                                     std::function<std::string()> makeSid)
    : maxSubscriptions_(maxSubscriptions), maxTimeoutSeconds_(maxTimeoutSeconds), makeSid_(std::move(makeSid)) {}

int GenaSubscriptions::grantedSeconds(const std::optional<std::string>& timeout) const {
  constexpr std::string_view kPrefix = "Second-";
  if (!timeout || timeout->size() <= kPrefix.size() ||
      !EqualsIgnoringAsciiCase(std::string_view(*timeout).substr(0, kPrefix.size()), kPrefix)) {
    return maxTimeoutSeconds_;
  }
  const std::string_view value = std::string_view(*timeout).substr(kPrefix.size());
  int seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size() || seconds < 1) return maxTimeoutSeconds_;
  return std::min(seconds, maxTimeoutSeconds_);
}

void GenaSubscriptions::dropExpired(Clock::time_point now) {
  std::erase_if(subscriptions_, [now](const auto& entry) { return entry.second.expiry <= now; });
}

GenaAnswer GenaSubscriptions::subscribe(const GenaRequest& request, Clock::time_point now) {
  dropExpired(now);
  if (request.sid) {
    if (request.callback || request.nt) return {400, {}, 0};
    const auto found = subscriptions_.find(*request.sid);
    if (found == subscriptions_.end()) return {412, {}, 0};
    const int seconds = grantedSeconds(request.timeout);
    found->second.expiry = now + std::chrono::seconds(seconds);
    return {200, found->first, seconds};
  }
  if (!request.nt || *request.nt != "upnp:event" || !request.callback) return {412, {}, 0};
  std::vector<std::string> callbacks = ParseGenaCallbacks(*request.callback, request.remoteAddress);
  if (callbacks.empty()) return {412, {}, 0};
  if (subscriptions_.size() >= maxSubscriptions_) return {503, {}, 0};

  const int seconds = grantedSeconds(request.timeout);
  std::string sid = makeSid_();
  subscriptions_[sid] = Subscription{std::move(callbacks), now + std::chrono::seconds(seconds), 0};
  return {200, std::move(sid), seconds};
}

int GenaSubscriptions::unsubscribe(const GenaRequest& request) {
  if (!request.sid) return 412;
  if (request.callback || request.nt) return 400;
  return subscriptions_.erase(*request.sid) == 1 ? 200 : 412;
}

std::vector<GenaSubscriber> GenaSubscriptions::takeEventTargets(Clock::time_point now) {
  dropExpired(now);
  std::vector<GenaSubscriber> targets;
  targets.reserve(subscriptions_.size());
  for (auto& [sid, subscription] : subscriptions_) {
    targets.push_back({sid, subscription.callbacks, subscription.nextSeq});
    subscription.nextSeq = NextSeq(subscription.nextSeq);
  }
  return targets;
}

std::optional<GenaSubscriber> GenaSubscriptions::takeInitialEventTarget(const std::string& sid,
                                                                        Clock::time_point now) {
  dropExpired(now);
  const auto found = subscriptions_.find(sid);
  if (found == subscriptions_.end()) return std::nullopt;
  GenaSubscriber target{sid, found->second.callbacks, found->second.nextSeq};
  found->second.nextSeq = NextSeq(found->second.nextSeq);
  return target;
}

void GenaSubscriptions::drop(const std::string& sid) { subscriptions_.erase(sid); }
