/*
 * Carries bytes between an HTTP client and its peer over a non-blocking socket, so that waits on
 * it can end early on a timeout, a deadline or a cancel signal. Connect comes first: it resolves
 * the host, tries the addresses in turn and may add TLS, after which sendSome and receive choose
 * their path by whether tls_ is set. Each tries its operation and calls waitFor only when that
 * would block. Received bytes leave through the read-ahead buffer (Fill, Buffered, Consume),
 * through ReadSome or through SendTo; the last two empty the buffer first to keep the order.
 */
#include "kit/HttpClientConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "foundation/http/HttpContext.h"
#include "foundation/http/TlsKeyLog.h"
#include "foundation/threads/CancelSignal.h"
#include "kit/KitLog.h"

namespace {

constexpr size_t kReadAhead = 16 * 1024;
// SendTo's pipe: what one call moves at most. The kernel's default (64 KiB)
// when it refuses more.
constexpr int kPipeCapacity = 1024 * 1024;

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

// One name lookup on a thread of its own: getaddrinfo cannot be bounded or
// interrupted, so the caller waits for it only as long as it may.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;     // guarded by mutex
  int error = 0;         // guarded by mutex
  addrinfo* result = nullptr;  // guarded by mutex; freed here unless taken

  ~Lookup() {
    if (result) freeaddrinfo(result);
  }
};

// The lookup threads of the process. A lookup its caller gave up on runs to
// its end; ended threads are joined at the next lookup, and the last ones
// when the process ends.
class LookupThreads {
 public:
  ~LookupThreads() {
    const std::lock_guard lock(mutex_);
    for (auto& [thread, lookup] : threads_) thread.join();
  }

  // The new thread, threads_ and the caller share the Lookup, so a caller that gives up can leave
  // while getaddrinfo still runs; the last holder then frees the result. Host and service are
  // copied into the thread for the same reason.
  std::shared_ptr<Lookup> start(const std::string& host, const std::string& service) {
    auto lookup = std::make_shared<Lookup>();
    const std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      bool done = false;
      {
        const std::lock_guard lookupLock(it->second->mutex);
        done = it->second->done;
      }
      // done is set at the very end of the thread, so this join is short, while threads still
      // looking up are left alone. Erasing without a join would end the program, as destroying a
      // joinable std::thread calls std::terminate.
      if (done) {
        it->first.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    threads_.emplace_back(std::thread([lookup, host, service] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICSERV;
      addrinfo* found = nullptr;
      const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      const std::lock_guard lookupLock(lookup->mutex);
      lookup->error = error;
      lookup->result = found;
      lookup->done = true;
      lookup->finished.notify_all();
    }), lookup);
    return lookup;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>> threads_;  // guarded by mutex_
};

bool IsAddressLiteral(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The reason OpenSSL gives for the last failure, for the log.
std::string TlsErrorText() {
  const unsigned long error = ERR_peek_last_error();
  if (error == 0) return "no reason given";
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return text;
}

// A splice to a socket whose peer has gone raises SIGPIPE, which no flag
// turns off as MSG_NOSIGNAL does for a send: while this lives, the signal is
// blocked on this thread, and the one raised by a splice that failed with
// EPIPE is taken off it.
class SpliceSignalGuard {
 public:
  SpliceSignalGuard() {
    sigemptyset(&pipeSignal_);
    sigaddset(&pipeSignal_, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous);
    // A thread that blocks it already keeps what it gets.
    blockedHere_ = sigismember(&previous, SIGPIPE) == 0;
  }
  ~SpliceSignalGuard() {
    if (!blockedHere_) return;
    // The pending signal must go before the unblocking below, or it would be delivered then and by
    // default end the process. The zero timeout makes sigtimedwait return at once even if nothing
    // is pending.
    if (raised_) {
      const timespec now{};
      sigtimedwait(&pipeSignal_, nullptr, &now);
    }
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal_, nullptr);
  }
  SpliceSignalGuard(const SpliceSignalGuard&) = delete;
  SpliceSignalGuard& operator=(const SpliceSignalGuard&) = delete;

  // The splice failed with `error`.
  void failed(int error) { raised_ = raised_ || error == EPIPE; }

 private:
  sigset_t pipeSignal_;
  bool blockedHere_ = false;
  bool raised_ = false;
};

}  // namespace

// Both pointers are checked, so that startTls can drop a half-built one on an early return. The
// socket stays the connection's to close.
struct HttpClientConnection::Tls {
  ~Tls() {
    if (ssl) SSL_free(ssl);
    if (context) SSL_CTX_free(context);
  }
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
};

HttpClientConnection::HttpClientConnection() = default;

HttpClientConnection::~HttpClientConnection() {
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
}

// Waits until fd_ is ready, returning NPT_SUCCESS also for an error or hang-up on it, which the
// caller meets when it repeats its operation. The end is fixed once, as the nearer of the timeout
// and deadline_, so interrupted or sliced polls do not extend it.
NPT_Result HttpClientConnection::waitFor(short events, std::chrono::milliseconds timeout) {
  pollfd entries[2] = {{fd_, events, 0}, {cancel_ ? cancel_->Descriptor() : -1, POLLIN, 0}};
  auto deadline = Clock::now() + timeout;
  if (deadline_) deadline = std::min(deadline, *deadline_);
  for (;;) {
    if (cancel_ && cancel_->IsCancelled()) return NPT_ERROR_CANCELLED;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return NPT_ERROR_TIMEOUT;
    // Without a descriptor for the signal, it is looked at every 100 ms.
    const bool signalPolled = entries[1].fd >= 0;
    // With 250 ms left and no descriptor for the signal, the polls last 100, 100 and about 50 ms.
    const int wait = cancel_ && !signalPolled ? std::min<int>(static_cast<int>(left.count()), 100)
                                              : static_cast<int>(left.count());
    const int ready = ::poll(entries, 2, wait);
    if (entries[1].revents != 0 || (cancel_ && cancel_->IsCancelled())) return NPT_ERROR_CANCELLED;
    if (ready > 0) return NPT_SUCCESS;
    if (ready == 0) {
      if (cancel_ && !signalPolled && Clock::now() < deadline) continue;
      return NPT_ERROR_TIMEOUT;
    }
    if (errno != EINTR) return NPT_FAILURE;
  }
}

// An address literal is read at once; a name is looked up on a thread of its
// own, so that the lookup is bounded by the timeout, the deadline and the
// cancel signal like every other wait.
NPT_Result HttpClientConnection::resolve(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                                         void*& found) {
  const std::string service = std::to_string(port);
  if (IsAddressLiteral(host)) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || result == nullptr) {
      return NPT_ERROR_HOST_UNKNOWN;
    }
    found = result;
    return NPT_SUCCESS;
  }
  static LookupThreads threads;
  const std::shared_ptr<Lookup> lookup = threads.start(host, service);
  auto deadline = Clock::now() + timeout;
  if (deadline_) deadline = std::min(deadline, *deadline_);
  std::unique_lock lock(lookup->mutex);
  for (;;) {
    // A finished lookup is used even if the deadline has passed or the cancel signal came
    // meanwhile.
    if (lookup->done) break;
    const bool cancelled = cancel_ && cancel_->IsCancelled();
    if (cancelled || Clock::now() >= deadline) {
      KitLog::Format(KitLogLevel::Warning, "NPT_HttpClient - looking up {} {}", host,
                     cancelled ? "was cancelled" : "took too long");
      return cancelled ? NPT_ERROR_CANCELLED : NPT_ERROR_TIMEOUT;
    }
    // Slices, so that the cancel signal is seen within 100 ms.
    lookup->finished.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
  }
  if (lookup->error != 0 || lookup->result == nullptr) return NPT_ERROR_HOST_UNKNOWN;
  // Taking the pointer out keeps ~Lookup from freeing the list, which now belongs to Connect, as
  // it does for a literal.
  found = std::exchange(lookup->result, nullptr);
  return NPT_SUCCESS;
}

// connectTimeout applies to the lookup and then afresh to each address: with 5 s and three silent
// addresses after a slow lookup, this can take about 20 s unless a deadline cuts it short. The
// cancel signal is taken from the calling thread here and serves the later waits too.
NPT_Result HttpClientConnection::Connect(const std::string& host, uint16_t port,
                                         std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds ioTimeout, const HttpClientTlsOptions* tls) {
  ioTimeout_ = ioTimeout;
  cancel_ = CurrentCancelSignal();
  if (cancel_ && cancel_->IsCancelled()) return NPT_ERROR_CANCELLED;
  void* resolved = nullptr;
  NPT_Result result = resolve(host, port, connectTimeout, resolved);
  if (result != NPT_SUCCESS) return result;
  const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(static_cast<addrinfo*>(resolved));

  // Each failing address overwrites this, so the caller gets the reason of the last one tried.
  result = NPT_ERROR_CONNECTION_REFUSED;
  for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol);
    if (fd < 0) {
      result = ErrnoToResult(errno);
      continue;
    }
    // Drops the socket of the previous attempt; a failed connect leaves its socket in fd_ for this
    // line or the one after the loop to close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    int error = 0;
    if (::connect(fd_, address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        result = ErrnoToResult(errno);
        continue;
      }
      result = waitFor(POLLOUT, connectTimeout);
      // A cancel ends the whole attempt, while a timeout only moves on to the next address.
      if (result == NPT_ERROR_CANCELLED) break;
      if (result != NPT_SUCCESS) continue;
      // Writable only means that connecting has ended; SO_ERROR tells whether it succeeded.
      socklen_t length = sizeof(error);
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error == 0) {
      const int on = 1;
      if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        KitLog::Format(KitLogLevel::Warning, "NPT_HttpClient - cannot set TCP_NODELAY: {}", std::strerror(errno));
      }
      return tls ? startTls(host, *tls) : NPT_SUCCESS;
    }
    result = ErrnoToResult(error);
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return result;
}

// Everything is set up in a local Tls, which reaches tls_ only after the handshake has succeeded;
// an early return frees it.
NPT_Result HttpClientConnection::startTls(const std::string& host, const HttpClientTlsOptions& options) {
  auto tls = std::make_unique<Tls>();
  ERR_clear_error();
  tls->context = SSL_CTX_new(TLS_client_method());
  const std::string caFile = options.caFile.empty() ? GetCertificateFile() : options.caFile;
  bool ready = tls->context != nullptr && SSL_CTX_set_min_proto_version(tls->context, TLS1_2_VERSION) == 1 &&
               SSL_CTX_load_verify_locations(tls->context, caFile.c_str(), nullptr) == 1;
  if (ready) {
    SSL_CTX_set_verify(tls->context, SSL_VERIFY_PEER, nullptr);
    // Servers that close without a TLS goodbye end the body like a plain close.
    SSL_CTX_set_options(tls->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    InstallTlsKeyLog(tls->context);
    tls->ssl = SSL_new(tls->context);
    ready = tls->ssl != nullptr && SSL_set_fd(tls->ssl, fd_) == 1;
  }
  if (ready) {
    X509_VERIFY_PARAM* check = SSL_get0_param(tls->ssl);
    // An address is matched against the certificate's IP entries and gets no server name
    // extension, which is for DNS names only. For a name, the flag refuses wildcards that cover
    // part of a label: *.example.com may match, w*.example.com does not.
    if (IsAddressLiteral(host)) {
      ready = X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1;
    } else {
      X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      ready = SSL_set_tlsext_host_name(tls->ssl, host.c_str()) == 1 && SSL_set1_host(tls->ssl, host.c_str()) == 1;
    }
  }
  if (!ready) {
    KitLog::Format(KitLogLevel::Severe, "NPT_HttpClient - cannot prepare TLS for {} (CA bundle {}): {}", host, caFile,
                   TlsErrorText());
    return NPT_ERROR_TLS_FAILED;
  }
  for (;;) {
    // SSL_get_error looks at the thread's error queue, so entries left from earlier calls would
    // distort its answer.
    ERR_clear_error();
    const int done = SSL_connect(tls->ssl);
    if (done == 1) break;
    const int error = SSL_get_error(tls->ssl, done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const NPT_Result waited = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, ioTimeout_);
      if (waited != NPT_SUCCESS) return waited;
      continue;
    }
    const long verified = SSL_get_verify_result(tls->ssl);
    KitLog::Format(KitLogLevel::Warning, "NPT_HttpClient - TLS with {} failed: {}", host,
                   verified != X509_V_OK ? X509_verify_cert_error_string(verified) : TlsErrorText());
    return NPT_ERROR_TLS_FAILED;
  }
  tls_ = std::move(tls);
  return NPT_SUCCESS;
}

NPT_Result HttpClientConnection::sendSome(const char* data, size_t size, size_t& sent) {
  sent = 0;
  for (;;) {
    if (tls_) {
      ERR_clear_error();
      // SSL_write takes an int, hence the cap. After a want it must be repeated with the same
      // data, which this loop does, as data and size never change in it.
      const int written = SSL_write(tls_->ssl, data, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
      if (written > 0) {
        sent = static_cast<size_t>(written);
        return NPT_SUCCESS;
      }
      const int error = SSL_get_error(tls_->ssl, written);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // TLS may have to read in order to write, so the direction to wait for comes from OpenSSL
        // and not from the operation.
        const NPT_Result waited = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, ioTimeout_);
        if (waited != NPT_SUCCESS) return waited;
        continue;
      }
      return error == SSL_ERROR_SYSCALL ? ErrnoToResult(errno) : NPT_ERROR_WRITE_FAILED;
    }
    const ssize_t written = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (written > 0) {
      sent = static_cast<size_t>(written);
      return NPT_SUCCESS;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const NPT_Result waited = waitFor(POLLOUT, ioTimeout_);
      if (waited != NPT_SUCCESS) return waited;
      continue;
    }
    return written < 0 ? ErrnoToResult(errno) : NPT_ERROR_WRITE_FAILED;
  }
}

// size must be above zero, because recv answers 0 for an empty buffer as it does for a closed
// peer, and that is reported as NPT_ERROR_EOS.
NPT_Result HttpClientConnection::receive(char* output, size_t size, size_t& got) {
  got = 0;
  for (;;) {
    if (tls_) {
      ERR_clear_error();
      const int read = SSL_read(tls_->ssl, output, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
      if (read > 0) {
        got = static_cast<size_t>(read);
        return NPT_SUCCESS;
      }
      const int error = SSL_get_error(tls_->ssl, read);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        const NPT_Result waited = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, ioTimeout_);
        if (waited != NPT_SUCCESS) return waited;
        continue;
      }
      // A TLS goodbye, or a close without one under the option set in startTls, ends the data like
      // a plain close. The end alone does not prove a body complete; HttpClientBodyStream checks
      // that for bodies with a length or chunks.
      if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)) return NPT_ERROR_EOS;
      return error == SSL_ERROR_SYSCALL ? ErrnoToResult(errno) : NPT_ERROR_READ_FAILED;
    }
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

NPT_Result HttpClientConnection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    size_t sent = 0;
    const NPT_Result result = sendSome(data.data(), data.size(), sent);
    if (result != NPT_SUCCESS) return result;
    data.remove_prefix(sent);
  }
  return NPT_SUCCESS;
}

// Appends behind what is still buffered. The buffer grows for the read and then shrinks to what
// came: with 100 bytes held and 500 received, its size goes to 16484 and then 600; on failure got
// is 0 and it is back at 100. Views from Buffered do not survive this call.
NPT_Result HttpClientConnection::Fill() {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  const size_t used = buffer_.size();
  buffer_.resize(used + kReadAhead);
  size_t got = 0;
  const NPT_Result result = receive(buffer_.data() + used, kReadAhead, got);
  buffer_.resize(used + got);
  return result;
}

// Moves only the start, so no bytes are copied. Of 600 bytes, Consume(200) leaves start_ at 200
// and Consume(400) then empties the buffer, as would a count beyond the end.
void HttpClientConnection::Consume(size_t count) {
  start_ += count;
  if (start_ >= buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

bool HttpClientConnection::makePipe() {
  if (pipeRead_.get() >= 0) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    KitLog::Format(KitLogLevel::Warning, "NPT_HttpClient - cannot make a pipe to pass a body on: {}",
                   std::strerror(errno));
    return false;
  }
  pipeRead_ = FileDescriptor(ends[0]);
  pipeWrite_ = FileDescriptor(ends[1]);
  // F_SETPIPE_SZ returns the capacity really set, which may be rounded up. When it is refused, the
  // pipe keeps its size and that is asked for instead.
  const int capacity = ::fcntl(pipeWrite_.get(), F_SETPIPE_SZ, kPipeCapacity);
  pipeCapacity_ = static_cast<size_t>(capacity > 0 ? capacity : ::fcntl(pipeWrite_.get(), F_GETPIPE_SZ));
  return true;
}

// Works in two steps: splice from fd_ into the pipe, then from the pipe into the socket until the
// pipe is empty again. The refusals with NPT_ERROR_NOT_SUPPORTED come before any byte has been
// taken, so the caller can go on with ReadSome.
NPT_Result HttpClientConnection::SendTo(int socket, size_t size, size_t& sent) {
  sent = 0;
  if (tls_) return NPT_ERROR_NOT_SUPPORTED;
  if (size == 0) return NPT_SUCCESS;
  // Buffered bytes arrived before those still in the kernel. Only what send took is consumed, so a
  // failure leaves the buffer as it was.
  if (const std::string_view buffered = Buffered(); !buffered.empty()) {
    ssize_t written = 0;
    do {
      written = ::send(socket, buffered.data(), std::min(size, buffered.size()), MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    if (written <= 0) return NPT_ERROR_WRITE_FAILED;
    sent = static_cast<size_t>(written);
    Consume(sent);
    return NPT_SUCCESS;
  }
  if (!makePipe()) return NPT_ERROR_NOT_SUPPORTED;
  ssize_t taken = 0;
  for (;;) {
    // Never asks for more than the pipe can hold. The pipe is empty at this point, so EAGAIN means
    // that fd_ has no data, and POLLIN on it is the event to wait for.
    taken = ::splice(fd_, nullptr, pipeWrite_.get(), nullptr, std::min(size, pipeCapacity_),
                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (taken > 0) break;
    if (taken == 0) return NPT_ERROR_EOS;
    if (errno == EINTR) continue;
    // A kernel that cannot splice this socket: the caller reads instead.
    if (errno == EINVAL || errno == ENOSYS) return NPT_ERROR_NOT_SUPPORTED;
    if (errno != EAGAIN) return ErrnoToResult(errno);
    const NPT_Result waited = waitFor(POLLIN, ioTimeout_);
    if (waited != NPT_SUCCESS) return waited;
  }
  SpliceSignalGuard noSignal;
  while (sent < static_cast<size_t>(taken)) {
    const ssize_t moved =
        ::splice(pipeRead_.get(), nullptr, socket, nullptr, static_cast<size_t>(taken) - sent, SPLICE_F_MOVE);
    if (moved > 0) {
      sent += static_cast<size_t>(moved);
    } else if (moved < 0 && errno == EINTR) {
      continue;
    } else {
      // errno is passed on before the pipe ends are closed, as closing could change it.
      if (moved < 0) noSignal.failed(errno);
      // What the pipe still holds belongs to a body that cannot go on.
      pipeRead_.reset();
      pipeWrite_.reset();
      return NPT_ERROR_WRITE_FAILED;
    }
  }
  return NPT_SUCCESS;
}

NPT_Result HttpClientConnection::ReadSome(char* output, size_t size, size_t& got) {
  got = 0;
  if (size == 0) return NPT_SUCCESS;
  const std::string_view buffered = Buffered();
  // Gives what is buffered rather than wait for more: with 300 buffered and 1000 asked, got is 300
  // and the next call goes to the connection.
  if (!buffered.empty()) {
    got = std::min(size, buffered.size());
    std::copy_n(buffered.data(), got, output);
    Consume(got);
    return NPT_SUCCESS;
  }
  // Goes around the buffer, which keeps the order only because the buffer is empty here.
  return receive(output, size, got);
}
