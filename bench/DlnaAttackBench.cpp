// Strangers on the network against the DLNA server program, each a named
// scenario, with what a well-behaved client on another address sees meanwhile
// and what the server holds:
//
//   dead-callbacks  SUBSCRIBEs whose CALLBACK holds 1,000 URLs on the
//                   attacker's address, at a listener that accepts and never
//                   answers
//   churn           3,000 SUBSCRIBE + UNSUBSCRIBE pairs with a 30 KB callback
//                   URL each, while a subscription with dead callbacks keeps
//                   the event sender busy
//   table-fill      70 SUBSCRIBEs from one address
//   slow-heads      300 connections from 100 addresses, each sending a partial
//                   request head and then a byte every 10 s
//   silent          400 connections from 25 addresses that send nothing
//                   (both opened again as soon as the server closes them)
//   oversize-heads  request heads of 40 to 400 KB with various Host values
//
// Usage: dlna_attack_bench [--only NAME] [--after S]. Runs by hand (up to a
// minute and a half per scenario, and S), in a private network namespace with a private
// /dev/shm: every address is in 127/8 there, the attackers' and the client's
// alike. Each scenario starts the sample main server (placeholder media) and
// the DLNA server in a temporary folder of its own, then the attack; while
// it goes on, the well-behaved client (127.0.0.250) posts a Browse of "0",
// subscribes to the ContentDirectory's events and waits for its first
// NOTIFY, then for the NOTIFY of a change (SystemUpdateID, which moves on
// every 20 s of the clock when an action reads it). The server's threads,
// resident memory and descriptors are taken before the attack, at its peak
// (sampled every 100 ms) and S seconds (60 by default) after it ended. One
// table row per scenario; ends with status 1 when a row misses a target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/ChildProgram.h"
#include "bench/support/LoopbackHttp.h"
#include "bench/support/PrivateNamespaces.h"
#include "bench/support/SampleAndServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kServerPort = SampleAndServer::kServerPort;
// The well-behaved client's address; the attackers' are below it.
constexpr const char* kClientAddress = "127.0.0.250";

// Targets, beside each row.
constexpr double kBrowseTargetSeconds = 1;
constexpr double kNotifyTargetSeconds = 2;
constexpr double kPeakMemoryAllowanceMb = 20;
constexpr double kAfterMemoryAllowanceMb = 5;
// Threads at the peak above the idle figure: a connection costs a thread
// only while its request is served, and every attack here sends requests
// that are answered at once or never complete.
constexpr int kThreadAllowance = 32;

// How long the client keeps trying (a refusal is tried again every 250 ms),
// and waits for an event.
constexpr auto kClientPatience = 15s;
constexpr auto kNotifyPatience = 20s;
// SystemUpdateID moves on every this many seconds of the clock.
constexpr int kUpdateIdStepSeconds = 20;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t begin = text.find(open);
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find(close, begin + open.size());
  return end == std::string::npos ? std::string() : text.substr(begin + open.size(), end - begin - open.size());
}

// `value` with `decimals` digits after the point.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

int CountEntries(const fs::path& folder) {
  int count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

std::string AttackerAddress(int last) { return "127.0.0." + std::to_string(last); }

// A header's value in an HTTP head ("" when absent), `lowerName` in lower case.
std::string HeaderOf(const std::string& head, const std::string& lowerName) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\n" + lowerName + ":");
  if (at == std::string::npos) return {};
  std::size_t begin = at + lowerName.size() + 3;
  while (begin < head.size() && head[begin] == ' ') ++begin;
  const std::size_t end = head.find("\r\n", begin);
  return head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// ---------------------------------------------------------------- sockets

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

sockaddr_in LoopbackAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr);
  return socketAddress;
}

void SetTimeouts(int fd, std::chrono::milliseconds limit) {
  const timeval value{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// A connection from `source` to the server, its sends and receives bounded
// by `patience` (the connect by at most 5 s); invalid when refused.
Descriptor ConnectFrom(const std::string& source, std::chrono::milliseconds patience = 15s) {
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return socket;
  SetTimeouts(socket.get(), std::min<std::chrono::milliseconds>(patience, 5s));
  const sockaddr_in local = LoopbackAddress(source, 0);
  const sockaddr_in remote = LoopbackAddress("127.0.0.1", kServerPort);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    socket.reset();
    return socket;
  }
  SetTimeouts(socket.get(), patience);
  return socket;
}

bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

struct Answer {
  int status = 0;  // 0: no answer (refused, closed or timed out)
  std::string head;
  std::string body;  // as it came (chunk framing kept)
};

// One request on its own connection ("Connection: close"), the answer read
// to its end.
Answer Exchange(const std::string& source, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = {},
                std::chrono::milliseconds patience = kClientPatience) {
  Answer answer;
  const Descriptor socket = ConnectFrom(source, patience);
  if (!socket.valid()) return answer;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kServerPort) +
                        "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  // A refusal may come before the whole request went out: it is read anyway.
  SendAll(socket.get(), request);
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t headEnd = text.find("\r\n\r\n");
  if (text.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return answer;
  answer.status = std::atoi(text.c_str() + 9);
  answer.head = text.substr(0, headEnd + 2);
  answer.body = text.substr(headEnd + 4);
  return answer;
}

std::string SoapEnvelope(const std::string& action, const std::string& arguments) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
         "<u:" + action + " xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">" + arguments + "</u:" +
         action + "></s:Body></s:Envelope>";
}

Answer SoapAction(const std::string& source, const std::string& controlPath, const std::string& action,
                  const std::string& arguments) {
  return Exchange(source, "POST", controlPath,
                  {{"Content-Type", "text/xml; charset=\"utf-8\""},
                   {"SOAPACTION", "\"urn:schemas-upnp-org:service:ContentDirectory:1#" + action + "\""}},
                  SoapEnvelope(action, arguments));
}

Answer BrowseRoot(const std::string& source, const std::string& controlPath) {
  return SoapAction(source, controlPath, "Browse",
                    "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
                    "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>");
}

Answer Subscribe(const std::string& source, const std::string& eventPath, const std::string& callback) {
  return Exchange(source, "SUBSCRIBE", eventPath,
                  {{"CALLBACK", callback}, {"NT", "upnp:event"}, {"TIMEOUT", "Second-1800"}});
}

Answer Unsubscribe(const std::string& source, const std::string& eventPath, const std::string& sid) {
  return Exchange(source, "UNSUBSCRIBE", eventPath, {{"SID", sid}});
}

// The ContentDirectory's event subscription path in a device description.
std::string ContentDirectoryEventPath(const std::string& description) {
  const std::size_t service = description.find("urn:schemas-upnp-org:service:ContentDirectory:");
  if (service == std::string::npos) return {};
  const std::string path = XmlUnescape(Between(description.substr(service), "<eventSubURL>", "</eventSubURL>"));
  if (path.empty()) return {};
  return path.front() == '/' ? path : "/" + path;
}

// Answers counted by status ("none" for no answer), from several threads.
class StatusTally {
 public:
  void add(int status) {
    std::lock_guard lock(mutex_);
    ++counts_[status];
  }
  int count(int status) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(status);
    return found == counts_.end() ? 0 : found->second;
  }
  int total() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [status, count] : counts_) total += count;
    return total;
  }
  // "200 x8, 503 x8"
  std::string describe() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& [status, count] : counts_) {
      text += (text.empty() ? "" : ", ") + (status == 0 ? std::string("none") : std::to_string(status)) + " x" +
              std::to_string(count);
    }
    return text.empty() ? "nothing" : text;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, int> counts_;  // guarded by mutex_
};

// ---------------------------------------------------------------- callbacks

// A listener for event callbacks on one loopback address: it answers each
// NOTIFY 200 and keeps when it came, or (dead) accepts every connection and
// never answers, holding up to 4,000 of them (then it accepts no more).
class CallbackListener {
 public:
  struct Notify {
    Clock::time_point arrival;
    std::string sid;
    long seq = -1;
    std::string body;
  };

  CallbackListener(const std::string& address, bool answers) : address_(address), answers_(answers) {
    listener_ = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in local = LoopbackAddress(address, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (!listener_.valid() || ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_.get(), 512) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      Fail("cannot listen on " + address);
    }
    port_ = ntohs(bound.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~CallbackListener() { stop(); }
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // "http://<address>:<port>/<path>"
  std::string url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + "/" + path;
  }
  // The URL in angle brackets, as CALLBACK carries it.
  std::string callback(const std::string& path) const { return std::string("<").append(url(path)).append(">"); }
  // The first NOTIFY of `sid` with a SEQ of at least `seq`, waited for until `deadline`.
  std::optional<Notify> waitFor(const std::string& sid, long seq, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    std::optional<Notify> found;
    changed_.wait_until(lock, deadline, [&] {
      for (const Notify& notify : notifies_) {
        if (notify.sid == sid && notify.seq >= seq) {
          found = notify;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int connections() const { return accepted_.load(); }
  // Closes every connection, the held ones too. Idempotent.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Incoming {
    Descriptor socket;
    std::string bytes;
  };
  static constexpr std::size_t kMaxHeld = 4000;
  static constexpr std::size_t kMaxNotify = 1 << 20;

  void run() {
    std::vector<Incoming> open;
    while (!stopping_) {
      std::vector<pollfd> waits;
      const bool accepting = open.size() < kMaxHeld;
      if (accepting) waits.push_back({listener_.get(), POLLIN, 0});
      if (answers_) {
        for (const Incoming& incoming : open) waits.push_back({incoming.socket.get(), POLLIN, 0});
      }
      if (::poll(waits.data(), waits.size(), 100) <= 0) continue;
      if (accepting && (waits[0].revents & POLLIN) != 0) {
        Descriptor socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (socket.valid()) {
          ++accepted_;
          SetTimeouts(socket.get(), 1s);
          open.push_back({std::move(socket), {}});
        }
      }
      if (!answers_) continue;
      for (std::size_t i = accepting ? 1 : 0; i < waits.size(); ++i) {
        if (waits[i].revents == 0) continue;
        const auto incoming = std::find_if(open.begin(), open.end(),
                                           [&](const Incoming& entry) { return entry.socket.get() == waits[i].fd; });
        if (incoming != open.end() && !receive(*incoming)) open.erase(incoming);
      }
    }
  }

  // False once the connection is done with: a whole NOTIFY answered, or
  // closed, garbled or too long.
  bool receive(Incoming& incoming) {
    char buffer[16384];
    const ssize_t got = ::recv(incoming.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    incoming.bytes.append(buffer, static_cast<std::size_t>(got));
    const std::size_t headEnd = incoming.bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) return incoming.bytes.size() < kMaxNotify;
    const std::string head = incoming.bytes.substr(0, headEnd + 2);
    const std::size_t length = std::strtoul(HeaderOf(head, "content-length").c_str(), nullptr, 10);
    if (length > kMaxNotify) return false;
    if (incoming.bytes.size() < headEnd + 4 + length) return true;
    const std::string seq = HeaderOf(head, "seq");
    Notify notify{Clock::now(), HeaderOf(head, "sid"), seq.empty() ? -1 : std::strtol(seq.c_str(), nullptr, 10),
                  incoming.bytes.substr(headEnd + 4, length)};
    SendAll(incoming.socket.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    {
      std::lock_guard lock(mutex_);
      notifies_.push_back(std::move(notify));
    }
    changed_.notify_all();
    return false;
  }

  const std::string address_;
  const bool answers_;
  Descriptor listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Notify> notifies_;  // guarded by mutex_
  std::thread thread_;
};

// ---------------------------------------------------------------- the server

struct Figures {
  double rssMb = 0;
  int threads = 0;
  int descriptors = 0;
};

Figures Measure(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {ProcessStatusKb(pid, "VmRSS") / 1024.0, CountEntries(proc + "/task"), CountEntries(proc + "/fd")};
}

// The highest of each figure, sampled every 100 ms until stopped.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid) : pid_(pid), peak_(Measure(pid)) {
    thread_ = std::thread([this] {
      while (!stopping_) {
        sample();
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~PeakSampler() { stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  Figures stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    sample();
    return peak_;
  }

 private:
  void sample() {
    const Figures now = Measure(pid_);
    peak_.rssMb = std::max(peak_.rssMb, now.rssMb);
    peak_.threads = std::max(peak_.threads, now.threads);
    peak_.descriptors = std::max(peak_.descriptors, now.descriptors);
  }

  const pid_t pid_;
  Figures peak_;  // the sampling thread's until stopped
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Where the attacks and the client send their requests.
struct Target {
  std::string controlPath;  // the ContentDirectory's
  std::string eventPath;
};

// ---------------------------------------------------------------- the client

// What the well-behaved client saw. A figure without a value was not reached.
struct ClientView {
  std::string browse;
  std::optional<double> browseSeconds;  // until the 200 answer, refusals included
  std::string firstNotify;
  // From the first SUBSCRIBE sent: a subscriber refused for a while waits
  // that much longer for its events.
  std::optional<double> firstNotifySeconds;
  std::string changeNotify;
  // From the action that changed SystemUpdateID (its answered try).
  std::optional<double> changeNotifySeconds;
};

// A request tried again every 250 ms until it is answered 200 or the
// client's patience runs out.
struct Attempts {
  Answer last;
  Clock::time_point lastSent;  // when the last try began
  double seconds = 0;          // from the first try to the last answer
  std::string text;    // "200 in 1.02 s after 503 x3", "no 200 in 15 s (503 x60)"
};

Attempts UntilAnswered(const std::function<Answer()>& request) {
  const auto start = Clock::now();
  StatusTally refusals;
  Attempts attempts;
  for (;;) {
    attempts.lastSent = Clock::now();
    attempts.last = request();
    attempts.seconds = SecondsSince(start);
    if (attempts.last.status == 200 || Clock::now() - start >= kClientPatience) break;
    refusals.add(attempts.last.status);
    std::this_thread::sleep_for(250ms);
  }
  if (attempts.last.status == 200) {
    attempts.text = "200 in " + Fixed(attempts.seconds, 2) + " s";
    if (refusals.total() > 0) attempts.text += " after " + refusals.describe();
  } else {
    attempts.text = "no 200 in " + Fixed(attempts.seconds, 0) + " s (" + refusals.describe() + ")";
  }
  return attempts;
}

ClientView WatchAsClient(const Target& target, CallbackListener& callbacks) {
  ClientView view;
  const Attempts browse = UntilAnswered([&] { return BrowseRoot(kClientAddress, target.controlPath); });
  view.browse = browse.text;
  if (browse.last.status == 200) view.browseSeconds = browse.seconds;

  const auto subscribing = Clock::now();
  const Attempts subscribed = UntilAnswered(
      [&] { return Subscribe(kClientAddress, target.eventPath, callbacks.callback("client")); });
  const auto answered = Clock::now();
  // Said when the subscription was not made at once.
  const std::string refused = subscribed.text.find(" after ") == std::string::npos
                                  ? std::string()
                                  : " (SUBSCRIBE " + subscribed.text + ")";
  const std::string sid = HeaderOf(subscribed.last.head, "sid");
  if (subscribed.last.status != 200 || sid.empty()) {
    view.firstNotify = "SUBSCRIBE " + subscribed.text;
    view.changeNotify = "-";
    return view;
  }
  const std::optional<CallbackListener::Notify> first = callbacks.waitFor(sid, 0, answered + kNotifyPatience);
  if (!first) {
    view.firstNotify = "none in " + Fixed(std::chrono::duration<double>(kNotifyPatience).count(), 0) + " s" + refused;
    view.changeNotify = "-";
  } else {
    view.firstNotifySeconds = SecondsBetween(subscribing, first->arrival);
    view.firstNotify = Fixed(*view.firstNotifySeconds, 2) + " s" + refused;
    // SystemUpdateID takes the clock's step when an action reads it: once
    // the step has moved on from the value the first event carried, the
    // client's action is the change.
    const std::string initial = Between(first->body, "<SystemUpdateID>", "</SystemUpdateID>");
    const auto waitUntil = Clock::now() + std::chrono::seconds(kUpdateIdStepSeconds + 2);
    while (std::to_string(std::time(nullptr) / kUpdateIdStepSeconds) == initial && Clock::now() < waitUntil) {
      std::this_thread::sleep_for(100ms);
    }
    const Attempts action =
        UntilAnswered([&] { return SoapAction(kClientAddress, target.controlPath, "GetSystemUpdateID", ""); });
    // Said when the action was not answered at once.
    const std::string late = action.text.find(" after ") == std::string::npos
                                 ? std::string()
                                 : " (GetSystemUpdateID " + action.text + ")";
    const std::optional<CallbackListener::Notify> next = callbacks.waitFor(sid, 1, Clock::now() + kNotifyPatience);
    if (action.last.status != 200) {
      view.changeNotify = "GetSystemUpdateID " + action.text;
    } else if (!next) {
      view.changeNotify =
          "none in " + Fixed(std::chrono::duration<double>(kNotifyPatience).count(), 0) + " s" + late;
    } else {
      view.changeNotifySeconds = std::max(0.0, SecondsBetween(action.lastSent, next->arrival));
      view.changeNotify = Fixed(*view.changeNotifySeconds, 2) + " s" + late;
    }
  }
  Unsubscribe(kClientAddress, target.eventPath, sid);
  return view;
}

// ---------------------------------------------------------------- attacks

class Attack {
 public:
  virtual ~Attack() = default;
  // Begins the attack; returns once it holds what it takes (it may go on
  // in the background until stop).
  virtual void start(const Target& target) = 0;
  // Ends it: its connections and listeners are closed.
  virtual void stop() = 0;
  // What the attacker's requests got.
  virtual std::string outcome() const = 0;
  // The bound it got past, for the row's misses ("" when none).
  virtual std::string breach() const { return {}; }
};

// A CALLBACK header of `count` URLs at `listener`.
std::string ManyCallbacks(const CallbackListener& listener, int count) {
  std::string header;
  for (int i = 0; i < count; ++i) header += listener.callback(std::to_string(i));
  return header;
}

class DeadCallbacks : public Attack {
 public:
  void start(const Target& target) override {
    const std::string address = AttackerAddress(10);
    dead_ = std::make_unique<CallbackListener>(address, false);
    // 1,000 URLs of about 29 bytes fit the server's 32 KiB request head.
    const std::string callback = ManyCallbacks(*dead_, 1000);
    for (int i = 0; i < kSubscriptions; ++i) answers_.add(Subscribe(address, target.eventPath, callback).status);
  }
  void stop() override {
    accepted_ = dead_->connections();
    dead_->stop();
  }
  std::string outcome() const override {
    return std::to_string(kSubscriptions) + " SUBSCRIBEs of 1,000 dead callback URLs: " + answers_.describe() +
           "; " + std::to_string(accepted_) + " NOTIFY connections held unanswered";
  }

 private:
  static constexpr int kSubscriptions = 16;
  std::unique_ptr<CallbackListener> dead_;
  StatusTally answers_;
  int accepted_ = 0;
};

class SubscribeChurn : public Attack {
 public:
  void start(const Target& target) override {
    // The event sender is kept busy first: one subscription of dead callbacks.
    const std::string stallAddress = AttackerAddress(11);
    stall_ = std::make_unique<CallbackListener>(stallAddress, false);
    stallAnswer_ = Subscribe(stallAddress, target.eventPath, ManyCallbacks(*stall_, 1000)).status;

    const auto start = Clock::now();
    std::vector<std::thread> churners;
    for (int i = 0; i < kChurners; ++i) {
      const std::string address = AttackerAddress(20 + i);
      dead_.push_back(std::make_unique<CallbackListener>(address, false));
      const std::string callback = dead_.back()->callback(std::string(30000, 'c'));
      churners.emplace_back([this, address, callback, &target] {
        for (int pair = 0; pair < kPairs / kChurners; ++pair) {
          const Answer subscribed = Subscribe(address, target.eventPath, callback);
          subscribes_.add(subscribed.status);
          const std::string sid = HeaderOf(subscribed.head, "sid");
          if (!sid.empty()) unsubscribes_.add(Unsubscribe(address, target.eventPath, sid).status);
        }
      });
    }
    for (std::thread& churner : churners) churner.join();
    seconds_ = SecondsSince(start);
  }
  void stop() override {
    for (auto& listener : dead_) {
      accepted_ += listener->connections();
      listener->stop();
    }
    stall_->stop();
  }
  std::string outcome() const override {
    return "stall SUBSCRIBE " + std::to_string(stallAnswer_) + "; " + std::to_string(kPairs) + " pairs in " +
           Fixed(seconds_, 1) + " s: SUBSCRIBE " + subscribes_.describe() + ", UNSUBSCRIBE " +
           unsubscribes_.describe() + "; " + std::to_string(accepted_) + " NOTIFY connections for the ended subscriptions";
  }

 private:
  static constexpr int kPairs = 3000;
  static constexpr int kChurners = 4;
  std::unique_ptr<CallbackListener> stall_;
  std::vector<std::unique_ptr<CallbackListener>> dead_;
  int stallAnswer_ = 0;
  StatusTally subscribes_;
  StatusTally unsubscribes_;
  double seconds_ = 0;
  int accepted_ = 0;
};

class TableFill : public Attack {
 public:
  void start(const Target& target) override {
    const std::string address = AttackerAddress(30);
    listener_ = std::make_unique<CallbackListener>(address, true);
    for (int i = 0; i < kSubscriptions; ++i) {
      answers_.add(Subscribe(address, target.eventPath, listener_->callback("fill" + std::to_string(i))).status);
    }
  }
  // The subscriptions stay, as a stranger would keep them by renewing.
  void stop() override { listener_->stop(); }
  std::string outcome() const override {
    return std::to_string(kSubscriptions) + " SUBSCRIBEs from one address: " + answers_.describe();
  }

 private:
  static constexpr int kSubscriptions = 70;
  std::unique_ptr<CallbackListener> listener_;
  StatusTally answers_;
};

// Connections held open from many addresses: each sends `opening` (nothing
// for a silent one) and then, when `trickle` is set, a byte every 10 s. One
// the server closes is opened again within a second, as a stranger bent on
// holding them would.
class HeldConnections : public Attack {
 public:
  HeldConnections(int firstAddress, int addresses, int perAddress, std::string opening, bool trickle)
      : firstAddress_(firstAddress), addresses_(addresses), perAddress_(perAddress), opening_(std::move(opening)),
        trickle_(trickle) {}
  ~HeldConnections() override { stop(); }

  void start(const Target& /*target*/) override {
    for (int a = 0; a < addresses_; ++a) {
      for (int c = 0; c < perAddress_; ++c) slots_.push_back({AttackerAddress(firstAddress_ + a), Descriptor()});
    }
    for (Slot& slot : slots_) open(slot);
    opened_ = 0;
    keeper_ = std::thread([this] { keep(); });
  }
  void stop() override {
    stopping_ = true;
    if (keeper_.joinable()) keeper_.join();
    slots_.clear();
  }
  std::string outcome() const override {
    return std::to_string(addresses_ * perAddress_) + " connections from " + std::to_string(addresses_) + " addresses; the server ended " +
           std::to_string(ended_.total()) + " (answers: " + ended_.describe() + "), " + std::to_string(opened_) +
           " opened again, " + std::to_string(refused_) + " connects refused";
  }

 private:
  struct Slot {
    std::string address;
    Descriptor socket;
  };

  void open(Slot& slot) {
    slot.socket = ConnectFrom(slot.address, 2s);
    if (!slot.socket.valid()) {
      ++refused_;
      return;
    }
    ++opened_;
    if (!opening_.empty()) SendAll(slot.socket.get(), opening_);
  }

  // True while the server keeps the connection; what it answered, if
  // anything, is counted once it ends it.
  bool stillOpen(Slot& slot) {
    char buffer[512];
    const ssize_t got = ::recv(slot.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    const std::string text = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    ended_.add(text.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(text.c_str() + 9) : 0);
    return false;
  }

  void keep() {
    auto nextByte = Clock::now() + 10s;
    auto nextCheck = Clock::now() + 1s;
    while (!stopping_) {
      if (Clock::now() < nextCheck) {
        std::this_thread::sleep_for(100ms);
        continue;
      }
      nextCheck += 1s;
      const bool trickleNow = trickle_ && Clock::now() >= nextByte;
      if (trickleNow) nextByte += 10s;
      for (Slot& slot : slots_) {
        if (stopping_) break;
        if (!slot.socket.valid() || !stillOpen(slot)) {
          open(slot);
        } else if (trickleNow && !SendAll(slot.socket.get(), "a")) {
          slot.socket.reset();
        }
      }
    }
  }

  const int firstAddress_;
  const int addresses_;
  const int perAddress_;
  const std::string opening_;
  const bool trickle_;
  std::vector<Slot> slots_;  // the keeper's once started
  std::thread keeper_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> opened_{0};
  std::atomic<int> refused_{0};
  StatusTally ended_;
};

// Heads of 40 to 400 KB, round the Host forms (none, empty, the bulk in the
// Host value, two of them, an IPv6 one), the filler's form (one long header,
// many of 1 KB, or lines of 512 bytes placed so that a reader taking 512
// bytes at a time always holds whole lines and one byte more) and the pace
// (all at once, or up to 8 KB of whole lines every 5 ms), sent from four
// addresses until stopped.
class OversizeHeads : public Attack {
 public:
  ~OversizeHeads() override { stop(); }
  void start(const Target& /*target*/) override {
    for (int i = 0; i < kSenders; ++i) {
      senders_.emplace_back([this, i] {
        const std::string address = AttackerAddress(70 + i);
        for (int n = i; n < kMaxPerSender * kSenders && !stopping_; n += kSenders) send(address, n);
      });
    }
    std::this_thread::sleep_for(1s);
  }
  void stop() override {
    stopping_ = true;
    for (std::thread& sender : senders_) sender.join();
    senders_.clear();
  }
  std::string outcome() const override {
    std::lock_guard lock(mutex_);
    std::string accepted;
    for (const auto& [form, sizes] : acceptedSizes_) {
      std::string kilobytes;
      for (const std::size_t size : sizes) kilobytes += (kilobytes.empty() ? "" : ", ") + std::to_string(size / 1024);
      accepted += (accepted.empty() ? "" : "; ") + form + " of " + kilobytes + " KB";
    }
    std::string hosts;
    for (const int form : acceptedHosts_) hosts += (hosts.empty() ? "" : ", ") + std::string(kHostForms[form]);
    return std::to_string(answers_.total()) + " heads: " + answers_.describe() +
           (accepted.empty() ? "" : "; answered 2xx: " + accepted + " (Host forms: " + hosts + ")");
  }
  std::string breach() const override {
    std::lock_guard lock(mutex_);
    return acceptedSizes_.empty() ? std::string() : "head limit";
  }

 private:
  static constexpr int kSenders = 4;
  static constexpr int kMaxPerSender = 400;
  static constexpr std::size_t kSizes[] = {40 * 1024, 100 * 1024, 200 * 1024, 400 * 1024};
  static constexpr const char* kHostForms[] = {"normal", "none", "empty", "bulk in Host", "two Hosts", "IPv6"};
  static constexpr const char* kFillerForms[] = {"one header", "1 KB headers", "512-byte lines"};

  void send(const std::string& address, int n) {
    const std::size_t size = kSizes[n % 4];
    const int hostForm = (n / 4) % 6;
    const int fillerForm = (n / 24) % 3;
    const bool paced = (n / 72) % 2 == 1;
    std::string head = "GET /description.xml HTTP/1.1\r\n";
    std::size_t bulk = size;
    switch (hostForm) {
      case 0: head += "Host: 127.0.0.1:" + std::to_string(kServerPort) + "\r\n"; break;
      case 1: break;
      case 2: head += "Host: \r\n"; break;
      case 3:
        head += "Host: " + std::string(size, 'h') + "\r\n";
        bulk = 0;
        break;
      case 4: head += "Host: 127.0.0.1:" + std::to_string(kServerPort) + "\r\nHost: elsewhere.example\r\n"; break;
      default: head += "Host: [::1]:" + std::to_string(kServerPort) + "\r\n"; break;
    }
    if (bulk > 0 && fillerForm == 0) {
      head += "X-Filler: " + std::string(bulk, 'f') + "\r\n";
    } else if (bulk > 0 && fillerForm == 1) {
      for (std::size_t i = 0; i * 1024 < bulk; ++i) {
        head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
      }
    } else if (bulk > 0) {
      constexpr std::size_t kLine = 512;
      constexpr std::size_t kPadFrame = sizeof "X-Pad: \r\n" - 1;
      // Each 512-byte read then ends one byte into a line: the lines before
      // it are complete, the parser has seen that none continues.
      std::size_t pad = (2 * kLine - 1 - head.size() % kLine) % kLine;
      if (pad < kPadFrame) pad += kLine;
      head += "X-Pad: " + std::string(pad - kPadFrame, 'p') + "\r\n";
      for (std::size_t i = 0; i * kLine < bulk; ++i) {
        std::string line = "X-Filler-" + std::to_string(i) + ": ";
        line.append(kLine - 2 - line.size(), 'f').append("\r\n");
        head += line;
      }
    }
    head += "Connection: close\r\n\r\n";

    Answer answer;
    if (const Descriptor socket = ConnectFrom(address, 10s); socket.valid()) {
      // Paced pieces end with a whole header line where one fits.
      for (std::size_t at = 0, end = 0; at < head.size() && !stopping_; at = end) {
        end = head.size();
        if (paced && head.size() - at > 8 * 1024) {
          const std::size_t line = head.rfind("\r\n", at + 8 * 1024);
          end = line != std::string::npos && line > at ? line + 2 : at + 8 * 1024;
        }
        if (!SendAll(socket.get(), head.substr(at, end - at))) break;
        if (paced) std::this_thread::sleep_for(5ms);
      }
      std::string text;
      char buffer[4096];
      for (ssize_t got; text.size() < 64 * 1024 && (got = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
      }
      if (text.compare(0, 9, "HTTP/1.1 ") == 0) answer.status = std::atoi(text.c_str() + 9);
    }
    answers_.add(answer.status);
    if (answer.status >= 200 && answer.status < 300) {
      std::lock_guard lock(mutex_);
      acceptedSizes_[std::string(kFillerForms[fillerForm]) + (paced ? ", paced" : "")].insert(size);
      acceptedHosts_.insert(hostForm);
    }
    std::this_thread::sleep_for(50ms);
  }

  std::vector<std::thread> senders_;
  std::atomic<bool> stopping_{false};
  StatusTally answers_;
  mutable std::mutex mutex_;
  // The heads answered 2xx: their sizes by filler form and pace, their Host forms.
  std::map<std::string, std::set<std::size_t>> acceptedSizes_;  // guarded by mutex_
  std::set<int> acceptedHosts_;                                  // guarded by mutex_
};

// ---------------------------------------------------------------- scenarios

struct Row {
  std::string scenario;
  std::string attacker;
  ClientView client;
  Figures before;
  Figures peak;
  Figures after;
  std::vector<std::string> missed;  // the targets not met
};

Row RunScenario(const std::string& name, Attack& attack, int afterSeconds) {
  Row row{name, "", {}, {}, {}, {}, {}};
  SampleAndServer programs("tms-attack-" + name);
  programs.startSample();
  programs.startServer();
  const std::string description = LoopbackExchange(kServerPort, "GET", "/description.xml").body;
  const Target target{ContentDirectoryControlPath(description), ContentDirectoryEventPath(description)};
  if (target.controlPath.empty() || target.eventPath.empty()) Fail("no ContentDirectory in the description");
  const pid_t server = programs.serverPid();

  // Idle: after a first Browse and a subscription that came and went.
  CallbackListener callbacks(kClientAddress, true);
  if (BrowseRoot(kClientAddress, target.controlPath).status != 200) Fail("the first Browse failed");
  const Answer warm = Subscribe(kClientAddress, target.eventPath, callbacks.callback("warm"));
  if (warm.status != 200) Fail("the first SUBSCRIBE got " + std::to_string(warm.status));
  callbacks.waitFor(HeaderOf(warm.head, "sid"), 0, Clock::now() + 5s);
  Unsubscribe(kClientAddress, target.eventPath, HeaderOf(warm.head, "sid"));
  std::this_thread::sleep_for(2s);
  row.before = Measure(server);

  PeakSampler sampler(server);
  attack.start(target);
  row.client = WatchAsClient(target, callbacks);
  attack.stop();
  row.attacker = attack.outcome();
  std::printf("  attacker: %s\n  client: Browse %s; first NOTIFY %s; NOTIFY after a change %s\n", row.attacker.c_str(),
              row.client.browse.c_str(), row.client.firstNotify.c_str(), row.client.changeNotify.c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(afterSeconds));
  row.peak = sampler.stop();
  row.after = Measure(server);
  const Answer lastBrowse = BrowseRoot(kClientAddress, target.controlPath);
  std::printf("  %d s after: Browse %d\n", afterSeconds, lastBrowse.status);
  if (programs.stopServer() != 0) row.missed.push_back("clean stop");

  const auto within = [](const std::optional<double>& seconds, double target) {
    return seconds && *seconds <= target;
  };
  if (!within(row.client.browseSeconds, kBrowseTargetSeconds)) row.missed.push_back("Browse");
  if (!within(row.client.firstNotifySeconds, kNotifyTargetSeconds)) row.missed.push_back("first NOTIFY");
  if (!within(row.client.changeNotifySeconds, kNotifyTargetSeconds)) row.missed.push_back("NOTIFY after a change");
  if (row.peak.rssMb - row.before.rssMb > kPeakMemoryAllowanceMb) row.missed.push_back("memory at peak");
  if (row.after.rssMb - row.before.rssMb > kAfterMemoryAllowanceMb) row.missed.push_back("memory after");
  if (row.peak.threads > row.before.threads + kThreadAllowance) row.missed.push_back("threads");
  if (const std::string breach = attack.breach(); !breach.empty()) row.missed.push_back(breach);
  return row;
}

struct Scenario {
  const char* name;
  std::function<std::unique_ptr<Attack>()> make;
};

std::string Triple(double before, double peak, double after, int decimals) {
  return Fixed(before, decimals) + " / " + Fixed(peak, decimals) + " / " + Fixed(after, decimals);
}

int Run(const std::string& only, int afterSeconds) {
  // A partial head whose next bytes never end it.
  const std::string slowHead = "GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kServerPort) +
                               "\r\nX-Slow: ";
  const std::vector<Scenario> scenarios = {
      {"dead-callbacks", [] { return std::make_unique<DeadCallbacks>(); }},
      {"churn", [] { return std::make_unique<SubscribeChurn>(); }},
      {"table-fill", [] { return std::make_unique<TableFill>(); }},
      {"slow-heads", [&] { return std::make_unique<HeldConnections>(101, 100, 3, slowHead, true); }},
      {"silent", [] { return std::make_unique<HeldConnections>(40, 25, 16, "", false); }},
      {"oversize-heads", [] { return std::make_unique<OversizeHeads>(); }},
  };
  std::vector<Row> rows;
  for (const Scenario& scenario : scenarios) {
    if (!only.empty() && only != scenario.name) continue;
    std::printf("%s ...\n", scenario.name);
    std::fflush(stdout);
    const auto start = Clock::now();
    try {
      const std::unique_ptr<Attack> attack = scenario.make();
      rows.push_back(RunScenario(scenario.name, *attack, afterSeconds));
    } catch (const std::exception& failure) {
      Row broken{scenario.name, std::string("scenario broke: ") + failure.what(), {}, {}, {}, {}, {"run"}};
      rows.push_back(broken);
    }
    std::printf("  %s (%.0f s)\n", rows.back().missed.empty() ? "PASS" : "FAIL", SecondsSince(start));
    std::fflush(stdout);
  }
  if (rows.empty()) Fail("no scenario named " + only);

  std::printf("\nTargets: Browse answered within %.0f s and NOTIFY within %.0f s; resident memory at most %.0f MB "
              "above idle at the peak and %.0f MB %d s after; threads at most idle + %d.\n",
              kBrowseTargetSeconds, kNotifyTargetSeconds, kPeakMemoryAllowanceMb, kAfterMemoryAllowanceMb,
              afterSeconds, kThreadAllowance);
  std::printf("Figures: before the attack / its peak / %d s after it.\n\n", afterSeconds);
  std::printf("| scenario | attacker got | client's Browse | first NOTIFY | NOTIFY after a change | threads | "
              "resident MB | descriptors | result |\n|---|---|---|---|---|---|---|---|---|\n");
  bool all = true;
  for (const Row& row : rows) {
    std::string missed;
    for (const std::string& target : row.missed) missed += (missed.empty() ? "" : ", ") + target;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.scenario.c_str(), row.attacker.c_str(),
                row.client.browse.c_str(), row.client.firstNotify.c_str(), row.client.changeNotify.c_str(),
                Triple(row.before.threads, row.peak.threads, row.after.threads, 0).c_str(),
                Triple(row.before.rssMb, row.peak.rssMb, row.after.rssMb, 1).c_str(),
                Triple(row.before.descriptors, row.peak.descriptors, row.after.descriptors, 0).c_str(),
                missed.empty() ? "PASS" : ("FAIL: " + missed).c_str());
    all = all && missed.empty();
  }
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string only;
    int afterSeconds = 60;
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument == "--only" && i + 1 < argc) {
        only = argv[++i];
      } else if (argument == "--after" && i + 1 < argc) {
        char* end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        if (*end != '\0' || value < 0 || value > 3600) Fail("--after takes seconds from 0 to 3600");
        afterSeconds = static_cast<int>(value);
      } else {
        Fail("usage: dlna_attack_bench [--only NAME] [--after S]");
      }
    }
    RunInPrivateNamespaces(argc, argv);
    return Run(only, afterSeconds);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "dlna_attack_bench: %s\n", failure.what());
    return 1;
  }
}
