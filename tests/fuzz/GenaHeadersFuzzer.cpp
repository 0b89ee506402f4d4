// Drives one service's event subscriptions with SUBSCRIBE and UNSUBSCRIBE
// requests whose header values come from the input, from any subscriber
// address, with time moving on between requests, and checks the answers stay
// within what eventing allows.
//
// The input is text, so that seeds stay readable: requests separated by an
// empty line, each a line "<operation> <subscriber address> <seconds later>"
// and then "NAME: value" header lines (CALLBACK, NT, TIMEOUT, SID). The
// operations are SUBSCRIBE, UNSUBSCRIBE, EVENT (a variable changes, then the
// waiting events are taken), INITIAL (the waiting events are taken), DROP (the
// delivery to SID failed) and DELIVERED (it succeeded). New subscriptions are
// named "uuid:sid-1", "uuid:sid-2", ...
#include <arpa/inet.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/StringUtils.h"
#include "kit/GenaSubscriptions.h"
#include "kit/Ipv4Interfaces.h"

namespace {

constexpr std::size_t kMaxSubscriptions = 4;
constexpr std::size_t kMaxPerAddress = 2;
constexpr std::size_t kMaxCallbacks = 2;
constexpr int kMaxTimeoutSeconds = 1800;

struct FuzzRequest {
  std::string_view operation;
  GenaRequest request;
  int secondsLater = 0;
};

std::string_view NextLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view NextWord(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const std::size_t end = rest.find(' ');
  const std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return word;
}

// The next request; nullopt at the end of the input.
std::optional<FuzzRequest> NextRequest(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  FuzzRequest next;
  std::string_view words = NextLine(rest);
  next.operation = NextWord(words);

  const std::string address(NextWord(words));
  in_addr parsed{};
  next.request.remoteAddress = inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? ntohl(parsed.s_addr) : 0x7f000001;
  const std::string_view later = NextWord(words);
  std::from_chars(later.data(), later.data() + later.size(), next.secondsLater);
  if (next.secondsLater < 0 || next.secondsLater > 10 * kMaxTimeoutSeconds) next.secondsLater = 0;

  for (std::string_view line = NextLine(rest); !line.empty(); line = NextLine(rest)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (EqualsIgnoringAsciiCase(name, "CALLBACK")) {
      next.request.callback = std::string(value);
    } else if (EqualsIgnoringAsciiCase(name, "NT")) {
      next.request.nt = std::string(value);
    } else if (EqualsIgnoringAsciiCase(name, "TIMEOUT")) {
      next.request.timeout = std::string(value);
    } else if (EqualsIgnoringAsciiCase(name, "SID")) {
      next.request.sid = std::string(value);
    }
  }
  return next;
}

// Every URL must be plain http on exactly the subscriber's host.
void CheckCallbacks(const std::vector<std::string>& urls, uint32_t subscriber) {
  const std::string host = Ipv4Text(subscriber);
  for (const std::string& url : urls) {
    if (url.size() < 7 + host.size() || !EqualsIgnoringAsciiCase(std::string_view(url).substr(0, 7), "http://") ||
        url.compare(7, host.size(), host) != 0) {
      __builtin_trap();
    }
    const std::size_t after = 7 + host.size();
    if (after < url.size() && url[after] != ':' && url[after] != '/') __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  int sids = 0;
  GenaSubscriptions subscriptions(GenaLimits{kMaxSubscriptions, kMaxPerAddress, kMaxCallbacks, kMaxTimeoutSeconds, 3},
                                  [&sids] { return "uuid:sid-" + std::to_string(++sids); });
  auto now = GenaSubscriptions::Clock::time_point() + std::chrono::hours(1);
  // What the table must keep to: each subscription's address, the SEQ its
  // next event must carry, and the deliveries in progress.
  std::map<std::string, uint32_t> subscribers;
  std::map<std::string, uint32_t> nextSeq;
  std::set<std::string> delivering;

  while (const auto next = NextRequest(rest)) {
    const GenaRequest& request = next->request;
    now += std::chrono::seconds(next->secondsLater);
    if (request.callback) CheckCallbacks(ParseGenaCallbacks(*request.callback, request.remoteAddress),
                                         request.remoteAddress);

    if (next->operation == "SUBSCRIBE") {
      const GenaAnswer answer = subscriptions.subscribe(request, now);
      if (answer.status == 200) {
        if (answer.sid.empty() || answer.timeoutSeconds < 1 || answer.timeoutSeconds > kMaxTimeoutSeconds) {
          __builtin_trap();
        }
        if (request.sid && answer.sid != *request.sid) __builtin_trap();
        if (!request.sid) subscribers[answer.sid] = request.remoteAddress;
      } else if (answer.status != 400 && answer.status != 412 && answer.status != 503) {
        __builtin_trap();
      }
    } else if (next->operation == "UNSUBSCRIBE") {
      const int status = subscriptions.unsubscribe(request);
      if (status != 200 && status != 400 && status != 412) __builtin_trap();
    } else if (next->operation == "EVENT" || next->operation == "INITIAL") {
      if (next->operation == "EVENT") subscriptions.addChanges({"A"});
      for (const GenaEventTarget& target : subscriptions.takeReady(now, now, kMaxSubscriptions)) {
        if (target.callbacks.empty() || target.callbacks.size() > kMaxCallbacks) __builtin_trap();
        if (!delivering.insert(target.sid).second) __builtin_trap();  // one delivery at a time
        if (target.seq != nextSeq[target.sid] || target.initial != (target.seq == 0)) __builtin_trap();
        if (!target.initial && target.changed.empty()) __builtin_trap();
        nextSeq[target.sid] = target.seq + 1;
      }
    } else if ((next->operation == "DROP" || next->operation == "DELIVERED") && request.sid) {
      subscriptions.finishDelivery(*request.sid, next->operation == "DROP" ? GenaDeliveryOutcome::Failed
                                                                            : GenaDeliveryOutcome::Delivered);
      delivering.erase(*request.sid);
    }

    if (subscriptions.size() > kMaxSubscriptions) __builtin_trap();
    std::map<uint32_t, std::size_t> perAddress;
    for (auto it = subscribers.begin(); it != subscribers.end();) {
      if (!subscriptions.contains(it->first)) {
        it = subscribers.erase(it);
        continue;
      }
      if (++perAddress[it->second] > kMaxPerAddress) __builtin_trap();
      ++it;
    }
  }
  return 0;
}
