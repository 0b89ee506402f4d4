#include "kit/SsdpDeviceAdvertiser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <ctime>
#include <optional>
#include <queue>
#include <random>
#include <string_view>
#include <thread>

#include "foundation/logging/Log.h"
#include "kit/SenderRateLimiter.h"
#include "kit/SsdpMessage.h"
#include "kit/SsdpMulticast.h"
#include "kit/SsdpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxTrackedSenders = 256;

// The RFC 1123 date of now, as the DATE header of a search answer carries it.
std::string HttpDateNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64] = {};
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// The longest wait a multicast search's MX may ask for, in seconds: UPnP
// Device Architecture 2.0 reads a larger MX as this.
constexpr int kMaxSearchDelaySeconds = 5;

// The seconds of an MX header that a multicast search must carry: a decimal
// number of at least 1, larger ones read as kMaxSearchDelaySeconds. nullopt
// (the search is ignored) for anything else.
std::optional<int> SearchDelaySeconds(std::string_view mx) {
  if (mx.empty() || !std::all_of(mx.begin(), mx.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::size_t firstDigit = std::min(mx.find_first_not_of('0'), mx.size());
  const std::string_view digits = mx.substr(firstDigit);
  if (digits.empty()) return std::nullopt;  // zero
  if (digits.size() > 1) return kMaxSearchDelaySeconds;
  return std::min(digits[0] - '0', kMaxSearchDelaySeconds);
}

}  // namespace

std::string SsdpServerText(const std::string& product, const std::string& version) {
  utsname names{};
  const std::string release = uname(&names) == 0 ? names.release : "unknown";
  return "Linux/" + release + " UPnP/1.0 " + product + "/" + version;
}

class SsdpDeviceAdvertiser::Impl {
  // A search answer waiting for its random delay.
  struct PendingAnswer {
    Clock::time_point due;
    sockaddr_in to{};
    uint32_t localAddress = 0;
    std::vector<SsdpTarget> targets;

    bool operator>(const PendingAnswer& other) const { return due > other.due; }
  };

 public:
  Impl(SsdpAdvertisement advertisement, SsdpAdvertiserOptions options)
      : advertisement_(std::move(advertisement)),
        options_(std::move(options)),
        limiter_(options_.searchesPerSecond, std::chrono::seconds(1), kMaxTrackedSenders),
        random_(std::random_device{}()) {}

  ~Impl() { Stop(); }

  StartResult Start() {
    if (thread_.joinable()) return StartResult::Failed;
    std::shared_ptr<SsdpSocket> socket = options_.socket;
    if (!socket) {
      socket = std::make_shared<SsdpSocket>(SsdpSocket::Options{options_.port});
      switch (socket->Open()) {
        case SsdpSocket::OpenResult::Opened:
          break;
        case SsdpSocket::OpenResult::AddressInUse:
          return StartResult::AddressInUse;
        case SsdpSocket::OpenResult::Failed:
          return StartResult::Failed;
      }
    }
    socket_ = std::move(socket);
    {
      std::lock_guard lock(mutex_);
      stop_ = false;
    }
    if (advertisement_.byeByeFirst) announce("ssdp:byebye");
    announce("ssdp:alive");
    nextAnnouncement_ = Clock::now() + announcementPeriod();
    receiver_ = socket_->AddReceiver(SsdpMessage::Kind::Search,
                                     [this](const SsdpMessage& message, const sockaddr_in& from, uint32_t local,
                                            bool unicast) { handleSearch(message, from, local, unicast); });
    thread_ = std::thread([this] { run(); });
    return StartResult::Started;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    socket_->RemoveReceiver(receiver_);
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    announce("ssdp:byebye");
    // A socket of its own closes with the last reference.
    socket_.reset();
  }

 private:
  // Half the lease, less up to a tenth of it, so that several devices started
  // together do not announce together and no announcement comes late.
  Clock::duration announcementPeriod() {
    const int lease = std::max(advertisement_.leaseSeconds, 2);
    std::uniform_int_distribution<int> jitter(0, lease * 100);  // in milliseconds: lease / 10 seconds
    std::lock_guard lock(mutex_);
    return std::chrono::milliseconds(lease * 500 - jitter(random_));
  }

  std::string location(uint32_t localAddress) const {
    return "http://" + Ipv4Text(localAddress) + ":" + std::to_string(advertisement_.httpPort) +
           advertisement_.descriptionPath;
  }

  void announce(const char* kind) {
    const bool alive = std::strcmp(kind, "ssdp:alive") == 0;
    const sockaddr_in group = Ipv4SocketAddress(kSsdpGroup, socket_->GetPort());
    const std::vector<Ipv4Interface> interfaces = options_.interfaces();
    // Interfaces that came up since are joined at the next round.
    if (alive) socket_->JoinGroup(interfaces);
    for (const Ipv4Interface& interface : interfaces) {
      for (const SsdpTarget& target : advertisement_.targets) {
        std::vector<std::pair<std::string, std::string>> headers{{"HOST", "239.255.255.250:1900"}};
        if (alive) {
          headers.emplace_back("CACHE-CONTROL", "max-age=" + std::to_string(advertisement_.leaseSeconds));
          headers.emplace_back("LOCATION", location(interface.address));
        }
        headers.emplace_back("NT", target.type);
        headers.emplace_back("NTS", kind);
        if (alive) headers.emplace_back("SERVER", advertisement_.serverText);
        headers.emplace_back("USN", target.usn);
        socket_->Send(WriteSsdpMessage("NOTIFY * HTTP/1.1", headers), group, &interface);
      }
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "TMS SSDP Device");
    std::unique_lock lock(mutex_);
    while (!stop_) {
      const Clock::time_point now = Clock::now();
      if (now >= nextAnnouncement_) {
        lock.unlock();
        announce("ssdp:alive");
        const Clock::duration period = announcementPeriod();
        lock.lock();
        nextAnnouncement_ = now + period;
        continue;
      }
      if (!pending_.empty() && pending_.top().due <= now) {
        const PendingAnswer due = pending_.top();
        pending_.pop();
        lock.unlock();
        answer(due);
        lock.lock();
        continue;
      }
      Clock::time_point wakeAt = nextAnnouncement_;
      if (!pending_.empty()) wakeAt = std::min(wakeAt, pending_.top().due);
      changed_.wait_until(lock, wakeAt);
    }
  }

  // On the socket's thread: queues the answer of a search we match. A
  // search sent to the group waits a random part of its MX; one sent to our
  // own address (the unicast form, which has no MX) is answered at once.
  void handleSearch(const SsdpMessage& search, const sockaddr_in& from, uint32_t localAddress, bool unicast) {
    if (localAddress == 0) return;
    if (search.header("MAN").value_or("") != "\"ssdp:discover\"") return;
    const std::optional<std::string> searchTarget = search.header("ST");
    if (!searchTarget || searchTarget->empty()) return;
    int mx = 0;
    if (!unicast) {
      const std::optional<int> seconds = SearchDelaySeconds(search.header("MX").value_or(""));
      if (!seconds) return;
      mx = *seconds;
    }

    std::vector<SsdpTarget> targets = MatchSearchTarget(*searchTarget, advertisement_.targets);
    if (targets.empty()) return;
    {
      std::lock_guard lock(mutex_);
      if (!limiter_.allow(ntohl(from.sin_addr.s_addr), Clock::now())) return;
      if (pending_.size() >= options_.maxPendingAnswers) return;
      std::uniform_int_distribution<int> delay(0, mx * 1000);
      pending_.push(PendingAnswer{Clock::now() + std::chrono::milliseconds(delay(random_)), from, localAddress,
                                  std::move(targets)});
    }
    changed_.notify_all();
  }

  void answer(const PendingAnswer& pending) {
    // Out of the interface that holds the address the searcher reached.
    const Ipv4Interface source{"", 0, pending.localAddress};
    for (const SsdpTarget& target : pending.targets) {
      socket_->Send(WriteSsdpMessage("HTTP/1.1 200 OK",
                                     {{"CACHE-CONTROL", "max-age=" + std::to_string(advertisement_.leaseSeconds)},
                                      {"DATE", HttpDateNow()},
                                      {"EXT", ""},
                                      {"LOCATION", location(pending.localAddress)},
                                      {"SERVER", advertisement_.serverText},
                                      {"ST", target.type},
                                      {"USN", target.usn}}),
                    pending.to, &source);
    }
  }

  const SsdpAdvertisement advertisement_;
  const SsdpAdvertiserOptions options_;
  std::shared_ptr<SsdpSocket> socket_;  // owner's thread; set while started
  int receiver_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;                   // guarded by mutex_
  SenderRateLimiter limiter_;           // guarded by mutex_
  std::mt19937 random_;                 // guarded by mutex_
  Clock::time_point nextAnnouncement_;  // guarded by mutex_ while the thread runs
  std::priority_queue<PendingAnswer, std::vector<PendingAnswer>, std::greater<>> pending_;  // guarded by mutex_
};

SsdpDeviceAdvertiser::SsdpDeviceAdvertiser(SsdpAdvertisement advertisement, SsdpAdvertiserOptions options)
    : impl_(std::make_unique<Impl>(std::move(advertisement), std::move(options))) {}

SsdpDeviceAdvertiser::~SsdpDeviceAdvertiser() = default;

SsdpDeviceAdvertiser::StartResult SsdpDeviceAdvertiser::Start() { return impl_->Start(); }

void SsdpDeviceAdvertiser::Stop() { impl_->Stop(); }
