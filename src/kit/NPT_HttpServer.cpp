#include "kit/NPT_HttpServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "foundation/threads/CancelSignal.h"
#include "foundation/logging/LogContext.h"
#include "foundation/text/LoggableText.h"
#include "foundation/threads/UsableProcessors.h"
#include "kit/HttpRequestReader.h"
#include "kit/HttpResponsePlan.h"
#include "kit/IdleConnectionWatcher.h"
#include "kit/KitLog.h"
#include "kit/NPT_MemoryStream.h"
#include "kit/TextBlocks.h"
#include "kit/TextBlocksStream.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 128;
// TCP keep-alive on accepted connections: a client silent for a minute is
// probed every 10 s and given up after 6 unanswered probes.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;
// A connection task with no connection to serve waits for the next one for
// the options' idleTaskLifetime before it ends: a task is made once and
// serves many connections, as making and ending a thread for every
// connection cost more than serving a small request. The most recently idle
// task takes the next connection, so once a busy moment has passed, the
// tasks it made beyond what the load keeps busy stay idle and end; when any
// idle task took it, every task ever made served in turn and none ended
// while requests kept coming, each keeping its thread's cache of freed
// blocks.
// After an answer on a kept-alive connection, its task waits this long for
// the next request before it leaves the connection to wait without it (read
// by the listener's io_context as its bytes come) and takes other work: a
// client asking again at once stays on its task, and a connection waiting
// for its client holds no thread, so the tasks follow the requests being
// served rather than the connections open.
constexpr std::chrono::milliseconds kParkAfter{5};
// A connection that finds every task busy waits for one to come free rather
// than making a task at once: under a steady load, tasks made for a moment's
// burst would stay a while (see idleTaskLifetime). Every
// kTaskGrace while connections wait without a task on the way, one more task
// is made if no task took a waiting connection since the last look (the busy
// ones are held by long answers) or the oldest has waited kLongestQueueWait.
constexpr std::chrono::milliseconds kTaskGrace{10};
constexpr std::chrono::milliseconds kLongestQueueWait{50};
// Unless the processors are taken: with kBusyTasksPerProcessor tasks at work
// for each processor the server may use, and the idle tasks called lately
// (within kRecentlyWoken) taking kSlowWake or more to run (a moving average;
// a task called while a processor is free runs well within it), the tasks at
// work wait their turn for a processor rather than for anything outside, and
// one more task would only join them, holding its thread's memory for as
// long as the load lasts. Then one more is made only once the oldest
// connection has waited kLongestQueueWaitWhenTaken. Tasks blocked outside
// (on the main server, a slow client) leave the processors free, and the
// connections waiting behind them have a task as before. (New tasks do not
// count: starting a thread is slow for reasons of its own.)
constexpr size_t kBusyTasksPerProcessor = 4;
constexpr std::chrono::microseconds kSlowWake{1000};
constexpr std::chrono::milliseconds kRecentlyWoken{1000};
constexpr std::chrono::milliseconds kLongestQueueWaitWhenTaken{250};
// Tasks ending within this of the first are joined together and make one
// call of the options' afterTasksEnded: a busy moment's tasks end at about
// the same time once they have idled.
constexpr std::chrono::milliseconds kAfterTasksEnded{1000};
constexpr std::string_view kRefusedResponse =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A connection closed after its answer waits this long at most for its
// client to close, taking up to kLingerDrainLimit bytes meanwhile; then it is
// closed all the same.
constexpr std::chrono::milliseconds kLingerLimit{1000};
constexpr size_t kLingerDrainLimit = 1024 * 1024;

// Takes and drops what has arrived on the socket without waiting: the bytes
// taken, or none when the peer has closed or the socket failed.
std::optional<size_t> DrainAvailable(int fd) {
  std::array<char, 4096> sink;
  size_t drained = 0;
  for (;;) {
    const ssize_t received = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    if (received > 0) {
      drained += static_cast<size_t>(received);
      if (drained >= kLingerDrainLimit) return drained;
      continue;
    }
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return drained;
    return std::nullopt;
  }
}

// A connection's socket as its task sends on it. Writes block in the kernel,
// bounded by the socket's send timeout (SO_SNDTIMEO): a body then flows
// exactly as through a plain blocking socket, without a poll after every
// full send buffer. (Requests are read without waiting, HttpRequestReader.)
class TimedSocket {
 public:
  explicit TimedSocket(int fd) : fd_(fd) {}

  // Sends every byte of the pieces; false (with ec) on failure or when the
  // send timeout passes without progress.
  bool writeAll(std::vector<iovec> pieces, error_code& ec) {
    ec = {};
    size_t first = 0;
    while (first < pieces.size()) {
      if (pieces[first].iov_len == 0) {
        ++first;
        continue;
      }
      msghdr message{};
      message.msg_iov = pieces.data() + first;
      message.msg_iovlen = std::min<size_t>(pieces.size() - first, IOV_MAX);
      const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        ec = (errno == EAGAIN || errno == EWOULDBLOCK) ? error_code(net::error::timed_out)
                                                       : error_code(errno, boost::system::system_category());
        return false;
      }
      size_t left = static_cast<size_t>(sent);
      while (left > 0 && first < pieces.size()) {
        iovec& piece = pieces[first];
        const size_t taken = std::min(left, piece.iov_len);
        piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
        piece.iov_len -= taken;
        left -= taken;
        if (piece.iov_len == 0) ++first;
      }
    }
    return true;
  }

  // Ends the sending side after an answer the connection closes with, and
  // takes what the client sent meanwhile without waiting: the bytes taken,
  // or none when the client is gone or the socket failed. Closing a socket
  // with unread bytes resets the connection, and a reset can throw away the
  // end of the answer before the client reads it (an error page for a
  // request whose body is still arriving): the connection lingers until the
  // client closes (see kLingerLimit).
  std::optional<size_t> closeWrites() {
    ::shutdown(fd_, SHUT_WR);
    return DrainAvailable(fd_);
  }

  bool writeAll(std::string_view text, error_code& ec) {
    return writeAll({iovec{const_cast<char*>(text.data()), text.size()}}, ec);
  }

  int fd() const { return fd_; }

 private:
  int fd_;
};

NPT_SocketAddress ToSocketAddress(const tcp::endpoint& endpoint) {
  const net::ip::address address = endpoint.address();
  uint32_t ip = 0;
  if (address.is_v4()) {
    ip = address.to_v4().to_uint();
  } else if (address.to_v6().is_v4_mapped()) {
    ip = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_uint();
  }
  return NPT_SocketAddress(NPT_IpAddress(ip), endpoint.port());
}

// Sets an integer socket option; a failure is logged, and the connection
// goes on without it.
void SetSocketOption(int fd, int level, int name, int value, const char* label) {
  if (::setsockopt(fd, level, name, &value, sizeof(value)) != 0) {
    KitLog::Format(KitLogLevel::Warning, "HTTP server: cannot set {} on a connection: {}", label, std::strerror(errno));
  }
}

void SetCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Makes a send that moves no byte for `limit` fail with a timeout (see
// TimedSocket).
void SetSendTimeout(int fd, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0) {
    // Sends then wait as long as the kernel lets them: logged, as a client
    // that stops reading would hold its connection.
    KitLog::Format(KitLogLevel::Warning, "HTTP server: cannot set the send timeout of a connection: {}",
                   std::strerror(errno));
  }
}

// The options of every accepted connection, set once for its lifetime.
void SetConnectionOptions(int fd, std::chrono::milliseconds sendTimeout) {
  SetCloseOnExec(fd);
  // Blocking for sends (see TimedSocket); reads ask not to block.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SetSendTimeout(fd, sendTimeout);
  // Without it, a response written in two pieces waits for the client's
  // delayed acknowledgement of the first (some 40 ms per exchange).
  SetSocketOption(fd, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY");
  // A client that vanished (a player losing power) is noticed while idle.
  SetSocketOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
  SetSocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds, "TCP_KEEPIDLE");
  SetSocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds, "TCP_KEEPINTVL");
  SetSocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes, "TCP_KEEPCNT");
}

// True when bytes (or the client's end) arrive on `fd` within `limit`.
bool ReadableWithin(int fd, std::chrono::milliseconds limit) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

// True when the client has closed its side of the connection (or it broke):
// the connection's task may not have seen it yet, but it is ending.
bool PeerHasClosed(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::unique_ptr<NPT_HttpResponse> MakeErrorPage(int status, std::string_view reason) {
  auto response = std::make_unique<NPT_HttpResponse>(status, reason);
  auto entity = std::make_unique<NPT_HttpEntity>();
  entity->SetContentType("text/html");
  entity->SetInputStream("<html><head><title>" + std::to_string(status) + " " + std::string(reason) +
                         "</title></head><body><h1>" + std::to_string(status) + " " + std::string(reason) +
                         "</h1></body></html>");
  response->SetEntity(std::move(entity));
  return response;
}

}  // namespace

struct NPT_HttpServer::Impl : std::enable_shared_from_this<Impl> {
  // One connection, the task serving it and the signal that cancels its
  // handler's waits.
  struct Connection {
    std::thread::id task;  // none until a task takes it
    std::shared_ptr<CancelSignal> cancel;
    uint32_t remoteAddress = 0;
    // Its last answer is going out and the connection closes after it: the
    // client may already connect again, so it no longer counts against its
    // address.
    bool finishing = false;
    // Without a task, waiting for a request or the rest of one: since its
    // accept, or its last answer. The one waiting longest makes room when
    // every connection is taken.
    std::optional<Clock::time_point> waitingSince;
    // Cut to make room: it ends as soon as the listener looks at it, and no
    // longer counts.
    bool evicted = false;
  };
  // A registered connection between tasks: waiting for its request (read by
  // the listener as it arrives), or with its request whole, on its way to a
  // task.
  struct Accepted {
    int fd;
    NPT_SocketAddress local;
    NPT_SocketAddress remote;
    std::shared_ptr<CancelSignal> cancel;
    std::unique_ptr<HttpRequestReader> reader;  // its current request
    Clock::time_point acceptedAt;
    // When its last answer went out (kept-alive connections).
    std::optional<Clock::time_point> idleSince;
    // When a byte of its current request was first seen.
    std::optional<Clock::time_point> requestBegan;
    // When it was handed to the tasks.
    Clock::time_point queuedAt{};
  };

  Impl(NPT_HttpServerOptions options, std::shared_ptr<NPT_HttpRequestHandler> handler)
      : options(std::move(options)), handler(std::move(handler)) {}

  NPT_Result start();
  void stop();
  void acceptNext();
  void onAccepted(const error_code& error, tcp::socket socket);
  void refuse(tcp::socket& socket, const char* why);
  // When every connection (or every one `from` an address) is taken: cuts
  // the one that has waited longest for a request, if any waits, to make
  // room for one from `newcomer`. REQUIRES: mutex held.
  bool makeRoom(const NPT_SocketAddress& newcomer, std::optional<uint32_t> from);
  // Reads what has arrived of the connection's request; hands it to a task
  // once it is whole, or waits (watched) for more until its deadline.
  // Listener thread, or stop once the listener is gone.
  void awaitRequest(Accepted connection);
  // The watcher's word on a waiting connection.
  void waitEnded(Accepted connection, Clock::time_point deadline, IdleConnectionWatcher::Wake wake);
  // The time by which what the connection waits for must have arrived.
  Clock::time_point waitDeadline(const Accepted& connection) const;
  // Serves the connection's requests until it ends or its next request is
  // not there at once (then it waits without the task).
  void serve(Accepted connection);
  enum class Outcome { kNextRequest, kClose, kPeerGone };
  // One exchange of the request the reader holds, and what becomes of the
  // connection afterwards.
  Outcome exchange(TimedSocket& socket, const HttpRequestReader& reader, const NPT_HttpRequestContext& context);
  // Leaves the connection, answered at `connection.idleSince`, to wait
  // without a task for its next request (or ends it when stopping).
  void park(Accepted connection);
  // Leaves a connection whose sending side has ended to wait without a task
  // for its client to close (see kLingerLimit), then closes it; `drained`
  // bytes were taken already.
  void lingerWithoutTask(int fd, size_t drained);
  void watchLingering(int fd, Clock::time_point deadline, size_t drained);
  void lingerEnded(int fd, Clock::time_point deadline, size_t drained, IdleConnectionWatcher::Wake wake);
  bool sendBody(TimedSocket& socket, NPT_InputStream& stream, const HttpResponsePlan& plan);
  void connectionEnded(int fd);
  // REQUIRES: mutex held.
  void connectionEndedLocked(int fd);
  // A connection task: serves accepted connections one after another.
  void runTask();
  // Calls idle tasks until every waiting connection has one on the way.
  // REQUIRES: mutex held.
  void callIdleTasks();
  // Hands an accepted (registered) connection to an idle task, or to a new
  // one; false when no task could be made. REQUIRES: mutex held.
  bool handOver(Accepted connection);
  // Makes one more task; false (logged, naming `remote`) when it cannot.
  // REQUIRES: mutex held.
  bool makeTask(const NPT_SocketAddress& remote);
  // An idle task called at `since` runs now (see kBusyTasksPerProcessor).
  // REQUIRES: mutex held.
  void taskWoke(Clock::time_point since);
  // Looks again at the connections waiting for a task (see kTaskGrace);
  // listener thread only.
  void armTaskGrace();
  void taskGraceEnded();
  // A task ended for lack of work: joins it and the others ending with it,
  // then calls the options' afterTasksEnded (see kAfterTasksEnded); listener
  // thread only.
  void taskEnded();
  // Marks the connection as finishing (see Connection).
  void finishing(int fd);
  // Connections not cut to make room. REQUIRES: mutex held.
  size_t countOpen() const;
  // Connections from `address` that still count against its cap.
  size_t countFrom(uint32_t address) const;
  // Joins the tasks of connections that have ended.
  void joinEnded();

  const NPT_HttpServerOptions options;
  const std::shared_ptr<NPT_HttpRequestHandler> handler;
  const HttpRequestReader::Limits requestLimits{options.headerLimit, options.bodyLimit};
  net::io_context io;
  // Connections waiting for their requests; on the listener thread, and in
  // stop once it is gone.
  IdleConnectionWatcher watcher{io};
  tcp::acceptor acceptor{io};
  net::steady_timer retryTimer{io};
  net::steady_timer taskGraceTimer{io};
  bool taskGraceArmed = false;  // listener thread only
  const size_t busyTasksWhenTaken = kBusyTasksPerProcessor * UsableProcessorCount();
  net::steady_timer tasksEndedTimer{io};
  bool tasksEndedArmed = false;  // listener thread only
  uint16_t port = 0;
  // The log context of the starting thread, which every task takes on.
  LogContextList logContext;
  std::thread listener;  // start and stop only

  mutable std::mutex mutex;
  std::condition_variable connectionsChanged;
  bool started = false;                  // guarded by mutex
  bool stopping = false;                 // guarded by mutex
  std::map<int, Connection> connections;  // guarded by mutex; by descriptor, shut down by stop()
  // Connections with a request that no task has taken yet.
  std::deque<Accepted> accepted;                   // guarded by mutex
  // A task waiting for a connection to serve.
  struct IdleTask {
    std::condition_variable wake;  // called, or stopping
    bool called = false;           // guarded by mutex
    Clock::time_point calledAt;    // guarded by mutex
  };
  // Waiting tasks, the most recently idle last: it is called first, so the
  // tasks a busy moment made beyond the load's need stay idle and end.
  std::vector<IdleTask*> idleTasks;                // guarded by mutex
  // Tasks on their way to a waiting connection: idle ones called and new
  // ones not yet running. A new task counts from when it is made, as a
  // thread can take a while to start on a loaded machine; counted only once
  // it ran, a look at the waiting connections in the meantime made more
  // tasks than connections, and the ones too many idled and ended.
  size_t tasksCalled = 0;                          // guarded by mutex
  uint64_t connectionsTaken = 0;                   // guarded by mutex: taken by tasks from `accepted`
  uint64_t connectionsTakenAtGrace = 0;            // guarded by mutex: the same at the last look
  // How long idle tasks called lately took to run (a moving average), and
  // when the last one ran.
  Clock::duration wakeDelay{};                     // guarded by mutex
  Clock::time_point lastWoken{};                   // guarded by mutex
  std::map<std::thread::id, std::thread> tasks;    // guarded by mutex: running tasks
  std::vector<std::thread> ended;                  // guarded by mutex: tasks that have ended, to join
  bool stopped = false;                            // guarded by mutex: stop() has joined the tasks
};

NPT_Result NPT_HttpServer::Impl::start() {
  {
    const std::lock_guard lock(mutex);
    if (started || stopping) return NPT_ERROR_INVALID_STATE;
    started = true;
  }
  const tcp::endpoint endpoint(net::ip::address_v4(options.address.AsLong()), options.port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) SetCloseOnExec(acceptor.native_handle());
  // Lets a restarted server bind while old connections linger in TIME_WAIT;
  // a port that another socket listens on still fails.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) {
    KitLog::Format(KitLogLevel::Severe, "HTTP server: unable to listen on {}:{}: {}", options.address.ToString(),
                options.port, ec.message());
    error_code ignored;
    acceptor.close(ignored);
    return ec == net::error::address_in_use ? NPT_ERROR_ADDRESS_IN_USE : NPT_ERROR_BIND_FAILED;
  }
  port = acceptor.local_endpoint(ec).port();
  logContext = GetThreadLogContext();
  acceptNext();
  listener = std::thread([self = shared_from_this()] {
    pthread_setname_np(pthread_self(), "TMS HttpListen");
    const ScopedLogContext scoped(self->logContext);
    self->io.run();
  });
  return NPT_SUCCESS;
}

void NPT_HttpServer::Impl::acceptNext() {
  acceptor.async_accept([self = shared_from_this()](const error_code& error, tcp::socket socket) {
    self->onAccepted(error, std::move(socket));
  });
}

void NPT_HttpServer::Impl::onAccepted(const error_code& error, tcp::socket socket) {
  if (error == net::error::operation_aborted || !acceptor.is_open()) return;
  if (error) {
    // Out of descriptors and the like: try again shortly rather than spin.
    KitLog::Format(KitLogLevel::Warning, "HTTP server: accept failed: {}", error.message());
    retryTimer.expires_after(std::chrono::milliseconds(100));
    retryTimer.async_wait([self = shared_from_this()](const error_code& waited) {
      if (!waited) self->acceptNext();
    });
    return;
  }
  error_code ec;
  const tcp::endpoint localEndpoint = socket.local_endpoint(ec);
  const tcp::endpoint remoteEndpoint = ec ? tcp::endpoint() : socket.remote_endpoint(ec);
  if (ec) {
    acceptNext();
    return;
  }
  joinEnded();
  const char* refused = nullptr;
  std::optional<Accepted> admitted;
  const NPT_SocketAddress remote = ToSocketAddress(remoteEndpoint);
  {
    const std::lock_guard lock(mutex);
    if (stopping) return;
    const uint32_t address = remote.GetIpAddress().AsLong();
    if (options.maxConnectionsPerAddress > 0 && countFrom(address) >= options.maxConnectionsPerAddress &&
        !makeRoom(remote, address)) {
      refused = "connections open from that address";
    } else if (connections.size() >= options.maxConnections && countOpen() >= options.maxConnections &&
               !makeRoom(remote, std::nullopt)) {
      refused = "connections open";
    } else {
      const int fd = socket.release(ec);
      if (!ec) {
        const Clock::time_point now = Clock::now();
        Connection& connection = connections[fd];
        connection.cancel = std::make_shared<CancelSignal>();
        connection.remoteAddress = address;
        connection.waitingSince = now;
        SetConnectionOptions(fd, options.sendTimeout);
        admitted = Accepted{fd,
                            ToSocketAddress(localEndpoint),
                            remote,
                            connection.cancel,
                            std::make_unique<HttpRequestReader>(requestLimits),
                            now,
                            std::nullopt,
                            std::nullopt};
      }
    }
  }
  if (refused) refuse(socket, refused);
  acceptNext();
  if (admitted) awaitRequest(std::move(*admitted));
}

bool NPT_HttpServer::Impl::makeRoom(const NPT_SocketAddress& newcomer, std::optional<uint32_t> from) {
  auto longest = connections.end();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    const Connection& connection = it->second;
    if (!connection.waitingSince || connection.evicted || (from && connection.remoteAddress != *from)) continue;
    if (longest == connections.end() || *connection.waitingSince < *longest->second.waitingSince) longest = it;
  }
  if (longest == connections.end()) return false;
  longest->second.evicted = true;
  // Its wait sees the end at once, and the listener closes it.
  ::shutdown(longest->first, SHUT_RDWR);
  KitLog::Format(KitLogLevel::Fine,
                 "HTTP server: closed a connection from {} that waited {} ms for a request, to make room for one "
                 "from {}",
                 NPT_IpAddress(longest->second.remoteAddress).ToString(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *longest->second.waitingSince)
                     .count(),
                 newcomer.GetIpAddress().ToString());
  return true;
}

void NPT_HttpServer::Impl::awaitRequest(Accepted connection) {
  {
    const std::lock_guard lock(mutex);
    if (stopping) {
      connectionEndedLocked(connection.fd);
      return;
    }
  }
  const HttpRequestReader::Progress progress = connection.reader->ReadAvailable(connection.fd);
  const Clock::time_point now = Clock::now();
  if (!connection.requestBegan && connection.reader->Begun()) connection.requestBegan = now;
  if (progress == HttpRequestReader::Progress::kEnded) {
    connectionEnded(connection.fd);
    return;
  }
  if (progress == HttpRequestReader::Progress::kNeedMore) {
    const Clock::time_point deadline = waitDeadline(connection);
    if (now >= deadline) {
      // Closed without an answer, as when the wait's timer ends it.
      connectionEnded(connection.fd);
      return;
    }
    const int fd = connection.fd;
    watcher.Watch(fd, deadline,
                  [self = shared_from_this(), held = std::make_shared<Accepted>(std::move(connection)),
                   deadline](IdleConnectionWatcher::Wake wake) { self->waitEnded(std::move(*held), deadline, wake); });
    return;
  }
  // Whole, or to be refused: a task answers it.
  const std::lock_guard lock(mutex);
  const auto found = connections.find(connection.fd);
  if (found != connections.end()) found->second.waitingSince.reset();
  const int fd = connection.fd;
  if (stopping || !handOver(std::move(connection))) connectionEndedLocked(fd);
}

void NPT_HttpServer::Impl::waitEnded(Accepted connection, Clock::time_point deadline,
                                     IdleConnectionWatcher::Wake wake) {
  // Ended tasks keep their stacks until joined: joined here too, as kept
  // connections may bring few new ones.
  joinEnded();
  if (wake == IdleConnectionWatcher::Wake::kReadable) {
    awaitRequest(std::move(connection));
    return;
  }
  // Out of time (an idle wait between requests ends unremarked), the client
  // has gone, or stopping.
  if (Clock::now() >= deadline && (!connection.idleSince || connection.reader->Begun())) {
    KitLog::Format(KitLogLevel::Fine, "HTTP server: closed a connection from {}: no whole request within {} ms",
                   connection.remote.ToString(),
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       Clock::now() - connection.requestBegan.value_or(connection.acceptedAt))
                       .count());
  }
  connectionEnded(connection.fd);
}

std::chrono::steady_clock::time_point NPT_HttpServer::Impl::waitDeadline(const Accepted& connection) const {
  const std::chrono::milliseconds forRequest =
      connection.reader->HeadComplete() ? options.requestTimeout : options.headTimeout;
  // A connection's first request is timed from the accept, a later one from
  // its first byte.
  if (!connection.idleSince) return connection.acceptedAt + forRequest;
  if (!connection.requestBegan) return *connection.idleSince + options.idleTimeout;
  return *connection.requestBegan + forRequest;
}

bool NPT_HttpServer::Impl::handOver(Accepted connection) {
  const NPT_SocketAddress remote = connection.remote;
  connection.queuedAt = Clock::now();
  accepted.push_back(std::move(connection));
  // Every connection waiting here has an idle task of its own on the way.
  callIdleTasks();
  if (tasksCalled >= accepted.size()) return true;
  // With no task at all, none will come free.
  if (!tasks.empty()) {
    if (!taskGraceArmed) {
      connectionsTakenAtGrace = connectionsTaken;
      armTaskGrace();
    }
    return true;
  }
  if (makeTask(remote)) return true;
  accepted.pop_back();
  return false;
}

void NPT_HttpServer::Impl::callIdleTasks() {
  while (tasksCalled < accepted.size() && !idleTasks.empty()) {
    IdleTask* task = idleTasks.back();
    idleTasks.pop_back();
    task->called = true;
    task->calledAt = Clock::now();
    ++tasksCalled;
    task->wake.notify_one();
  }
}

bool NPT_HttpServer::Impl::makeTask(const NPT_SocketAddress& remote) {
  try {
    std::thread task([self = shared_from_this()] { self->runTask(); });
    const std::thread::id id = task.get_id();
    tasks.emplace(id, std::move(task));
    ++tasksCalled;
    return true;
  } catch (const std::system_error& e) {
    KitLog::Format(KitLogLevel::Severe, "HTTP server: cannot start a task for a connection from {}: {}",
                   remote.ToString(), e.what());
    return false;
  }
}

void NPT_HttpServer::Impl::armTaskGrace() {
  taskGraceArmed = true;
  taskGraceTimer.expires_after(kTaskGrace);
  taskGraceTimer.async_wait([self = shared_from_this()](const error_code& waited) {
    if (waited) {
      self->taskGraceArmed = false;
      return;
    }
    self->taskGraceEnded();
  });
}

void NPT_HttpServer::Impl::taskGraceEnded() {
  const std::lock_guard lock(mutex);
  taskGraceArmed = false;
  if (stopping || tasksCalled >= accepted.size()) return;
  const bool stalled = connectionsTaken == connectionsTakenAtGrace;
  connectionsTakenAtGrace = connectionsTaken;
  const Clock::time_point now = Clock::now();
  const Clock::duration waited = now - accepted.front().queuedAt;
  const bool processorsTaken =
      tasks.size() >= busyTasksWhenTaken && now - lastWoken < kRecentlyWoken && wakeDelay >= kSlowWake;
  const bool taskWanted = processorsTaken ? waited >= kLongestQueueWaitWhenTaken
                                          : stalled || waited >= kLongestQueueWait || tasks.empty();
  if (taskWanted) {
    if (!makeTask(accepted.back().remote)) {
      // Not even one task: the newest waiting connection is closed, and the
      // others wait for the tasks there are.
      const int fd = accepted.back().fd;
      accepted.pop_back();
      connectionEndedLocked(fd);
      if (tasksCalled >= accepted.size()) return;
    }
  }
  armTaskGrace();
}

void NPT_HttpServer::Impl::taskEnded() {
  if (tasksEndedArmed) return;
  {
    // Once stop() has begun, it joins the tasks; a wait armed now would
    // outlive its last run of the handlers.
    const std::lock_guard lock(mutex);
    if (stopping) return;
  }
  tasksEndedArmed = true;
  tasksEndedTimer.expires_after(kAfterTasksEnded);
  tasksEndedTimer.async_wait([self = shared_from_this()](const error_code& waited) {
    self->tasksEndedArmed = false;
    if (waited) return;
    {
      const std::lock_guard lock(self->mutex);
      if (self->stopping) return;
    }
    // Joined first: a thread gives its cache of freed blocks back to the
    // allocator as it ends.
    self->joinEnded();
    if (self->options.afterTasksEnded) self->options.afterTasksEnded();
  });
}

void NPT_HttpServer::Impl::taskWoke(Clock::time_point since) {
  const Clock::time_point now = Clock::now();
  wakeDelay += (now - since - wakeDelay) / 4;
  lastWoken = now;
}

void NPT_HttpServer::Impl::runTask() {
  pthread_setname_np(pthread_self(), "TMS HttpConn");
  if (options.taskStarting) options.taskStarting();
  IdleTask idle;
  std::unique_lock lock(mutex);
  --tasksCalled;  // counted as on its way since it was made
  for (;;) {
    if (accepted.empty()) {
      if (stopping) break;
      idle.called = false;
      idleTasks.push_back(&idle);
      const bool woken =
          idle.wake.wait_for(lock, options.idleTaskLifetime, [this, &idle] { return stopping || idle.called; });
      if (idle.called) {
        --tasksCalled;
        if (options.taskWaking) {
          lock.unlock();
          options.taskWaking();
          lock.lock();
        }
        taskWoke(idle.calledAt);
      } else {
        idleTasks.erase(std::find(idleTasks.begin(), idleTasks.end(), &idle));
      }
      if (!woken) break;
      continue;
    }
    Accepted next = std::move(accepted.front());
    accepted.pop_front();
    if (stopping) {
      // Its request is not served: the server is going.
      connectionEndedLocked(next.fd);
      continue;
    }
    ++connectionsTaken;
    const auto found = connections.find(next.fd);
    if (found != connections.end()) found->second.task = std::this_thread::get_id();
    lock.unlock();
    serve(std::move(next));
    lock.lock();
  }
  // This task's thread is joined by the listener at its next connection or
  // by stop(); once stop() has returned (a handler stopped its own server,
  // logged there) nobody is left to join it, and it ends on its own.
  auto self = tasks.extract(std::this_thread::get_id());
  if (!self.empty()) {
    if (stopped) {
      self.mapped().detach();
    } else {
      ended.push_back(std::move(self.mapped()));
      if (!stopping) net::post(io, [self = shared_from_this()] { self->taskEnded(); });
    }
  }
  connectionsChanged.notify_all();
}

size_t NPT_HttpServer::Impl::countFrom(uint32_t address) const {
  const auto counts = [address](const auto& entry) {
    return entry.second.remoteAddress == address && !entry.second.finishing && !entry.second.evicted;
  };
  const auto count = static_cast<size_t>(std::count_if(connections.begin(), connections.end(), counts));
  if (count < options.maxConnectionsPerAddress) return count;
  // At the cap: a client that closed a connection and opened the next one
  // at once must not find the old one still counted because its task has
  // not woken up yet.
  return static_cast<size_t>(std::count_if(connections.begin(), connections.end(), [&counts](const auto& entry) {
    return counts(entry) && !PeerHasClosed(entry.first);
  }));
}

size_t NPT_HttpServer::Impl::countOpen() const {
  return static_cast<size_t>(
      std::count_if(connections.begin(), connections.end(), [](const auto& entry) { return !entry.second.evicted; }));
}

void NPT_HttpServer::Impl::finishing(int fd) {
  const std::lock_guard lock(mutex);
  const auto found = connections.find(fd);
  if (found != connections.end()) found->second.finishing = true;
}

void NPT_HttpServer::Impl::refuse(tcp::socket& socket, const char* why) {
  // Best effort without blocking the listener: the answer fits in the
  // socket's send buffer.
  const int fd = socket.native_handle();
  [[maybe_unused]] const ssize_t sent = ::send(fd, kRefusedResponse.data(), kRefusedResponse.size(),
                                               MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  std::array<char, 4096> drain;
  [[maybe_unused]] const ssize_t drained = ::recv(fd, drain.data(), drain.size(), MSG_DONTWAIT);
  error_code ignored;
  const tcp::endpoint remote = socket.remote_endpoint(ignored);
  socket.close(ignored);
  KitLog::Format(KitLogLevel::Warning, "HTTP server: refused a connection from {}: too many {}",
              ToSocketAddress(remote).GetIpAddress().ToString(), why);
}

void NPT_HttpServer::Impl::connectionEnded(int fd) {
  const std::lock_guard lock(mutex);
  connectionEndedLocked(fd);
}

void NPT_HttpServer::Impl::connectionEndedLocked(int fd) {
  connections.erase(fd);
  // Closed under the lock, so stop() never shuts down a reused descriptor.
  ::close(fd);
  connectionsChanged.notify_all();
}

void NPT_HttpServer::Impl::joinEnded() {
  std::vector<std::thread> taken;
  {
    const std::lock_guard lock(mutex);
    taken.swap(ended);
  }
  for (std::thread& thread : taken) thread.join();
}

void NPT_HttpServer::Impl::serve(Accepted connection) {
  const ScopedLogContext scoped(logContext);
  // What the handler waits for on this request (upstream answers, downloads)
  // gives up when the server stops.
  const CancelScope cancelScope(connection.cancel);
  TimedSocket socket(connection.fd);
  const NPT_HttpRequestContext context(connection.local, connection.remote);
  Outcome outcome = Outcome::kPeerGone;
  try {
    for (;;) {
      outcome = exchange(socket, *connection.reader, context);
      if (outcome != Outcome::kNextRequest) break;
      const Clock::time_point answered = Clock::now();
      connection.reader = std::make_unique<HttpRequestReader>(std::move(*connection.reader).Next());
      connection.idleSince = answered;
      connection.requestBegan.reset();
      if (connection.reader->Begun()) connection.requestBegan = answered;
      // The next request, begun with the last one or arriving at once, is
      // served here once it is whole; the rest of it is waited for without
      // this task.
      if (connection.reader->Begun() || ReadableWithin(connection.fd, kParkAfter)) {
        const HttpRequestReader::Progress progress = connection.reader->ReadAvailable(connection.fd);
        if (progress == HttpRequestReader::Progress::kEnded) {
          outcome = Outcome::kPeerGone;
          break;
        }
        if (progress != HttpRequestReader::Progress::kNeedMore) continue;
        if (!connection.requestBegan && connection.reader->Begun()) connection.requestBegan = Clock::now();
      }
      park(std::move(connection));
      return;
    }
  } catch (const std::exception& e) {
    KitLog::Format(KitLogLevel::Severe, "HTTP server: connection from {} failed: {}", connection.remote.ToString(),
                   e.what());
  }
  if (outcome == Outcome::kClose) {
    const std::optional<size_t> drained = socket.closeWrites();
    if (drained && *drained < kLingerDrainLimit) {
      lingerWithoutTask(connection.fd, *drained);
      return;
    }
  }
  connectionEnded(connection.fd);
}

void NPT_HttpServer::Impl::lingerWithoutTask(int fd, size_t drained) {
  const std::lock_guard lock(mutex);
  if (stopping) {
    connectionEndedLocked(fd);
    return;
  }
  const auto found = connections.find(fd);
  if (found != connections.end()) found->second.task = {};
  // Watched from under the lock, so that stop(), which sets `stopping` under
  // it, finds the watch queued and ends it.
  watchLingering(fd, Clock::now() + kLingerLimit, drained);
}

void NPT_HttpServer::Impl::watchLingering(int fd, Clock::time_point deadline, size_t drained) {
  watcher.Watch(fd, deadline, [self = shared_from_this(), fd, deadline, drained](IdleConnectionWatcher::Wake wake) {
    self->lingerEnded(fd, deadline, drained, wake);
  });
}

void NPT_HttpServer::Impl::lingerEnded(int fd, Clock::time_point deadline, size_t drained,
                                       IdleConnectionWatcher::Wake wake) {
  if (wake == IdleConnectionWatcher::Wake::kReadable) {
    const std::optional<size_t> more = DrainAvailable(fd);
    const std::lock_guard lock(mutex);
    if (more && drained + *more < kLingerDrainLimit && Clock::now() < deadline && !stopping) {
      watchLingering(fd, deadline, drained + *more);
      return;
    }
    connectionEndedLocked(fd);
    return;
  }
  connectionEnded(fd);
}

void NPT_HttpServer::Impl::park(Accepted connection) {
  const std::lock_guard lock(mutex);
  if (stopping) {
    // Once stop() has begun, it ends no more waiting connections.
    connectionEndedLocked(connection.fd);
    return;
  }
  const auto found = connections.find(connection.fd);
  if (found != connections.end()) {
    found->second.task = {};
    found->second.waitingSince = connection.idleSince;
  }
  // Posted under the lock, so that stop(), which sets `stopping` under it,
  // finds it queued and ends it.
  net::post(io, [self = shared_from_this(), held = std::make_shared<Accepted>(std::move(connection))] {
    self->awaitRequest(std::move(*held));
  });
}

NPT_HttpServer::Impl::Outcome NPT_HttpServer::Impl::exchange(TimedSocket& socket, const HttpRequestReader& reader,
                                                             const NPT_HttpRequestContext& context) {
  std::unique_ptr<NPT_HttpResponse> response;
  std::unique_ptr<NPT_HttpRequest> request;
  switch (reader.GetProgress()) {
    case HttpRequestReader::Progress::kComplete:
      break;
    case HttpRequestReader::Progress::kHeadTooLarge:
      response = MakeErrorPage(431, "Request Header Fields Too Large");
      break;
    case HttpRequestReader::Progress::kBodyTooLarge:
      response = MakeErrorPage(413, "Payload Too Large");
      break;
    case HttpRequestReader::Progress::kMalformed:
      response = MakeErrorPage(400, "Bad Request");
      break;
    case HttpRequestReader::Progress::kNeedMore:
    case HttpRequestReader::Progress::kEnded:
      return Outcome::kPeerGone;
  }
  const bool isHead = !response && reader.IsHead();
  const bool clientHttp11 = reader.ClientHttp11();
  bool keepAlive = !response && reader.KeepAlive();

  if (!response) {
    request = reader.MakeRequest(context.GetLocalAddress());
    if (!request) {
      response = MakeErrorPage(400, "Bad Request");
      keepAlive = false;
    }
  }
  if (!response) {
    response = std::make_unique<NPT_HttpResponse>();
    NPT_Result result = NPT_FAILURE;
    try {
      result = handler->SetupResponse(*request, context, *response);
    } catch (const std::exception& e) {
      KitLog::Format(KitLogLevel::Severe, "HTTP server: handler for {} {} failed: {}", request->GetMethod(),
                  LoggableText(request->GetUrl().ToString()), e.what());
    }
    if (result != NPT_SUCCESS) response = MakeErrorPage(500, "Internal Error");
  }

  const HttpResponsePlan plan = PlanHttpResponse(*response, isHead, clientHttp11, keepAlive);
  const Outcome afterResponse = plan.closeAfter ? Outcome::kClose : Outcome::kNextRequest;
  error_code ec;
  if (plan.body == HttpResponsePlan::Body::kNone) {
    if (plan.closeAfter) finishing(socket.fd());
    return socket.writeAll(std::string_view(plan.head), ec) ? afterResponse : Outcome::kPeerGone;
  }

  NPT_InputStreamReference stream;
  response->GetEntity()->GetInputStream(stream);
  // Released at the end of this exchange with the response, also when the
  // body is cut short.
  response->GetEntity()->ReleaseInputStream();
  // A body cut short ends the connection: the client must not take what
  // follows for the next response.
  return sendBody(socket, *stream, plan) ? afterResponse : Outcome::kPeerGone;
}

bool NPT_HttpServer::Impl::sendBody(TimedSocket& socket, NPT_InputStream& stream, const HttpResponsePlan& plan) {
  const bool chunked = plan.body == HttpResponsePlan::Body::kChunked;
  NPT_LargeSize remaining = plan.body == HttpResponsePlan::Body::kLength ? plan.length : UINT64_MAX;
  error_code ec;
  if (plan.body == HttpResponsePlan::Body::kLength) {
    // A body held in memory (SOAP answers, descriptions, error pages) goes
    // out with the head straight from where it is held, in one send.
    if (const auto* memory = dynamic_cast<const NPT_MemoryStream*>(&stream)) {
      const std::string_view body = memory->GetUnread();
      if (body.size() >= plan.length) {
        if (plan.closeAfter) finishing(socket.fd());
        return socket.writeAll({iovec{const_cast<char*>(plan.head.data()), plan.head.size()},
                                iovec{const_cast<char*>(body.data()), static_cast<size_t>(plan.length)}},
                               ec);
      }
    }
    // A SOAP answer held in pieces goes out from them the same way, never
    // copied into the body buffer.
    if (const auto* blocks = dynamic_cast<const TextBlocksStream*>(&stream)) {
      if (const TextBlocks* text = blocks->WholeUnread(); text != nullptr && text->size() >= plan.length) {
        std::vector<iovec> pieces;
        pieces.reserve(text->pieces().size() + 1);
        pieces.push_back(iovec{const_cast<char*>(plan.head.data()), plan.head.size()});
        NPT_LargeSize left = plan.length;
        for (const std::string& piece : text->pieces()) {
          if (left == 0) break;
          const size_t take = static_cast<size_t>(std::min<NPT_LargeSize>(piece.size(), left));
          pieces.push_back(iovec{const_cast<char*>(piece.data()), take});
          left -= take;
        }
        if (plan.closeAfter) finishing(socket.fd());
        return socket.writeAll(std::move(pieces), ec);
      }
    }
  }
  // The head goes out with the first body bytes when they are at hand (every
  // answer held in memory: SOAP, descriptions, error pages), so a small
  // answer is one segment; a body that may keep the client waiting (a
  // stream from elsewhere) gets its head sent at once.
  std::string_view head = plan.head;
  NPT_LargeSize available = 0;
  if (stream.GetAvailable(available) != NPT_SUCCESS || available == 0) {
    if (!socket.writeAll(head, ec)) return false;
    head = {};
  }
  const auto headPiece = [&head] { return iovec{const_cast<char*>(head.data()), head.size()}; };
  // One read of the body, held while it is sent. Kept by every task for all
  // its connections, the buffers of the many tasks that send only answers
  // held in memory took resident pages (reused memory) for nothing.
  const size_t bodyBufferSize = std::max<size_t>(options.bodyBufferSize, 1024);
  const auto bodyBufferMemory = std::make_unique_for_overwrite<char[]>(bodyBufferSize);
  const std::span<char> bodyBuffer(bodyBufferMemory.get(), bodyBufferSize);
  bool complete = true;
  bool sendsItself = !chunked;  // until the stream says it cannot
  while (remaining > 0) {
    // A stream that can (a proxied body) moves its bytes to the socket
    // itself, as many at a time as it has at hand, never through the buffer.
    const bool sent = sendsItself && head.empty();
    const NPT_Size want = static_cast<NPT_Size>(
        std::min<NPT_LargeSize>(sent ? std::numeric_limits<NPT_Size>::max() : bodyBuffer.size(), remaining));
    NPT_Size got = 0;
    const NPT_Result result =
        sent ? stream.SendTo(socket.fd(), want, &got) : stream.Read(bodyBuffer.data(), want, &got);
    if (sent && result == NPT_ERROR_NOT_SUPPORTED) {
      sendsItself = false;
      continue;
    }
    if (sent && result == NPT_ERROR_WRITE_FAILED) return false;
    if (result == NPT_ERROR_EOS || (result == NPT_SUCCESS && got == 0)) break;
    if (result != NPT_SUCCESS) {
      KitLog::Format(KitLogLevel::Fine, "HTTP server: body stream ended with {}", result);
      // The client must see a cut body, never a complete one.
      complete = false;
      break;
    }
    got = std::min(got, want);
    if (plan.closeAfter && plan.body == HttpResponsePlan::Body::kLength && got == remaining) finishing(socket.fd());
    if (chunked) {
      char sizeLine[24];
      const int sizeLength = std::snprintf(sizeLine, sizeof(sizeLine), "%x\r\n", got);
      static constexpr char kCrLf[] = "\r\n";
      if (!socket.writeAll({headPiece(), iovec{sizeLine, static_cast<size_t>(sizeLength)},
                            iovec{bodyBuffer.data(), got}, iovec{const_cast<char*>(kCrLf), 2}},
                           ec)) {
        return false;
      }
    } else if (!sent && !socket.writeAll({headPiece(), iovec{bodyBuffer.data(), got}}, ec)) {
      return false;
    }
    head = {};
    if (plan.body == HttpResponsePlan::Body::kLength) remaining -= got;
  }
  if (complete && plan.body == HttpResponsePlan::Body::kLength && remaining > 0) {
    KitLog::Format(KitLogLevel::Fine, "HTTP server: body ended {} bytes before its length", remaining);
    complete = false;
  }
  if (!complete) {
    // The head still tells the client what was meant; the close then cuts it.
    if (!head.empty()) socket.writeAll(head, ec);
    return false;
  }
  if (plan.closeAfter) finishing(socket.fd());
  if (chunked) return socket.writeAll({headPiece(), iovec{const_cast<char*>("0\r\n\r\n"), 5}}, ec);
  return head.empty() || socket.writeAll(head, ec);
}

void NPT_HttpServer::Impl::stop() {
  {
    const std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
  }
  io.stop();
  if (listener.joinable()) listener.join();
  // The listener is gone: the acceptor is ours. Its aborted handlers run
  // here, letting go of the state they hold.
  error_code ignored;
  acceptor.close(ignored);
  retryTimer.cancel();
  taskGraceTimer.cancel();
  tasksEndedTimer.cancel();
  // Waiting connections close now; a connection a task leaves to wait from
  // here on is closed by that task.
  watcher.EndAll();
  io.restart();
  io.poll();
  std::unique_lock lock(mutex);
  for (auto& [fd, connection] : connections) {
    ::shutdown(fd, SHUT_RDWR);
    connection.cancel->Cancel();
  }
  // Idle tasks end; busy ones end after their connection (closing, unserved,
  // any whole request no task has taken yet).
  for (IdleTask* task : idleTasks) task->wake.notify_one();
  // Stopped from a handler (a misuse): every task but the caller's is joined.
  const std::thread::id caller = std::this_thread::get_id();
  const bool fromHandler = tasks.count(caller) > 0;
  if (fromHandler) {
    KitLog::Format(KitLogLevel::Severe, "HTTP server: stopped from one of its own handlers; that task ends on its own");
  }
  const auto othersEnded = [this, caller] {
    return std::all_of(connections.begin(), connections.end(),
                       [caller](const auto& entry) { return entry.second.task == caller; }) &&
           std::all_of(tasks.begin(), tasks.end(), [caller](const auto& entry) { return entry.first == caller; });
  };
  if (!connectionsChanged.wait_for(lock, options.stopGrace, othersEnded)) {
    // Every wait the layer makes for a handler observes the cancel signal;
    // a handler blocked elsewhere keeps the stop waiting, and says so.
    KitLog::Format(KitLogLevel::Warning, "HTTP server: stopping waits for {} connections still in their handlers",
                   connections.size());
    connectionsChanged.wait(lock, othersEnded);
  }
  lock.unlock();
  joinEnded();
  lock.lock();
  stopped = true;
}

NPT_HttpServer::NPT_HttpServer(NPT_HttpServerOptions options, std::shared_ptr<NPT_HttpRequestHandler> handler)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(handler))) {}

NPT_HttpServer::~NPT_HttpServer() { Stop(); }

NPT_Result NPT_HttpServer::Start() { return impl_->start(); }

void NPT_HttpServer::Stop() { impl_->stop(); }

uint16_t NPT_HttpServer::GetPort() const { return impl_->port; }

size_t NPT_HttpServer::GetConnectionCount() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}
