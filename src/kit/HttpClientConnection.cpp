#include "kit/HttpClientConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "foundation/threads/CancelSignal.h"

namespace {

constexpr size_t kReadAhead = 16 * 1024;

NPT_Result ErrnoToResult(int error) {
  switch (error) {
    case ECONNREFUSED:
      return NPT_ERROR_CONNECTION_REFUSED;
    case ECONNRESET:
    case EPIPE:
      return NPT_ERROR_CONNECTION_RESET;
    case ECONNABORTED:
      return NPT_ERROR_CONNECTION_ABORTED;
    case ETIMEDOUT:
      return NPT_ERROR_TIMEOUT;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return NPT_ERROR_NETWORK_UNREACHABLE;
    default:
      return NPT_FAILURE;
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

HttpClientConnection::~HttpClientConnection() {
  if (fd_ >= 0) ::close(fd_);
}

NPT_Result HttpClientConnection::waitFor(short events, std::chrono::milliseconds timeout) {
  pollfd entries[2] = {{fd_, events, 0}, {cancel_ ? cancel_->Descriptor() : -1, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cancel_ && cancel_->IsCancelled()) return NPT_ERROR_CANCELLED;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return NPT_ERROR_TIMEOUT;
    // Without a descriptor for the signal, it is looked at every 100 ms.
    const bool signalPolled = entries[1].fd >= 0;
    const int wait = cancel_ && !signalPolled ? std::min<int>(static_cast<int>(left.count()), 100)
                                              : static_cast<int>(left.count());
    const int ready = ::poll(entries, 2, wait);
    if (entries[1].revents != 0 || (cancel_ && cancel_->IsCancelled())) return NPT_ERROR_CANCELLED;
    if (ready > 0) return NPT_SUCCESS;
    if (ready == 0) {
      if (cancel_ && !signalPolled && std::chrono::steady_clock::now() < deadline) continue;
      return NPT_ERROR_TIMEOUT;
    }
    if (errno != EINTR) return NPT_FAILURE;
  }
}

NPT_Result HttpClientConnection::Connect(const std::string& host, uint16_t port,
                                         std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds ioTimeout) {
  ioTimeout_ = ioTimeout;
  cancel_ = CurrentCancelSignal();
  if (cancel_ && cancel_->IsCancelled()) return NPT_ERROR_CANCELLED;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return NPT_ERROR_HOST_UNKNOWN;
  const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);

  NPT_Result result = NPT_ERROR_CONNECTION_REFUSED;
  for (const addrinfo* address = found; address; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol);
    if (fd < 0) {
      result = ErrnoToResult(errno);
      continue;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    int error = 0;
    if (::connect(fd_, address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        result = ErrnoToResult(errno);
        continue;
      }
      result = waitFor(POLLOUT, connectTimeout);
      if (result == NPT_ERROR_CANCELLED) break;
      if (result != NPT_SUCCESS) continue;
      socklen_t length = sizeof(error);
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error == 0) {
      const int on = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      return NPT_SUCCESS;
    }
    result = ErrnoToResult(error);
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return result;
}

NPT_Result HttpClientConnection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const NPT_Result waited = waitFor(POLLOUT, ioTimeout_);
      if (waited != NPT_SUCCESS) return waited;
      continue;
    }
    return sent < 0 ? ErrnoToResult(errno) : NPT_ERROR_WRITE_FAILED;
  }
  return NPT_SUCCESS;
}

NPT_Result HttpClientConnection::Fill() {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  const size_t used = buffer_.size();
  buffer_.resize(used + kReadAhead);
  size_t got = 0;
  for (;;) {
    const ssize_t received = ::recv(fd_, buffer_.data() + used, kReadAhead, 0);
    if (received > 0) {
      got = static_cast<size_t>(received);
      break;
    }
    if (received == 0) {
      buffer_.resize(used);
      return NPT_ERROR_EOS;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const NPT_Result waited = waitFor(POLLIN, ioTimeout_);
      if (waited != NPT_SUCCESS) {
        buffer_.resize(used);
        return waited;
      }
      continue;
    }
    const int error = errno;
    buffer_.resize(used);
    return ErrnoToResult(error);
  }
  buffer_.resize(used + got);
  return NPT_SUCCESS;
}

void HttpClientConnection::Consume(size_t count) {
  start_ += count;
  if (start_ >= buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

NPT_Result HttpClientConnection::ReadSome(char* output, size_t size, size_t& got) {
  got = 0;
  if (size == 0) return NPT_SUCCESS;
  const std::string_view buffered = Buffered();
  if (!buffered.empty()) {
    got = std::min(size, buffered.size());
    std::copy_n(buffered.data(), got, output);
    Consume(got);
    return NPT_SUCCESS;
  }
  for (;;) {
    const ssize_t received = ::recv(fd_, output, size, 0);
    if (received > 0) {
      got = static_cast<size_t>(received);
      return NPT_SUCCESS;
    }
    if (received == 0) return NPT_ERROR_EOS;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const NPT_Result waited = waitFor(POLLIN, ioTimeout_);
      if (waited != NPT_SUCCESS) return waited;
      continue;
    }
    return ErrnoToResult(errno);
  }
}
