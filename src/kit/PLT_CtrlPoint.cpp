/*
 * Searches for UPnP devices over SSDP, reads their descriptions over HTTP and tells listeners when
 * a device comes or goes. One thread owns the table of devices: it sends searches, reads the
 * answers, takes queued notifications and finished fetches, and expires leases, sleeping in poll
 * in between. Other threads hand it work through a list or queue under a mutex and then wake it
 * through an eventfd. Each description is read on a short-lived thread whose result comes back
 * through such a queue, so slow devices don't hold up the loop. Start prepares this shared state
 * before the loop begins, and Stop joins all the threads before taking it down.
 */
#include "kit/PLT_CtrlPoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpContext.h"
#include "foundation/text/LoggableText.h"
#include "foundation/text/StringUtils.h"
#include "kit/FileDescriptor.h"
#include "kit/KitLog.h"
#include "kit/SsdpAnnouncement.h"
#include "kit/SsdpMessage.h"
#include "kit/SsdpMulticast.h"
#include "kit/SsdpSocket.h"
#include "kit/UpnpDeviceDescription.h"

namespace {

using Clock = std::chrono::steady_clock;

// In host byte order, like the addresses it is compared with after ntohl.
constexpr uint32_t kBroadcast = 0xFFFFFFFF;
constexpr int kMaxSearchMx = 5;
// How often the group is joined again, for interfaces that came up since.
constexpr auto kRejoinPeriod = std::chrono::seconds(60);
// Notifications waiting for the control point's thread; more are dropped.
constexpr std::size_t kMaxQueuedNotifications = 1024;

// Sets an option of the search socket; a failure is logged.
void SetSearchOption(int fd, int level, int name, int value, const char* label) {
  // The caller isn't told of a failure: Start goes on without the option.
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) {
    KitLog::Format(KitLogLevel::Warning, "SSDP: control point cannot set {}: {}", label, std::strerror(errno));
  }
}

bool IsMulticast(uint32_t address) { return (address >> 28) == 0xE; }

// Printable ASCII without spaces: what a URL fetched on a device's word may hold.
bool IsPlainUrlText(std::string_view text) {
  // Bytes above 0x7F fail whether char is signed (they are negative) or unsigned (they exceed
  // '~'). Empty text passes, so the caller checks the URL as well.
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c <= '~'; });
}

}  // namespace

class PLT_CtrlPoint::Impl {
  struct Search {
    sockaddr_in to{};
    std::string target;
    int mx = 1;
    // Zero means the search is sent once and then dropped from the list.
    Clock::duration every{};
    Clock::time_point due{};
  };

  // A device known by the uuid of its announcements.
  struct TrackedDevice {
    std::string location;            // the LOCATION last announced
    Clock::time_point expiry{};      // when its lease runs out
    PLT_DeviceDataReference device;  // its description, once read
    std::string fetchedLocation;     // the LOCATION `device` was read from
    // Set from startFetch until takeFetchResults sees the result with the matching fetchId; it
    // keeps a device to one fetch at a time.
    bool fetching = false;
    uint64_t fetchId = 0;         // of the fetch in flight
    Clock::time_point retryAt{};  // no fetch before this after a failure
    std::string refusedLocation;  // a LOCATION refused (and logged) already
    std::string failedLocation;   // a LOCATION whose fetch failed (and was logged) already
  };

  // What a fetch thread hands to the control point's thread. It carries its own copies of uuid and
  // location because the device's entry may have changed or gone by then.
  struct FetchResult {
    std::string uuid;
    uint64_t fetchId = 0;
    std::string location;
    PLT_DeviceDataReference device;  // null on failure
    std::string error;
  };

  // The flag is shared with the running thread, which sets it near its end, so that
  // reapFetchThreads can join without waiting for a download.
  struct FetchThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

 public:
  explicit Impl(std::string searchTarget) : searchTarget_(std::move(searchTarget)) {}
  ~Impl() { Stop(); }

  PLT_CtrlPointOptions options;  // set before Start

  // The steps that return an error all come before the first member is assigned, so after a failed
  // Start the control point still counts as stopped and Start may be called again.
  NPT_Result Start() {
    std::lock_guard runLock(runMutex_);
    if (thread_.joinable()) return NPT_ERROR_INVALID_STATE;
    FileDescriptor search(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Non-blocking, so that reading the counter can't hang the loop.
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (search.get() < 0 || wake.get() < 0) {
      KitLog::Format(KitLogLevel::Severe, "SSDP: control point cannot make a socket: {}", std::strerror(errno));
      return NPT_ERROR_BIND_FAILED;
    }
    // Notifications come through the engine's SSDP socket, or one of our own.
    std::shared_ptr<SsdpSocket> ssdp = options.socket;
    if (!ssdp) {
      ssdp = std::make_shared<SsdpSocket>(SsdpSocket::Options{options.port});
      switch (ssdp->Open()) {
        case SsdpSocket::OpenResult::Opened:
          break;
        case SsdpSocket::OpenResult::AddressInUse:
          return NPT_ERROR_ADDRESS_IN_USE;
        case SsdpSocket::OpenResult::Failed:
          return NPT_ERROR_BIND_FAILED;
      }
    }
    // Searches go out from a port of their own; the answers come back to it.
    SetSearchOption(search.get(), SOL_SOCKET, SO_BROADCAST, 1, "SO_BROADCAST");
    SetSearchOption(search.get(), IPPROTO_IP, IP_MULTICAST_TTL, kSsdpMulticastTtl, "IP_MULTICAST_TTL");
    const sockaddr_in anyPort = Ipv4SocketAddress(INADDR_ANY, 0);
    if (::bind(search.get(), reinterpret_cast<const sockaddr*>(&anyPort), sizeof anyPort) != 0) {
      KitLog::Format(KitLogLevel::Severe, "SSDP: control point cannot bind its search socket: {}",
                     std::strerror(errno));
      return NPT_ERROR_BIND_FAILED;
    }
    ssdp_ = std::move(ssdp);
    search_ = std::move(search);
    {
      // Discover may call wakeUp on another thread at this very moment.
      std::lock_guard lock(wakeMutex_);
      wake_ = std::move(wake);
    }
    stop_ = false;
    stopping_ = std::make_shared<std::atomic<bool>>(false);
    {
      // Fetches that ended during the last Stop may have left results here. They must go together
      // with the reset of fetchesInFlight_ below, since takeFetchResults counts down once per
      // result and would wrap the unsigned counter below zero.
      std::lock_guard lock(fetchMutex_);
      results_.clear();
      notifications_.clear();
    }
    devices_.clear();
    fetchesInFlight_ = 0;
    ssdp_->JoinGroup(options.interfaces());
    nextJoin_ = Clock::now() + kRejoinPeriod;
    {
      // Covers searches asked for before Start as well as repeating ones kept from an earlier run.
      std::lock_guard lock(searchMutex_);
      for (Search& search : searches_) search.due = Clock::now();
    }
    // Registered after the queues are cleared, so nothing received for this run is lost; what
    // arrives before the thread starts waits in notifications_. The callback only queues, which
    // leaves devices_ to a single thread.
    receiver_ = ssdp_->AddReceiver(SsdpMessage::Kind::Notify,
                                   [this](const SsdpMessage& message, const sockaddr_in& from, uint32_t, bool) {
                                     // Passive until discovery is switched on.
                                     if (!discovering_) return;
                                     {
                                       std::lock_guard lock(fetchMutex_);
                                       if (notifications_.size() >= kMaxQueuedNotifications) return;
                                       notifications_.push_back({message, from});
                                     }
                                     wakeUp();
                                   });
    // Last, because the loop uses the sockets, devices_ and nextJoin_ without a lock.
    thread_ = std::thread([this] { run(); });
    return NPT_SUCCESS;
  }

  // Must not be called from a listener: listeners run on the thread that is joined here. Devices
  // are dropped without OnDeviceRemoved.
  void Stop() {
    std::lock_guard runLock(runMutex_);
    if (!thread_.joinable()) return;
    ssdp_->RemoveReceiver(receiver_);
    // Set before wakeUp, because the loop looks at stop_ only after the eventfd has fired. The
    // other way round it could consume the wake-up, see false and go back to sleep in poll.
    stop_ = true;
    stopping_->store(true);
    wakeUp();
    thread_.join();
    // A fetch in flight ends at its next progress report once told to stop.
    for (FetchThread& fetch : fetchThreads_) fetch.thread.join();
    // No lock is needed: the control point's thread, the other user of these members, has ended.
    fetchThreads_.clear();
    devices_.clear();
    {
      std::lock_guard lock(reportedMutex_);
      reported_.clear();
    }
    ssdp_.reset();
    search_.reset();
    // Closed after the fetch threads are joined, since each of them calls wakeUp as its last step.
    std::lock_guard lock(wakeMutex_);
    wake_.reset();
  }

  NPT_Result Discover(const NPT_HttpUrl& url, std::string_view target, int mx, NPT_TimeInterval frequency) {
    in_addr address{};
    // inet_pton takes dotted IPv4 text only and resolves no names, so a host name is refused here.
    if (!url.IsValid() || target.empty() || inet_pton(AF_INET, url.GetHost().c_str(), &address) != 1) {
      return NPT_ERROR_INVALID_PARAMETERS;
    }
    Search search;
    search.to = Ipv4SocketAddress(ntohl(address.s_addr), url.GetPort());
    search.target = std::string(target);
    // Out-of-range values are adjusted, not refused: 0 becomes 1 and 9 becomes 5. A negative
    // frequency likewise becomes 0, a single search.
    search.mx = std::clamp(mx, 1, kMaxSearchMx);
    search.every = std::chrono::nanoseconds(std::max<int64_t>(frequency.ToNanos(), 0));
    search.due = Clock::now();
    {
      std::lock_guard lock(searchMutex_);
      searches_.push_back(std::move(search));
    }
    // Not cleared again, not even by Stop, so a restarted control point goes on discovering
    // without another call.
    discovering_ = true;
    // Makes the loop send the search now instead of at its next timeout. Before Start there is no
    // eventfd to write to, and Start makes the search due itself.
    wakeUp();
    return NPT_SUCCESS;
  }

  NPT_Result AddListener(PLT_CtrlPointListener* listener) {
    std::lock_guard lock(listenersMutex_);
    if (listener == nullptr || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
      return NPT_ERROR_INVALID_PARAMETERS;
    }
    listeners_.push_back(listener);
    return NPT_SUCCESS;
  }

  NPT_Result RemoveListener(PLT_CtrlPointListener* listener) {
    // notify holds this mutex while it calls listeners, so on another thread this waits for the
    // round to end, and the listener isn't called after the return. From within a listener the
    // recursive mutex lets it through.
    std::lock_guard lock(listenersMutex_);
    const auto found = std::find(listeners_.begin(), listeners_.end(), listener);
    if (found == listeners_.end()) return NPT_ERROR_NO_SUCH_ITEM;
    listeners_.erase(found);
    return NPT_SUCCESS;
  }

  std::vector<PLT_DeviceDataReference> GetDevices() const {
    // Reads reported_ and not devices_, which belongs to the control point's thread and has no
    // lock.
    std::lock_guard lock(reportedMutex_);
    std::vector<PLT_DeviceDataReference> devices;
    for (const auto& [uuid, device] : reported_) devices.push_back(device);
    return devices;
  }

 private:
  // Callable from any thread. The eventfd adds the writes up, so three calls before the loop looks
  // cost it one pass, whose single read clears the count of 3.
  void wakeUp() {
    std::lock_guard lock(wakeMutex_);
    const uint64_t one = 1;
    if (wake_.get() >= 0 && ::write(wake_.get(), &one, sizeof one) < 0) {
      // The eventfd counter cannot overflow from these few writes.
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "TMS SSDP CP");
    for (;;) {
      Clock::time_point now = Clock::now();
      if (now >= nextJoin_) {
        joinGroup();
        nextJoin_ = now + kRejoinPeriod;
      }
      sendDueSearches(now);
      takeFetchResults();
      // Reads the clock again because takeFetchResults calls listeners, which may have taken a
      // while.
      expireLeases(Clock::now());
      reapFetchThreads();

      Clock::time_point wakeAt = nextJoin_;
      {
        std::lock_guard lock(searchMutex_);
        for (const Search& search : searches_) wakeAt = std::min(wakeAt, search.due);
      }
      for (const auto& [uuid, tracked] : devices_) wakeAt = std::min(wakeAt, tracked.expiry);
      // The cast cuts off fractions, so with 0.4 ms left it gives 0 and poll would return at once,
      // over and over until the time came. Adding 1 sleeps just past the deadline.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count() + 1;

      pollfd fds[2] = {{search_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      // A deadline already past gives a negative wait, which poll would take as "wait for ever";
      // the clamp turns it into 0.
      const int ready = ::poll(fds, 2, static_cast<int>(std::clamp<int64_t>(wait, 0, 60'000)));
      // After EINTR the pass simply goes on: revents are still zero from the initialiser, so
      // neither descriptor counts as ready.
      if (ready < 0 && errno != EINTR) {
        // Not expected from poll on our own descriptors; pause rather than spin.
        KitLog::Format(KitLogLevel::Severe, "SSDP: control point wait failed: {}", std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        continue;
      }
      if (fds[1].revents != 0) {
        // The counter has to be read back to zero, or poll would report it again at once on each
        // pass.
        uint64_t count = 0;
        if (::read(wake_.get(), &count, sizeof count) < 0) {
          // Nothing to clear.
        }
        if (stop_) return;
      }
      takeNotifications();
      // Takes one datagram per pass. If more are waiting, the next poll returns immediately.
      if ((fds[0].revents & POLLIN) != 0) receiveAnswer();
    }
  }

  void joinGroup() { ssdp_->JoinGroup(options.interfaces()); }

  void sendDueSearches(Clock::time_point now) {
    // The due searches are copied so that sending happens without searchMutex_, and Discover never
    // waits for the network.
    std::vector<Search> due;
    {
      std::lock_guard lock(searchMutex_);
      for (auto it = searches_.begin(); it != searches_.end();) {
        if (it->due > now) {
          ++it;
          continue;
        }
        due.push_back(*it);
        if (it->every.count() > 0) {
          // Counted from now and not from the missed time: with a period of 50 seconds, a loop
          // held up for 120 sends one search, not a burst to catch up.
          it->due = now + it->every;
          ++it;
        } else {
          it = searches_.erase(it);
        }
      }
    }
    for (const Search& search : due) {
      const uint32_t to = ntohl(search.to.sin_addr.s_addr);
      const std::string host = IsMulticast(to) || to == kBroadcast
                                   ? std::string("239.255.255.250:1900")
                                   : Ipv4Text(to) + ":" + std::to_string(ntohs(search.to.sin_port));
      const std::string text = WriteSsdpMessage(
          "M-SEARCH * HTTP/1.1",
          {{"HOST", host}, {"MAN", "\"ssdp:discover\""}, {"MX", std::to_string(search.mx)}, {"ST", search.target}});
      // Broadcast and single addresses go out once, by the route the system picks.
      if (!IsMulticast(to)) {
        send(text, search.to);
        continue;
      }
      for (const Ipv4Interface& interface : options.interfaces()) {
        in_addr outgoing{};
        outgoing.s_addr = htonl(interface.address);
        // The option stays set on the socket until the next change, so it is set before each send.
        // Only the control point's thread sends here, so no other send can slip in between.
        if (setsockopt(search_.get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
          KitLog::Format(KitLogLevel::Warning, "SSDP: cannot search on {}: {}", interface.name, std::strerror(errno));
          continue;
        }
        send(text, search.to);
      }
    }
  }

  void send(const std::string& text, const sockaddr_in& to) {
    if (::sendto(search_.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      KitLog::Format(KitLogLevel::Fine, "SSDP: search to {}:{} failed: {}", Ipv4Text(ntohl(to.sin_addr.s_addr)),
                  ntohs(to.sin_port), std::strerror(errno));
    }
  }

  // An answer to one of our searches, on the search socket.
  void receiveAnswer() {
    char buffer[kMaxSsdpDatagram + 1];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC returns the datagram's real length even when it is longer than the buffer, which
    // is how the next line spots and drops a cut-off message. MSG_DONTWAIT matters because a
    // datagram that poll announced can still be gone, for example after a bad checksum.
    const ssize_t size = ::recvfrom(search_.get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                    reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (size <= 0 || static_cast<std::size_t>(size) > sizeof buffer) return;
    if (!discovering_) return;
    const std::optional<SsdpMessage> message = ParseSsdpMessage(std::string_view(buffer, static_cast<size_t>(size)));
    if (!message || message->kind != SsdpMessage::Kind::Response) return;
    handle(*message, from);
  }

  // The notifications the SSDP socket passed on.
  void takeNotifications() {
    std::deque<std::pair<SsdpMessage, sockaddr_in>> taken;
    {
      std::lock_guard lock(fetchMutex_);
      // Swapping keeps the lock short: handle may call listeners, and the SSDP socket's callback
      // needs this mutex meanwhile.
      taken.swap(notifications_);
    }
    for (const auto& [message, from] : taken) handle(message, from);
  }

  void handle(const SsdpMessage& message, const sockaddr_in& from) {
    const std::optional<SsdpAnnouncement> announcement = ReadSsdpAnnouncement(message);
    if (!announcement) return;
    const uint32_t sender = ntohl(from.sin_addr.s_addr);
    if (announcement->kind == SsdpAnnouncement::Kind::ByeBye) {
      // The target isn't looked at: a bye-bye for any target of the uuid drops the whole device.
      forget(announcement->uuid, "said bye-bye");
    } else {
      alive(*announcement, sender);
    }
  }

  bool isOurTarget(const std::string& target) const {
    return searchTarget_ == "ssdp:all" || EqualsIgnoringAsciiCase(target, searchTarget_);
  }

  void alive(const SsdpAnnouncement& announcement, uint32_t sender) {
    const Clock::time_point now = Clock::now();
    // With the default options a max-age of 300 is kept, a missing one or 0 becomes 1800, and
    // 604800 is cut to 86400.
    int lease = announcement.maxAge.value_or(0);
    if (lease <= 0) lease = options.defaultLeaseSeconds;
    lease = std::min(lease, options.maxLeaseSeconds);

    auto found = devices_.find(announcement.uuid);
    if (!isOurTarget(announcement.target)) {
      // Another target of a device we know (its services, its uuid) keeps it alive.
      if (found != devices_.end() && found->second.location == announcement.location) {
        // Only ever lengthens the lease: a service announced for 300 seconds doesn't shorten a
        // device that has 1000 left. The device's own target, below, sets the expiry outright.
        found->second.expiry = std::max(found->second.expiry, now + std::chrono::seconds(lease));
      }
      return;
    }
    if (found == devices_.end()) {
      // Applies to new uuids alone; devices already tracked are still renewed at the limit. The
      // warning appears once until forget brings the count below it.
      if (devices_.size() >= options.maxDevices) {
        if (!capLogged_) {
          KitLog::Format(KitLogLevel::Warning, "SSDP: tracking {} devices already; ignoring further ones", devices_.size());
          capLogged_ = true;
        }
        return;
      }
      // The entry takes up a place even if its fetch is refused or fails, until its lease runs out
      // or it says bye-bye.
      found = devices_.emplace(announcement.uuid, TrackedDevice{}).first;
    }
    TrackedDevice& tracked = found->second;
    tracked.expiry = now + std::chrono::seconds(lease);
    tracked.location = announcement.location;
    if (tracked.device && tracked.fetchedLocation == announcement.location) return;
    // A LOCATION that changes during a fetch isn't lost. If the fetch of A succeeds after B was
    // announced, fetchedLocation is A, so the next announcement of B passes the check above and
    // starts a fetch.
    if (tracked.fetching || now < tracked.retryAt) return;
    startFetch(found->first, tracked, sender);
  }

  void startFetch(const std::string& uuid, TrackedDevice& tracked, uint32_t sender) {
    const NPT_HttpUrl url(tracked.location);
    const std::string senderText = Ipv4Text(sender);
    // The host is compared as text with the sender's address, so a host name is refused even if it
    // would resolve to that address. This keeps an announcement from steering requests to some
    // other machine.
    if (!url.IsValid() || !IsPlainUrlText(tracked.location) || url.GetHost() != senderText) {
      if (tracked.refusedLocation != tracked.location) {
        KitLog::Format(KitLogLevel::Warning,
                    "SSDP: not fetching the description of device {} at '{}': announced from {}; only http "
                    "URLs on the announcing address are fetched",
                    LoggableText(uuid), LoggableText(tracked.location), senderText);
        tracked.refusedLocation = tracked.location;
      }
      return;
    }
    // Tried again on a later announcement.
    if (fetchesInFlight_ >= options.maxFetches) return;

    tracked.fetching = true;
    tracked.fetchId = ++nextFetchId_;
    ++fetchesInFlight_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread gets copies of all it needs from the entry, since the device may be forgotten
    // while it runs. Using `this` is fine because Stop joins the thread before Impl goes.
    fetchThreads_.push_back(FetchThread{std::thread([this, uuid, fetchId = tracked.fetchId, url,
                                                     location = tracked.location, stopping = stopping_, done] {
                                          FetchResult result = fetch(url, uuid, stopping);
                                          result.fetchId = fetchId;
                                          result.location = location;
                                          {
                                            // The order counts: first the result, then done, then
                                            // the wake-up. The pass that follows then finds both
                                            // the result to take and a thread it can join.
                                            std::lock_guard lock(fetchMutex_);
                                            results_.push_back(std::move(result));
                                          }
                                          done->store(true);
                                          wakeUp();
                                        }),
                                        done});
  }

  // Runs on the fetch's own thread and so touches no device state, only its arguments and the
  // options, which must not change after Start.
  FetchResult fetch(const NPT_HttpUrl& url, const std::string& uuid,
                    const std::shared_ptr<std::atomic<bool>>& stopping) const {
    pthread_setname_np(pthread_self(), "TMS SSDP fetch");
    FetchResult result;
    result.uuid = uuid;
    auto context = std::make_shared<HttpContext>(url.ToString(), "GET");
    context->timeout = options.fetchTimeoutSeconds;
    // Connecting gets at most 5 seconds of the total: a timeout of 10 gives 5, a timeout of 2
    // gives 2.
    context->connectTimeout = std::min(options.fetchTimeoutSeconds, 5);
    // A redirect could lead away from the address that startFetch has just checked.
    context->followRedirects = false;
    context->protocols = "http";
    context->maxDownloadSize = options.maxDescriptionBytes;
    context->progress = [stopping](const HttpContextPtr&, uint64_t, uint64_t) { return !stopping->load(); };
    try {
      HttpClient::Submit(context)->wait();
    } catch (const std::exception& e) {
      result.error = e.what();
      return result;
    }
    if (context->httpCode != 200) {
      // Exceeding the download limit shows up as status 400 with bodyLimitExceeded set; the flag
      // tells it from a 400 sent by the device.
      result.error = context->httpCode == 400 && context->bodyLimitExceeded
                         ? "over " + std::to_string(options.maxDescriptionBytes) + " bytes"
                         : "status " + std::to_string(context->httpCode);
      return result;
    }
    if (static_cast<int64_t>(context->body.size()) > options.maxDescriptionBytes) {
      result.error = "over " + std::to_string(options.maxDescriptionBytes) + " bytes";
      return result;
    }
    PLT_DeviceDataReference device = ParseDeviceDescription(context->body, url, result.error);
    if (!device) return result;
    // Without this a device could be listed under a uuid that its own description doesn't bear.
    if (!EqualsIgnoringAsciiCase(device->GetUUID(), uuid)) {
      result.error = "the description names another device, " + device->GetUUID();
      return result;
    }
    result.device = std::move(device);
    return result;
  }

  void takeFetchResults() {
    std::deque<FetchResult> results;
    {
      std::lock_guard lock(fetchMutex_);
      results.swap(results_);
    }
    for (FetchResult& result : results) {
      // Counted down even for results that are thrown away below, as their threads are done too.
      --fetchesInFlight_;
      const auto found = devices_.find(result.uuid);
      // A device gone meanwhile, or a fetch of an earlier run.
      if (found == devices_.end() || !found->second.fetching || found->second.fetchId != result.fetchId) continue;
      TrackedDevice& tracked = found->second;
      tracked.fetching = false;
      if (!result.device) {
        // Once per LOCATION at WARN: a broken device retries for as long as it announces itself.
        KitLog::Format(tracked.failedLocation == result.location ? KitLogLevel::Fine : KitLogLevel::Warning,
                    "SSDP: cannot read the description of device {} at {}: {}", LoggableText(result.uuid),
                    LoggableText(result.location), LoggableText(result.error));
        tracked.failedLocation = result.location;
        // No timer is set; the next announcement after this moment starts the new fetch. A
        // description read earlier stays in place and stays reported.
        tracked.retryAt = Clock::now() + options.retryDelay;
        continue;
      }
      tracked.device = result.device;
      tracked.fetchedLocation = result.location;
      tracked.refusedLocation.clear();
      tracked.failedLocation.clear();
      {
        // Updated before notify, so a listener that calls GetDevices already sees the device, and
        // released first so that the call doesn't deadlock. A new LOCATION replaces the old entry
        // without an OnDeviceRemoved.
        std::lock_guard lock(reportedMutex_);
        reported_[result.uuid] = result.device;
      }
      KitLog::Format(KitLogLevel::Fine, "SSDP: found device {} ({}) at {}", LoggableText(result.uuid),
                  LoggableText(result.device->GetType()), LoggableText(result.location));
      notify(result.device, true);
    }
  }

  void expireLeases(Clock::time_point now) {
    // Collected first, because forget erases from devices_ and would invalidate the loop's
    // iterator.
    std::vector<std::string> expired;
    for (const auto& [uuid, tracked] : devices_) {
      if (tracked.expiry <= now) expired.push_back(uuid);
    }
    for (const std::string& uuid : expired) forget(uuid, "lease ran out");
  }

  // `uuid` must not refer to the key inside devices_, as it is still used after the entry is
  // erased. A fetch in flight isn't stopped; its result finds no match later.
  void forget(const std::string& uuid, const char* why) {
    const auto found = devices_.find(uuid);
    if (found == devices_.end()) return;
    PLT_DeviceDataReference device = std::move(found->second.device);
    devices_.erase(found);
    if (devices_.size() < options.maxDevices) capLogged_ = false;
    // A device whose description was never read was never reported, so listeners hear nothing of
    // its end.
    if (!device) return;
    {
      std::lock_guard lock(reportedMutex_);
      reported_.erase(uuid);
    }
    KitLog::Format(KitLogLevel::Fine, "SSDP: device {} removed: {}", LoggableText(uuid), why);
    notify(device, false);
  }

  void notify(const PLT_DeviceDataReference& device, bool added) {
    // Recursive, so that a listener can add or remove listeners during its call.
    std::lock_guard lock(listenersMutex_);
    // A copy: a listener may remove itself during its call.
    const std::vector<PLT_CtrlPointListener*> listeners = listeners_;
    for (PLT_CtrlPointListener* listener : listeners) {
      // Skips one that an earlier listener of this round has removed, as it may be destroyed
      // already. One added during the round is first called for the next event.
      if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
      // Each listener gets a reference of its own, since it could reassign the one it is passed.
      PLT_DeviceDataReference reference = device;
      if (added) {
        listener->OnDeviceAdded(reference);
      } else {
        listener->OnDeviceRemoved(reference);
      }
    }
  }

  void reapFetchThreads() {
    for (auto it = fetchThreads_.begin(); it != fetchThreads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = fetchThreads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const std::string searchTarget_;
  std::mutex runMutex_;  // Start and Stop
  std::shared_ptr<SsdpSocket> ssdp_;  // Start and Stop; the thread uses it while it runs
  int receiver_ = 0;
  FileDescriptor search_;
  std::mutex wakeMutex_;  // guards wake_ against Start and Stop; the thread polls it while it runs
  FileDescriptor wake_;
  std::thread thread_;
  // Ends the loop, while stopping_ below ends the fetches, which hold it by shared pointer.
  std::atomic<bool> stop_{false};
  std::atomic<bool> discovering_{false};
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);

  std::mutex searchMutex_;
  std::vector<Search> searches_;  // guarded by searchMutex_

  std::recursive_mutex listenersMutex_;            // held while listeners are called
  std::vector<PLT_CtrlPointListener*> listeners_;  // guarded by listenersMutex_

  mutable std::mutex reportedMutex_;
  std::map<std::string, PLT_DeviceDataReference> reported_;  // guarded by reportedMutex_

  // Guards both queues that feed the control point's thread.
  std::mutex fetchMutex_;
  std::deque<FetchResult> results_;  // guarded by fetchMutex_
  std::deque<std::pair<SsdpMessage, sockaddr_in>> notifications_;  // guarded by fetchMutex_

  // The members below belong to the control point's thread while it runs
  // (and to Start and Stop otherwise).
  std::map<std::string, TrackedDevice> devices_;
  std::vector<FetchThread> fetchThreads_;
  // Includes fetches that have ended but whose results aren't taken yet.
  std::size_t fetchesInFlight_ = 0;
  // Not reset by Start, so a number isn't used again in a later run.
  uint64_t nextFetchId_ = 0;
  bool capLogged_ = false;
  Clock::time_point nextJoin_{};
};

PLT_CtrlPoint::PLT_CtrlPoint(std::string_view searchTarget)
    : searchTarget_(searchTarget), impl_(std::make_unique<Impl>(std::string(searchTarget))) {}

PLT_CtrlPoint::~PLT_CtrlPoint() { Stop(); }

void PLT_CtrlPoint::SetOptions(PLT_CtrlPointOptions options) {
  // Keeps a socket given earlier when the new options bring none, so SetOptions and SetSsdpSocket
  // can be called in either order.
  std::shared_ptr<SsdpSocket> socket = impl_->options.socket;
  impl_->options = std::move(options);
  if (!impl_->options.socket) impl_->options.socket = std::move(socket);
}

void PLT_CtrlPoint::SetSsdpSocket(std::shared_ptr<SsdpSocket> socket) { impl_->options.socket = std::move(socket); }

NPT_Result PLT_CtrlPoint::Start() { return impl_->Start(); }

NPT_Result PLT_CtrlPoint::Stop() {
  impl_->Stop();
  return NPT_SUCCESS;
}

NPT_Result PLT_CtrlPoint::Discover(const NPT_HttpUrl& url, std::string_view target, int mx,
                                   NPT_TimeInterval frequency) {
  return impl_->Discover(url, target, mx, frequency);
}

NPT_Result PLT_CtrlPoint::AddListener(PLT_CtrlPointListener* listener) { return impl_->AddListener(listener); }

NPT_Result PLT_CtrlPoint::RemoveListener(PLT_CtrlPointListener* listener) { return impl_->RemoveListener(listener); }

std::vector<PLT_DeviceDataReference> PLT_CtrlPoint::GetDevices() const { return impl_->GetDevices(); }
