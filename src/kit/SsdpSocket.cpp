/*
 * Runs one UDP socket on a thread of its own: open() binds it and starts run(), which polls it and
 * lets receive() parse each datagram and call the receivers registered for its kind, while send()
 * writes to the same socket from the callers' threads. When the socket fails, run() goes through
 * reopen(), which uses the same bind() as open() and so joins the remembered interfaces again.
 * close() sets the stop flag, wakes the thread and joins it before the descriptors are released.
 * The public class at the end passes its calls on.
 */
#include "kit/SsdpSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "kit/FileDescriptor.h"
#include "kit/KitLog.h"
#include "kit/SsdpMulticast.h"

namespace {

// Sets an integer option; a failure is logged and the socket goes on without it.
void SetOption(int fd, int level, int name, int value, const char* label) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) {
    KitLog::Format(KitLogLevel::Warning, "SSDP: cannot set {} on the SSDP socket: {}", label, std::strerror(errno));
  }
}

}  // namespace

// Where locks nest, runMutex_ is the outer one, over stateMutex_ or socketMutex_. A receiver that
// sends takes socketMutex_ under receiversMutex_, so code holding socketMutex_ must not take
// receiversMutex_, or two threads could wait for each other.
class SsdpSocket::Impl {
 public:
  explicit Impl(Options options) : options_(options) {}

  // A joinable thread_ is the mark of an open socket. It stays joinable after run() has given up
  // reopening, so open() then fails until close() has been called.
  OpenResult open() {
    std::lock_guard runLock(runMutex_);
    if (thread_.joinable()) return OpenResult::Failed;
    // Made before the port is bound and kept locally, so that a failure of either step leaves the
    // members as they were.
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
      KitLog::Format(KitLogLevel::Severe, "SSDP: cannot make an event descriptor: {}", std::strerror(errno));
      return OpenResult::Failed;
    }
    const OpenResult result = bind();
    if (result != OpenResult::Opened) return result;
    wake_ = std::move(wake);
    // Must come before the thread starts: after an earlier close() the flag is still true and
    // run() would return at once. No lock is needed while no thread runs.
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return OpenResult::Opened;
  }

  // Must not be called from a receiver, since the thread would then be joining itself.
  void close() {
    std::lock_guard runLock(runMutex_);
    if (!thread_.joinable()) return;
    {
      // Set under the mutex so that reopen() cannot test the flag, miss the notification and sleep
      // through its whole pause.
      std::lock_guard lock(stateMutex_);
      stop_ = true;
    }
    // The thread may be waiting in a pause of reopen() or in poll(): this ends the first, the
    // write to wake_ the second.
    stopped_.notify_all();
    const uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
      // The thread also sees stop_ at its next wake-up (at most a second).
    }
    // Joined before socketMutex_ is taken, because the thread locks that mutex on its way round
    // the loop and could never finish. joined_ is kept, so a later open() joins the same
    // interfaces.
    thread_.join();
    std::lock_guard lock(socketMutex_);
    socket_.reset();
    wake_.reset();
  }

  // Also false during the pauses of reopen() and after it has given up, although the thread may
  // still be running.
  bool isOpen() const {
    std::lock_guard lock(socketMutex_);
    return socket_.get() >= 0;
  }

  // Ids count up from 1 and are not given out again after a removal. A receiver must not call
  // this: receiversMutex_ is already held around it.
  int addReceiver(SsdpMessage::Kind kind, Receiver receiver) {
    std::lock_guard lock(receiversMutex_);
    const int id = ++nextReceiver_;
    receivers_.emplace(id, std::make_pair(kind, std::move(receiver)));
    return id;
  }

  void removeReceiver(int id) {
    std::lock_guard lock(receiversMutex_);
    receivers_.erase(id);
  }

  // While the socket is closed this just remembers the interfaces for bind(). An interface already
  // known by its index is not stored twice, but the join is still tried.
  void joinGroup(const std::vector<Ipv4Interface>& interfaces) {
    std::lock_guard lock(socketMutex_);
    for (const Ipv4Interface& interface : interfaces) {
      if (std::none_of(joined_.begin(), joined_.end(),
                       [&](const Ipv4Interface& known) { return known.index == interface.index; })) {
        joined_.push_back(interface);
      }
      join(interface);
    }
  }

  bool send(const std::string& text, const sockaddr_in& to, const Ipv4Interface* source) {
    msghdr message{};
    // msghdr has no const pointers; sendmsg() reads the text and the address without changing
    // them.
    iovec piece{const_cast<char*>(text.data()), text.size()};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (source != nullptr) {
      // Per datagram, so that devices sending at once never race over a
      // socket-wide outgoing interface.
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = IPPROTO_IP;
      header->cmsg_type = IP_PKTINFO;
      header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      // The index picks the interface the datagram leaves by, and ipi_spec_dst its source address,
      // which the kernel wants in network byte order.
      info.ipi_ifindex = static_cast<int>(source->index);
      info.ipi_spec_dst.s_addr = htonl(source->address);
      std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    // Held across sendmsg(), so that reopen() or close() cannot close the descriptor, and its
    // number be reused, in the middle of a send.
    std::lock_guard lock(socketMutex_);
    if (socket_.get() < 0 || ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL) < 0) {
      KitLog::Format(KitLogLevel::Fine, "SSDP: send to {}:{} failed: {}", Ipv4Text(ntohl(to.sin_addr.s_addr)),
                     ntohs(to.sin_port), socket_.get() < 0 ? "the socket is closed" : std::strerror(errno));
      return false;
    }
    return true;
  }

 private:
  // Makes, configures and binds the socket. REQUIRES: runMutex_ held, or the
  // socket's own thread.
  OpenResult bind() {
    // Stays local until it is bound, so that other threads never see a half-made socket in
    // socket_.
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
      KitLog::Format(KitLogLevel::Severe, "SSDP: cannot make a socket: {}", std::strerror(errno));
      return OpenResult::Failed;
    }
    // Other SSDP programs on this machine may share the port.
    SetOption(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
    // Makes the kernel attach the receiving interface and addresses to each datagram. Without it
    // receive() would report a local address of 0 and unicast as false.
    SetOption(socket.get(), IPPROTO_IP, IP_PKTINFO, 1, "IP_PKTINFO");
    SetOption(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, kSsdpMulticastTtl, "IP_MULTICAST_TTL");
    // Listeners on this machine (other programs, our own control points) hear us too.
    SetOption(socket.get(), IPPROTO_IP, IP_MULTICAST_LOOP, 1, "IP_MULTICAST_LOOP");
    const sockaddr_in any = Ipv4SocketAddress(INADDR_ANY, options_.port);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
      // Saved first, because logging may change errno before the result is chosen.
      const int error = errno;
      KitLog::Format(KitLogLevel::Severe, "SSDP: cannot bind port {}: {}", options_.port, std::strerror(error));
      return error == EADDRINUSE ? OpenResult::AddressInUse : OpenResult::Failed;
    }
    // One lock covers both the new socket and the joins: an interface passed to joinGroup()
    // meanwhile is either in joined_ here or joined on the new socket there.
    std::lock_guard lock(socketMutex_);
    socket_ = std::move(socket);
    for (const Ipv4Interface& interface : joined_) join(interface);
    return OpenResult::Opened;
  }

  // REQUIRES: socketMutex_ held.
  void join(const Ipv4Interface& interface) {
    if (socket_.get() < 0) return;
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(kSsdpGroup);
    request.imr_address.s_addr = htonl(interface.address);
    request.imr_ifindex = static_cast<int>(interface.index);
    // EADDRINUSE means that the socket is already a member on this interface, which is expected
    // when joinGroup() is repeated.
    if (setsockopt(socket_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0 &&
        errno != EADDRINUSE) {
      KitLog::Format(KitLogLevel::Warning, "SSDP: cannot join the group on {}: {}", interface.name,
                     std::strerror(errno));
    }
  }

  // The number may be used after the lock is released, but just on the socket's thread: that
  // thread itself replaces the socket, and close() resets it after the join.
  int socketFd() const {
    std::lock_guard lock(socketMutex_);
    return socket_.get();
  }

  void run() {
    pthread_setname_np(pthread_self(), "TMS SSDP");
    for (;;) {
      // Fetched anew on each pass, since reopen() may have put another socket in place. wake_ is
      // never drained, as a write to it means that the loop is to end.
      pollfd fds[2] = {{socketFd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, 1000);
      {
        std::lock_guard lock(stateMutex_);
        if (stop_) return;
      }
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0 && (fds[0].revents & (POLLERR | POLLNVAL)) == POLLERR) {
        // A pending error of one datagram (an unreachable searcher): taken
        // off the socket, which goes on.
        int error = 0;
        socklen_t size = sizeof error;
        // When even this read fails, the code below treats the socket as broken.
        if (getsockopt(fds[0].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0) {
          KitLog::Format(KitLogLevel::Fine, "SSDP: error reported on the socket: {}", std::strerror(error));
          continue;
        }
      }
      if (ready < 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
        const int error = ready < 0 ? errno : 0;
        KitLog::Format(KitLogLevel::Severe, "SSDP: the socket on port {} failed ({}); opening it again",
                       options_.port, error != 0 ? std::strerror(error) : "error event");
        if (!reopen()) return;
        continue;
      }
      // Takes one datagram per pass; poll() returns at once while more are waiting.
      if ((fds[0].revents & POLLIN) != 0) receive(fds[0].fd);
    }
  }

  // Closes the failed socket and binds a new one, pausing longer after each
  // failed attempt. False when every attempt failed or the socket is closing.
  bool reopen() {
    {
      std::lock_guard lock(socketMutex_);
      socket_.reset();
    }
    // With the default options the waits are 1, 2, 4, 8, 16 and 32 seconds, so reopening is given
    // up after about 63 seconds.
    auto pause = options_.reopenPause;
    for (int attempt = 1; attempt <= options_.reopenAttempts; ++attempt) {
      {
        std::unique_lock lock(stateMutex_);
        if (stopped_.wait_for(lock, pause, [this] { return stop_; })) return false;
      }
      if (bind() == OpenResult::Opened) {
        KitLog::Format(KitLogLevel::Info, "SSDP: the socket on port {} is open again", options_.port);
        return true;
      }
      pause *= 2;
    }
    KitLog::Format(KitLogLevel::Severe,
                   "SSDP: gave up opening port {} after {} attempts; devices are no longer announced",
                   options_.port, options_.reopenAttempts);
    return false;
  }

  void receive(int fd) {
    char buffer[kMaxSsdpDatagram + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    sockaddr_in from{};
    iovec io{buffer, sizeof buffer};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // Does not block even if the datagram poll() announced is gone by now, since a blocked thread
    // would not see stop_. Empty datagrams and those cut off by the buffer are dropped whole.
    const ssize_t size = ::recvmsg(fd, &header, MSG_DONTWAIT);
    if (size <= 0 || (header.msg_flags & MSG_TRUNC) != 0) return;

    uint32_t localAddress = 0;
    bool unicast = false;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr; message = CMSG_NXTHDR(&header, message)) {
      if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(message), sizeof info);
        localAddress = localAddressOf(info);
        // The kernel gives a datagram addressed to one of our addresses that
        // address as its local one; for the group or a broadcast the header's
        // destination differs from it.
        unicast = info.ipi_addr.s_addr == info.ipi_spec_dst.s_addr;
      }
    }
    const std::optional<SsdpMessage> message = ParseSsdpMessage(std::string_view(buffer, static_cast<size_t>(size)));
    if (!message) return;
    // Taken after localAddressOf() has released socketMutex_, so a receiver may answer with send()
    // from within its call.
    std::lock_guard lock(receiversMutex_);
    for (const auto& [id, receiver] : receivers_) {
      if (receiver.first == message->kind) receiver.second(*message, from, localAddress, unicast);
    }
  }

  // The address of ours that the sender reached: the address of the
  // receiving interface when we joined on it, else the kernel's choice.
  uint32_t localAddressOf(const in_pktinfo& info) {
    std::lock_guard lock(socketMutex_);
    for (const Ipv4Interface& interface : joined_) {
      if (static_cast<int>(interface.index) == info.ipi_ifindex) return interface.address;
    }
    // The kernel's address is in network byte order, those in joined_ are in host byte order.
    return ntohl(info.ipi_spec_dst.s_addr);
  }

  const Options options_;
  std::mutex runMutex_;  // Open and Close
  std::thread thread_;
  // Set before the thread starts and reset after it is joined, so the thread reads it without a
  // lock.
  FileDescriptor wake_;

  mutable std::mutex socketMutex_;
  FileDescriptor socket_;              // guarded by socketMutex_ (replaced on a reopen)
  std::vector<Ipv4Interface> joined_;  // guarded by socketMutex_

  std::mutex stateMutex_;
  std::condition_variable stopped_;
  bool stop_ = false;  // guarded by stateMutex_

  std::mutex receiversMutex_;  // held while receivers are called
  // Guarded by receiversMutex_. Ordered by id, so receivers are called in the order they were
  // added.
  std::map<int, std::pair<SsdpMessage::Kind, Receiver>> receivers_;
  int nextReceiver_ = 0;
};

SsdpSocket::SsdpSocket(Options options) : options_(options), impl_(std::make_shared<Impl>(options)) {}

// The thread works on a bare pointer to the Impl and must have ended before impl_ is released.
SsdpSocket::~SsdpSocket() { Close(); }

SsdpSocket::OpenResult SsdpSocket::Open() { return impl_->open(); }

void SsdpSocket::Close() { impl_->close(); }

bool SsdpSocket::IsOpen() const { return impl_->isOpen(); }

int SsdpSocket::AddReceiver(SsdpMessage::Kind kind, Receiver receiver) {
  return impl_->addReceiver(kind, std::move(receiver));
}

void SsdpSocket::RemoveReceiver(int id) { impl_->removeReceiver(id); }

void SsdpSocket::JoinGroup(const std::vector<Ipv4Interface>& interfaces) { impl_->joinGroup(interfaces); }

bool SsdpSocket::Send(const std::string& text, const sockaddr_in& to, const Ipv4Interface* source) {
  return impl_->send(text, to, source);
}
