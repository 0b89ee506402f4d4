// The layer's blocking HTTP/1.x client: one request per connection, used to
// forward media from main servers and to fetch device descriptions.
//
// SendRequest returns as soon as the status line and headers are in; the body
// stays on the connection and is the response entity's input stream (chunked
// coding removed, Content-Length honoured). The connection closes when that
// stream is released. The client sets Host and Connection itself (dropping
// the request's own Host and hop-by-hop headers), never follows redirects
// and ignores proxy settings of the environment. https URLs are fetched over
// TLS with the program's certificate checks (kit/HttpClientConnection.h).
//
// A request whose target, method or header lines would not stay lines of
// their own (CR, LF, NUL, bytes outside a URI) is refused before anything is
// sent. The response head has an overall deadline, the name lookup,
// connecting and the TLS handshake included, so an upstream that trickles
// its head cannot hold the caller. Every wait observes the calling thread's
// cancel signal (CancelSignal.h).
//
// Threading: a client holds no state between requests; one client may be
// used from several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kit/HttpClientConnection.h"

#include "kit/NPT_HttpMessage.h"
#include "kit/NptTypes.h"

class NPT_HttpClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};
  // The longest wait for any byte while sending or receiving.
  static constexpr std::chrono::milliseconds kDefaultIoTimeout{60000};
  // From the start of SendRequest to the end of the response head.
  static constexpr std::chrono::milliseconds kDefaultHeadTimeout{60000};
  static constexpr size_t kMaxResponseHead = 64 * 1024;

  NPT_HttpClient() = default;

  void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds io) {
    connectTimeout_ = connect;
    ioTimeout_ = io;
  }
  void SetHeadTimeout(std::chrono::milliseconds head) { headTimeout_ = head; }
  // The CA bundle for https (empty: the program's). Test seam.
  void SetCaFile(std::string caFile) { tls_.caFile = std::move(caFile); }

  // Sends `request` (its URL must be an absolute http or https URL) and
  // reads the response head. On success `response` holds the response, whose
  // entity (always present) streams the body; NPT_ERROR_INVALID_URL,
  // NPT_ERROR_HTTP_INVALID_REQUEST, NPT_ERROR_HOST_UNKNOWN,
  // NPT_ERROR_CONNECTION_REFUSED, NPT_ERROR_TIMEOUT, NPT_ERROR_TLS_FAILED,
  // NPT_ERROR_CANCELLED, NPT_ERROR_HTTP_INVALID_RESPONSE or another transport
  // code otherwise.
  // A request entity is sent with its length (read to its end when unknown).
  NPT_Result SendRequest(NPT_HttpRequest& request, std::unique_ptr<NPT_HttpResponse>& response);

 private:
  std::chrono::milliseconds connectTimeout_ = kDefaultConnectTimeout;
  std::chrono::milliseconds ioTimeout_ = kDefaultIoTimeout;
  std::chrono::milliseconds headTimeout_ = kDefaultHeadTimeout;
  HttpClientTlsOptions tls_;
};
