// One client connection: a socket with bounded waits for connecting, sending
// and receiving, and a small read-ahead buffer. Closed when destroyed.
//
// Every wait also ends, with NPT_ERROR_CANCELLED, when the cancel signal of
// the thread that connected (CancelSignal.h) is raised: a handler of a
// stopping server gives up its upstream at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kit/NptTypes.h"

class CancelSignal;

class HttpClientConnection {
 public:
  HttpClientConnection() = default;
  ~HttpClientConnection();
  HttpClientConnection(const HttpClientConnection&) = delete;
  HttpClientConnection& operator=(const HttpClientConnection&) = delete;

  // Resolves `host` and connects to the first address that answers within
  // `connectTimeout`. `ioTimeout` bounds every later wait for progress.
  NPT_Result Connect(const std::string& host, uint16_t port, std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds ioTimeout);

  NPT_Result WriteAll(std::string_view data);
  // Reads what is available into the read-ahead buffer (waiting for at least
  // one byte). NPT_ERROR_EOS when the peer closed the connection.
  NPT_Result Fill();

  // The read-ahead buffer: bytes received and not yet taken.
  std::string_view Buffered() const { return std::string_view(buffer_).substr(start_); }
  void Consume(size_t count);
  // Takes up to `size` bytes: buffered ones first, else straight from the
  // socket (one wait at most). NPT_ERROR_EOS when the peer closed.
  NPT_Result ReadSome(char* output, size_t size, size_t& got);

 private:
  NPT_Result waitFor(short events, std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::chrono::milliseconds ioTimeout_{60000};
  std::shared_ptr<CancelSignal> cancel_;
  std::string buffer_;
  size_t start_ = 0;
};
