// A scriptable in-process HTTP/1.1 server for tests, on loopback listeners
// (plain or TLS). Each request is answered from a route (method and path) or a
// handler, with a scripted response that can be chunked, gzip-encoded, delayed,
// held until released, stalled, or cut short by closing the connection. Every
// request is recorded for the test to inspect and wait for.
//
// Threading: one server thread does all socket work and calls the handlers, one
// request at a time, outside the server's lock; handlers therefore must not
// block (use delay, release or Mode::kNoReply instead). All public methods may
// be called from any thread. Every wait is bounded: reads and writes by
// ioTimeout, stalls and holds by stallLimit, the destructor by a few seconds
// even with stalled connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TestCertificates;

// Header lines in order, names with their letter case as sent.
using HttpTestHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct HttpTestRequest {
  std::string method{};
  std::string target{};  // request target as sent: path and query
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  HttpTestHeaders headers{};
  std::string body{};  // with any chunked transfer coding removed
  std::chrono::steady_clock::time_point arrival{};  // when the whole request had been read
  int inFlight = 0;         // requests being answered at arrival, this one included
  std::size_t listener = 0;  // index of the listener it came in on
  std::uint64_t connection = 0;  // the server's connections count from 1; equal numbers = one connection

  // The target up to the first '?', and the text after it ("" without one).
  std::string path() const;
  std::string query() const;
  // The value of the first query field `name`, as sent (not decoded); none
  // when the query has no such field.
  std::optional<std::string> queryValue(std::string_view name) const;
  // The first value of the header, the name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// What to answer to one request.
struct HttpTestResponse {
  enum class Mode {
    kRespond,       // send the whole response
    kNoReply,       // never answer; the connection stays open until the client
                    // closes it, the server stops or stallLimit has passed
    kStallBody,     // send the header and the first partialBody bytes of the
                    // (encoded) body, then stall like kNoReply
    kClose,         // close the connection without sending anything
    kCloseMidBody,  // send the header and partialBody bytes, then close
  };

  int status = 200;
  // Sent in this order as given. Content-Length, Transfer-Encoding,
  // Content-Encoding and Connection are added as needed unless present here
  // (so a test can send a wrong Content-Length on purpose).
  HttpTestHeaders headers{};
  std::string body{};  // before encoding; never sent for HEAD, 1xx, 204 and 304
  bool chunked = false;  // chunked transfer coding; every piece is one chunk
  bool gzip = false;     // gzip the body and add "Content-Encoding: gzip"
  Mode mode = Mode::kRespond;
  std::size_t partialBody = 0;  // for kStallBody and kCloseMidBody
  std::chrono::milliseconds delay{0};  // before anything is sent or closed
  // When valid, nothing is sent until it is ready (then delay applies); a hold
  // longer than stallLimit, or the server stopping, closes the connection.
  std::shared_future<void> release{};
  // The body goes out in writes of pieceSize bytes (0: one write) with
  // pieceInterval between them: a slow but moving transfer.
  std::size_t pieceSize = 0;
  std::chrono::milliseconds pieceInterval{0};
  bool closeAfter = false;  // send "Connection: close" and close after the response

  // status with a body and its Content-Type.
  static HttpTestResponse Text(int status, std::string body, std::string contentType = "text/plain");
  // status with "Location: location" and a short body.
  static HttpTestResponse Redirect(std::string location, int status = 302);
};

struct HttpTestListener {
  std::string address = "127.0.0.1";  // IPv4 or IPv6 literal
  std::uint16_t port = 0;             // 0: an ephemeral port
  bool tls = false;
};

struct HttpTestServerOptions {
  std::vector<HttpTestListener> listeners = {HttpTestListener{}};
  // Used by TLS listeners; made on first need when empty.
  std::shared_ptr<const TestCertificates> certificates{};
  std::size_t headerLimit = 1 << 20;  // request line and headers; more gets 431
  std::size_t bodyLimit = 64 << 20;   // request body; more gets 413
  std::chrono::milliseconds ioTimeout{30000};   // each read, write and TLS handshake
  std::chrono::milliseconds stallLimit{60000};  // kNoReply, kStallBody and holds
};

class HttpTestServer {
 public:
  using Handler = std::function<HttpTestResponse(const HttpTestRequest&)>;

  // One plain listener on 127.0.0.1 with an ephemeral port.
  HttpTestServer();
  // Starts listening on every listener of options at once. Throws
  // std::system_error when an address cannot be bound, std::runtime_error when
  // the certificates cannot be made.
  explicit HttpTestServer(HttpTestServerOptions options);
  // stop().
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Opens one more listener and returns its index. Throws as the constructor
  // does, and std::logic_error after stop().
  std::size_t addListener(const HttpTestListener& listener);

  // REQUIRES for these: index < number of listeners.
  std::uint16_t port(std::size_t listener = 0) const;
  // "http://127.0.0.1:<port>" ("https" for TLS, IPv6 in brackets), no '/' at the end.
  std::string baseUrl(std::size_t listener = 0) const;
  // baseUrl(listener) + path.
  std::string url(std::string_view path, std::size_t listener = 0) const;

  // The certificates the TLS listeners use (made now when none exist yet), and
  // the path of their CA file for the client.
  std::shared_ptr<const TestCertificates> certificates();
  std::string caFile();

  // Answers requests whose method equals method (an empty method matches any)
  // and whose path equals path. The latest matching route wins.
  void route(std::string method, std::string path, HttpTestResponse response);
  void route(std::string method, std::string path, Handler handler);
  // Answers requests that no route matches (by default: 404). A handler that
  // throws gets its request a 500 with the exception's message.
  void setHandler(Handler handler);

  // Copies of the requests received so far, in arrival order.
  std::vector<HttpTestRequest> requests() const;
  std::size_t requestCount() const;
  // Waits until predicate(requests) holds or timeout passes; true when it held.
  // predicate runs under the server's lock: it must not call the server.
  bool waitUntil(const std::function<bool(const std::vector<HttpTestRequest>&)>& predicate,
                 std::chrono::milliseconds timeout) const;
  // waitUntil at least count requests arrived.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Requests read and not yet fully answered (or given up).
  int inFlight() const;
  // Connections accepted so far.
  std::uint64_t connectionCount() const;

  // Closes the listeners and every connection and joins the server thread.
  // Idempotent; recorded requests stay readable. REQUIRES: not called from a
  // handler (the server thread cannot join itself).
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
