#include "kit/IdleConnectionWatcher.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "kit/KitLog.h"

namespace {

namespace net = boost::asio;
using error_code = boost::system::error_code;

// A readable descriptor with nothing to read has seen the peer's end or a
// reset: the connection is over without a request.
bool PeerEnded(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) return false;
    if (peeked == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace

struct IdleConnectionWatcher::Watched {
  Watched(net::io_context& io, int fd, Callback then) : fd(fd), descriptor(io), timer(io), then(std::move(then)) {}
  const int fd;
  net::posix::stream_descriptor descriptor;
  net::steady_timer timer;
  Callback then;
  bool finished = false;  // its outcome is reported; later completions are stale
};

IdleConnectionWatcher::IdleConnectionWatcher(net::io_context& io) : io_(io) {}

IdleConnectionWatcher::~IdleConnectionWatcher() {
  // Descriptors still watched stay open: they are the caller's.
  for (auto& [fd, watched] : watched_) watched->descriptor.release();
}

void IdleConnectionWatcher::Watch(int fd, std::chrono::steady_clock::time_point deadline, Callback then) {
  net::post(io_, [this, fd, deadline, then = std::move(then)]() mutable { start(fd, deadline, std::move(then)); });
}

void IdleConnectionWatcher::start(int fd, std::chrono::steady_clock::time_point deadline, Callback then) {
  if (ended_) {
    then(Wake::kEnded);
    return;
  }
  auto watched = std::make_shared<Watched>(io_, fd, std::move(then));
  error_code ec;
  watched->descriptor.assign(fd, ec);
  if (ec) {
    // Nothing else waits for it: the connection ends.
    KitLog::Format(KitLogLevel::Warning, "HTTP server: cannot watch a waiting connection: {}", ec.message());
    watched->then(Wake::kEnded);
    return;
  }
  watched_[fd] = watched;
  watched->descriptor.async_wait(net::posix::descriptor_base::wait_read, [this, watched](const error_code& waited) {
    if (watched->finished || waited == net::error::operation_aborted) return;
    // Other failures are left to the connection's own read to report.
    finish(watched, !waited && PeerEnded(watched->fd) ? Wake::kEnded : Wake::kReadable);
  });
  watched->timer.expires_at(deadline);
  watched->timer.async_wait([this, watched](const error_code& waited) {
    if (watched->finished || waited == net::error::operation_aborted) return;
    finish(watched, Wake::kEnded);
  });
}

void IdleConnectionWatcher::finish(const std::shared_ptr<Watched>& watched, Wake wake) {
  watched->finished = true;
  watched->timer.cancel();
  // Taken back from the reactor before anyone may close it. The reactor
  // leaves the descriptor non-blocking, and the connection's sends must block
  // (bounded by their send timeout): a large answer would otherwise fail as
  // soon as the socket's send buffer is full.
  watched->descriptor.release();
  ::fcntl(watched->fd, F_SETFL, ::fcntl(watched->fd, F_GETFL) & ~O_NONBLOCK);
  watched_.erase(watched->fd);
  const Callback then = std::move(watched->then);
  then(wake);
}

void IdleConnectionWatcher::EndAll() {
  ended_ = true;
  while (!watched_.empty()) {
    const std::shared_ptr<Watched> watched = watched_.begin()->second;
    finish(watched, Wake::kEnded);
  }
}
