// One client connection: a socket with bounded waits for looking up the
// host, connecting, sending and receiving, optionally TLS over it, and a
// small read-ahead buffer. Received bytes can also be passed on to another
// socket through a pipe of its own (splice), never entering this process's
// memory. Closed when destroyed.
//
// TLS follows the program's HTTP client's checks: the peer's certificate
// must chain to the CA bundle (the program's "cacert.pem" unless another is
// given) and name the host (a DNS name, or an IP address for an address
// literal); the key log of the program's client (TlsKeyLog.h) applies.
//
// Every wait also ends, with NPT_ERROR_CANCELLED, when the cancel signal of
// the thread that connected (CancelSignal.h) is raised: a handler of a
// stopping server gives up its upstream at once. While a deadline is set,
// no wait goes past it (NPT_ERROR_TIMEOUT).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/FileDescriptor.h"
#include "kit/NptTypes.h"

class CancelSignal;

struct HttpClientTlsOptions {
  std::string caFile;  // empty: the program's CA bundle
};

class HttpClientConnection {
 public:
  using Clock = std::chrono::steady_clock;

  HttpClientConnection();
  ~HttpClientConnection();
  HttpClientConnection(const HttpClientConnection&) = delete;
  HttpClientConnection& operator=(const HttpClientConnection&) = delete;

  // Bounds every later wait, the lookup and connecting included (nullopt:
  // none beyond each wait's own timeout).
  void SetDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

  // Resolves `host` and connects to the first address that answers within
  // `connectTimeout`, then, with `tls`, makes the TLS handshake and checks
  // the certificate. `ioTimeout` bounds every later wait for progress.
  // NPT_ERROR_HOST_UNKNOWN, NPT_ERROR_CONNECTION_REFUSED, NPT_ERROR_TIMEOUT,
  // NPT_ERROR_CANCELLED, NPT_ERROR_TLS_FAILED (handshake or certificate).
  NPT_Result Connect(const std::string& host, uint16_t port, std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds ioTimeout, const HttpClientTlsOptions* tls = nullptr);

  NPT_Result WriteAll(std::string_view data);
  // Reads what is available into the read-ahead buffer (waiting for at least
  // one byte). NPT_ERROR_EOS when the peer closed the connection.
  NPT_Result Fill();

  // The read-ahead buffer: bytes received and not yet taken.
  std::string_view Buffered() const { return std::string_view(buffer_).substr(start_); }
  void Consume(size_t count);
  // Takes up to `size` bytes: buffered ones first, else straight from the
  // connection (one wait at most). NPT_ERROR_EOS when the peer closed.
  NPT_Result ReadSome(char* output, size_t size, size_t& got);
  // Takes up to `size` bytes as ReadSome does and sends them to the
  // connected blocking socket `socket`: buffered ones with a send, the rest
  // moved in the kernel (one wait for them at most). `sent`: the bytes
  // `socket` took. NPT_ERROR_NOT_SUPPORTED, nothing taken, over TLS, without
  // a pipe (no descriptors left) or when the kernel cannot splice the
  // connection; NPT_ERROR_WRITE_FAILED when `socket` fails or its send
  // timeout passes, after which bytes taken and not sent are lost; reading
  // failures as ReadSome.
  NPT_Result SendTo(int socket, size_t size, size_t& sent);

 private:
  struct Tls;

  NPT_Result waitFor(short events, std::chrono::milliseconds timeout);
  NPT_Result resolve(const std::string& host, uint16_t port, std::chrono::milliseconds timeout, void*& found);
  NPT_Result startTls(const std::string& host, const HttpClientTlsOptions& options);
  // One receive or send of at most `size` bytes, waiting as needed: the
  // count moved (> 0), or an error (NPT_ERROR_EOS for an orderly end).
  NPT_Result receive(char* output, size_t size, size_t& got);
  NPT_Result sendSome(const char* data, size_t size, size_t& sent);
  // The pipe of SendTo, made at its first use; false when it cannot be.
  bool makePipe();

  int fd_ = -1;
  std::chrono::milliseconds ioTimeout_{60000};
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<CancelSignal> cancel_;
  std::unique_ptr<Tls> tls_;
  std::string buffer_;
  size_t start_ = 0;
  // SendTo's pipe: empty between calls.
  FileDescriptor pipeRead_;
  FileDescriptor pipeWrite_;
  size_t pipeCapacity_ = 0;
};
