#include "kit/SsdpDeviceAdvertiser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <queue>
#include <random>
#include <thread>

#include "foundation/logging/Log.h"
#include "kit/FileDescriptor.h"
#include "kit/SenderRateLimiter.h"
#include "kit/SsdpMessage.h"
#include "kit/SsdpMulticast.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxSearchDelaySeconds = 5;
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
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (socket.get() < 0 || wake.get() < 0) {
      Log::Format(LogLevel::Error, "SSDP: cannot make a socket: {}", std::strerror(errno));
      return StartResult::Failed;
    }
    const int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(socket.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &kSsdpMulticastTtl, sizeof kSsdpMulticastTtl);
    // Listeners on this machine (other programs, or a test) hear us too.
    setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on);
    const sockaddr_in any = Ipv4SocketAddress(INADDR_ANY, options_.port);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
      const int error = errno;
      Log::Format(LogLevel::Error, "SSDP: cannot bind port {}: {}", options_.port, std::strerror(error));
      return error == EADDRINUSE ? StartResult::AddressInUse : StartResult::Failed;
    }
    socket_ = std::move(socket);
    wake_ = std::move(wake);

    if (advertisement_.byeByeFirst) announce("ssdp:byebye");
    announce("ssdp:alive");
    nextAnnouncement_ = Clock::now() + announcementPeriod();
    thread_ = std::thread([this] { run(); });
    return StartResult::Started;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
      // The thread also ends when the socket is closed under it, below.
    }
    thread_.join();
    announce("ssdp:byebye");
    socket_.reset();
    wake_.reset();
  }

 private:
  // Half the lease, less up to a tenth of it, so that several devices started
  // together do not announce together and no announcement comes late.
  Clock::duration announcementPeriod() {
    const int lease = std::max(advertisement_.leaseSeconds, 2);
    std::uniform_int_distribution<int> jitter(0, lease * 100);  // in milliseconds: lease / 10 seconds
    return std::chrono::milliseconds(lease * 500 - jitter(random_));
  }

  std::string location(uint32_t localAddress) const {
    return "http://" + Ipv4Text(localAddress) + ":" + std::to_string(advertisement_.httpPort) +
           advertisement_.descriptionPath;
  }

  // Joins the group on interfaces not joined yet; a repeated join is refused
  // by the kernel and does no harm.
  void joinGroup(const Ipv4Interface& interface) {
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(kSsdpGroup);
    request.imr_address.s_addr = htonl(interface.address);
    request.imr_ifindex = static_cast<int>(interface.index);
    if (setsockopt(socket_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0 && errno != EADDRINUSE) {
      Log::Format(LogLevel::Warn, "SSDP: cannot join the group on {}: {}", interface.name, std::strerror(errno));
    }
  }

  void announce(const char* kind) {
    const bool alive = std::strcmp(kind, "ssdp:alive") == 0;
    const sockaddr_in group = Ipv4SocketAddress(kSsdpGroup, options_.port);
    for (const Ipv4Interface& interface : options_.interfaces()) {
      if (alive) joinGroup(interface);
      in_addr outgoing{};
      outgoing.s_addr = htonl(interface.address);
      setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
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
        send(WriteSsdpMessage("NOTIFY * HTTP/1.1", headers), group);
      }
    }
  }

  void send(const std::string& text, const sockaddr_in& to) {
    if (::sendto(socket_.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      Log::Format(LogLevel::Debug, "SSDP: send to {}:{} failed: {}", Ipv4Text(ntohl(to.sin_addr.s_addr)),
                  ntohs(to.sin_port), std::strerror(errno));
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "TMS SSDP");
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (now >= nextAnnouncement_) {
        announce("ssdp:alive");
        nextAnnouncement_ = now + announcementPeriod();
      }
      while (!pending_.empty() && pending_.top().due <= now) {
        answer(pending_.top());
        pending_.pop();
      }
      Clock::time_point wakeAt = nextAnnouncement_;
      if (!pending_.empty()) wakeAt = std::min(wakeAt, pending_.top().due);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count() + 1;

      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::clamp<int64_t>(wait, 0, 60'000)));
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) != 0) receive();
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    }
  }

  void receive() {
    char buffer[kMaxSsdpDatagram + 1];
    char control[CMSG_SPACE(sizeof(in_pktinfo))];
    sockaddr_in from{};
    iovec io{buffer, sizeof buffer};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(socket_.get(), &header, MSG_DONTWAIT);
    if (size <= 0 || (header.msg_flags & MSG_TRUNC) != 0) return;

    uint32_t localAddress = 0;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr; message = CMSG_NXTHDR(&header, message)) {
      if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(message), sizeof info);
        localAddress = localAddressOf(info);
      }
    }
    if (localAddress == 0) return;

    const std::optional<SsdpMessage> message = ParseSsdpMessage(std::string_view(buffer, static_cast<size_t>(size)));
    if (!message || message->kind != SsdpMessage::Kind::Search) return;
    handleSearch(*message, from, localAddress);
  }

  // The address of ours that the searcher reached: the address of the
  // receiving interface from our list, else the kernel's choice of source.
  uint32_t localAddressOf(const in_pktinfo& info) {
    for (const Ipv4Interface& interface : options_.interfaces()) {
      if (static_cast<int>(interface.index) == info.ipi_ifindex) return interface.address;
    }
    return ntohl(info.ipi_spec_dst.s_addr);
  }

  void handleSearch(const SsdpMessage& search, const sockaddr_in& from, uint32_t localAddress) {
    if (search.header("MAN").value_or("") != "\"ssdp:discover\"") return;
    const std::optional<std::string> searchTarget = search.header("ST");
    if (!searchTarget || searchTarget->empty()) return;
    const std::string mxText = search.header("MX").value_or("");
    if (mxText.empty() || mxText.size() > 4 || !std::all_of(mxText.begin(), mxText.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    const int mx = std::stoi(mxText);
    if (mx < 1) return;

    std::vector<SsdpTarget> targets = MatchSearchTarget(*searchTarget, advertisement_.targets);
    if (targets.empty()) return;
    if (!limiter_.allow(ntohl(from.sin_addr.s_addr), Clock::now())) return;
    if (pending_.size() >= options_.maxPendingAnswers) return;

    std::uniform_int_distribution<int> delay(0, std::min(mx, kMaxSearchDelaySeconds) * 1000);
    pending_.push(PendingAnswer{Clock::now() + std::chrono::milliseconds(delay(random_)), from, localAddress,
                                std::move(targets)});
  }

  void answer(const PendingAnswer& pending) {
    for (const SsdpTarget& target : pending.targets) {
      send(WriteSsdpMessage("HTTP/1.1 200 OK",
                            {{"CACHE-CONTROL", "max-age=" + std::to_string(advertisement_.leaseSeconds)},
                             {"DATE", HttpDateNow()},
                             {"EXT", ""},
                             {"LOCATION", location(pending.localAddress)},
                             {"SERVER", advertisement_.serverText},
                             {"ST", target.type},
                             {"USN", target.usn}}),
           pending.to);
    }
  }

  const SsdpAdvertisement advertisement_;
  const SsdpAdvertiserOptions options_;
  FileDescriptor socket_;
  FileDescriptor wake_;
  std::thread thread_;
  // The members below belong to the advertiser's thread while it runs.
  SenderRateLimiter limiter_;
  std::mt19937 random_;
  Clock::time_point nextAnnouncement_;
  std::priority_queue<PendingAnswer, std::vector<PendingAnswer>, std::greater<>> pending_;
};

SsdpDeviceAdvertiser::SsdpDeviceAdvertiser(SsdpAdvertisement advertisement, SsdpAdvertiserOptions options)
    : impl_(std::make_unique<Impl>(std::move(advertisement), std::move(options))) {}

SsdpDeviceAdvertiser::~SsdpDeviceAdvertiser() = default;

SsdpDeviceAdvertiser::StartResult SsdpDeviceAdvertiser::Start() { return impl_->Start(); }

void SsdpDeviceAdvertiser::Stop() { impl_->Stop(); }
