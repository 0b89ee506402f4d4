/*
 * Serves HTTP/1.x, plain or over TLS, from one background thread, and can delay, stall or cut its
 * answers. For an accepted connection, acceptLoop spawns runSession, and serve then loops: it
 * reads a request, records it, lets choose run the matching handler and has answer write the
 * result that Compose encodes. The After value handed back decides whether the connection is
 * reused, closed in order or dropped. Calling threads share the routes, records and counters with
 * the server thread under mutex_, while open_ belongs to the server thread alone. stop() raises
 * its flags first, then posts closeAll to that thread and joins it; no listener can be added
 * afterwards.
 */
#include "support/HttpTestServer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <pthread.h>
#include <zlib.h>

#include "foundation/threads/AtScopeExit.h"
#include "support/TestCertificates.h"

// GCC 12 pairs Asio's coroutine-frame operator delete with the global operator
// new and reports a mismatch that does not exist.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// How often a held response checks its release.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// How long stop() lets connections end before it abandons them.
constexpr auto kStopGrace = std::chrono::seconds(5);
// Bounds the orderly end of a connection (TLS close_notify, waiting for the
// client's FIN); the response has been sent by then.
constexpr auto kCloseTimeout = std::chrono::seconds(1);

// The empty line ends this interim response; the final response follows on the same connection.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A chunk of size zero and an empty trailer section mark the end of a chunked body. Without them
// the client can't tell that the body is complete.
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// How a connection goes on after one exchange.
enum class After { kKeepOpen, kCloseGracefully, kCloseAbruptly };

// Whatever is not a plain tcp_stream counts as TLS, so a further stream type would be handshaken
// and shut down as TLS too.
template <typename Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

// Makes a failed operation store its error in ec instead of throwing out of the co_await. The
// result keeps a reference, so ec must live until the operation has finished.
auto Awaitable(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string ToString(beast::string_view text) { return std::string(text.data(), text.size()); }

// Folds ASCII letters only, whatever the locale. The four-iterator std::equal makes texts of
// different lengths unequal without reading past the shorter one.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Returns the first match, as a pointer into headers that is good only while the list is
// unchanged. A header with an empty value is still found, which matters to Compose.
const std::string* FindHeader(const HttpTestHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

std::string GzipCompress(std::string_view data) {
  // zlib counts input and output in 32-bit uInt fields. Half the range for the input leaves room
  // for the slightly larger output buffer as well.
  if (data.size() > UINT_MAX / 2) throw std::length_error("gzip body too large");
  z_stream stream{};
  // 15 window bits + 16 selects the gzip wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Frees zlib's state on the normal return and on the throw below alike.
  const AtScopeExit end([&stream] { deflateEnd(&stream); });
  // deflateBound gives the worst case, so a single deflate call with Z_FINISH has room for
  // everything, and any result but Z_STREAM_END is a real failure. The surplus is cut off at the
  // end.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

// Beast answers an unknown code with a text in angle brackets, which must not go into a status
// line. Status 299, for instance, becomes "Unknown".
std::string ReasonPhrase(int status) {
  const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason.starts_with('<') ? "Unknown" : ToString(reason);
}

// The bytes of a response: its head and its encoded body.
struct WireResponse {
  // Status line and headers, including the empty line that ends them.
  std::string head;
  // Already gzipped if requested, but not yet cut into chunks; answer does that as it sends.
  std::string body;
  bool sendBody = false;
  bool close = false;
};

// Turns a response into bytes to send. Headers set by the test come first and suppress the
// generated ones of the same name, so a test can announce, say, a Content-Length that differs from
// its body.
WireResponse Compose(const HttpTestRequest& request, const HttpTestResponse& response, bool keepAlive) {
  WireResponse wire;
  // Statuses 1xx, 204 and 304 never carry a body, so they get neither a generated length nor
  // chunked framing.
  const bool framed = response.status >= 200 && response.status != 204 && response.status != 304;
  // A HEAD response keeps the headers that describe the body but not the body itself: for five
  // bytes it says Content-Length: 5 and sends none.
  wire.sendBody = framed && request.method != "HEAD";
  wire.body = response.gzip ? GzipCompress(response.body) : response.body;

  const std::string* connection = FindHeader(response.headers, "Connection");
  // One reason is enough to close: the client's wish, closeAfter, or a Connection header whose
  // whole value is "close".
  wire.close = !keepAlive || response.closeAfter || (connection && EqualsIgnoringCase(*connection, "close"));

  std::string& head = wire.head;
  // The version is major times ten plus minor, so 10 is HTTP/1.0. Any other version is answered as
  // 1.1.
  head = request.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
  const auto add = [&head](std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
  };
  for (const auto& [name, value] : response.headers) add(name, value);
  if (response.gzip && !FindHeader(response.headers, "Content-Encoding")) add("Content-Encoding", "gzip");
  if (framed && response.chunked && !FindHeader(response.headers, "Transfer-Encoding")) {
    add("Transfer-Encoding", "chunked");
  }
  // Counts the encoded body in full even when answer will send just a part. With ten bytes and
  // partialBody 4, the client is promised 10 and gets 4, which is how it notices the cut.
  if (framed && !response.chunked && !FindHeader(response.headers, "Content-Length")) {
    add("Content-Length", std::to_string(wire.body.size()));
  }
  // HTTP/1.1 connections persist unless told otherwise, while a 1.0 client must be told that this
  // one stays open.
  if (!connection) {
    if (wire.close) {
      add("Connection", "close");
    } else if (request.version == 10) {
      add("Connection", "keep-alive");
    }
  }
  head += "\r\n";
  return wire;
}

// The size is in hexadecimal: 26 bytes go out as "1a", CRLF, the data, CRLF. Data must not be
// empty, since a chunk of size 0 would end the body; the loop in answer never passes an empty
// piece.
std::string ChunkOf(std::string_view data) {
  char size[32];
  const int length = std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
  std::string chunk(size, static_cast<size_t>(length));
  chunk.append(data).append("\r\n");
  return chunk;
}

// True for faults in what the client sent, which deserve an error response. A client that closed
// between requests (end_of_stream) or inside one (partial_message) gets none, nor do socket errors
// and timeouts, which belong to other categories.
bool IsHttpError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

// Without a '?', find returns npos and substr yields the whole target.
std::string HttpTestRequest::path() const { return target.substr(0, target.find('?')); }

std::string HttpTestRequest::query() const {
  const size_t mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

// Wrapping the query in '&' lets the first and last fields match like those in the middle. For
// "a=1&b=2" and name "b", the key "&b=" is found at 4 in "&a=1&b=2&", and the value runs from 7 to
// the '&' at 8: "2". The first of several equal names wins, "b=" gives an empty string, a bare "b"
// gives nullopt, and nothing is percent-decoded.
std::optional<std::string> HttpTestRequest::queryValue(std::string_view name) const {
  const std::string fields = "&" + query() + "&";
  const std::string key = "&" + std::string(name) + "=";
  const size_t at = fields.find(key);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + key.size();
  return fields.substr(start, fields.find('&', start) - start);
}

// Copies the first header of that name, in any letter case, so the result doesn't depend on the
// request's lifetime.
std::optional<std::string> HttpTestRequest::header(std::string_view name) const {
  const std::string* value = FindHeader(headers, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

HttpTestResponse HttpTestResponse::Text(int status, std::string body, std::string contentType) {
  HttpTestResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::move(contentType));
  response.body = std::move(body);
  return response;
}

HttpTestResponse HttpTestResponse::Redirect(std::string location, int status) {
  // The body copies location here, before the next statement moves it away.
  HttpTestResponse response = Text(status, "Redirecting to " + location + "\n");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

class HttpTestServer::Impl {
 public:
  explicit Impl(HttpTestServerOptions options)
      : options_(std::move(options)), certificates_(options_.certificates), work_(ioc_.get_executor()) {
    // stop() needs to wait for the thread with a time limit, which join() can't do, so the thread
    // reports the end of run() through this promise.
    std::promise<void> finished;
    finished_ = finished.get_future();
    // The thread starts before any listener exists; work_ keeps run() from returning for lack of
    // work.
    thread_ = std::thread([this, finished = std::move(finished)]() mutable {
      pthread_setname_np(pthread_self(), "TestHttpServer");
      ioc_.run();
      finished.set_value();
    });
    try {
      for (const HttpTestListener& listener : options_.listeners) addListener(listener);
    } catch (...) {
      // The destructor doesn't run for an object whose constructor throws, and destroying a thread
      // that is still joinable would terminate the process.
      stop();
      throw;
    }
  }

  ~Impl() { stop(); }

  // Runs on the caller's thread. The acceptor is set up synchronously and shared with the server
  // thread only once it listens, so clients can connect as soon as this returns.
  size_t addListener(const HttpTestListener& config) {
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(config.address, ec);
    if (ec) throw std::system_error(ec.value(), std::generic_category(), "address " + config.address);
    const tcp::endpoint endpoint(address, config.port);
    auto acceptor = std::make_unique<tcp::acceptor>(ioc_);
    const auto check = [&ec, &config](const char* step) {
      if (ec) {
        throw std::system_error(ec.value(), std::generic_category(),
                                std::string(step) + " " + config.address + ":" + std::to_string(config.port));
      }
    };
    acceptor->open(endpoint.protocol(), ec);
    check("open");
    // Tests that reuse a fixed port must not wait for the previous run's TIME_WAIT.
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    check("reuse_address");
    acceptor->bind(endpoint, ec);
    check("bind");
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    check("listen");
    // With a configured port of 0 the system picks a free one, so the real number must be read
    // back.
    const uint16_t port = acceptor->local_endpoint(ec).port();
    check("local_endpoint");

    std::lock_guard lock(mutex_);
    // stop() sets stopped_ under the same mutex before it posts closeAll. A listener that passes
    // this check is therefore in acceptors_ by the time closeAll walks it.
    if (stopped_) throw std::logic_error("HttpTestServer::addListener after stop()");
    if (config.tls && !ssl_) ssl_ = MakeSslContext(*certificatesLocked());
    const size_t index = listeners_.size();
    listeners_.push_back(Listener{config, port});
    acceptors_.push_back(std::move(acceptor));
    // The loop keeps a reference to the acceptor. It stays valid when acceptors_ grows, because
    // the vector holds pointers.
    asio::co_spawn(ioc_, acceptLoop(*acceptors_.back(), index, config.tls), asio::detached);
    return index;
  }

  // Gives the configuration with the port really bound in place of the one asked for. An unknown
  // index throws std::out_of_range.
  HttpTestListener listener(size_t index) const {
    std::lock_guard lock(mutex_);
    const Listener& listener = listeners_.at(index);
    HttpTestListener result = listener.config;
    result.port = listener.port;
    return result;
  }

  std::shared_ptr<const TestCertificates> certificates() {
    std::lock_guard lock(mutex_);
    return certificatesLocked();
  }

  // Adds without replacing. As choose searches from the newest route back, registering the same
  // method and path again overrides the earlier one.
  void route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.push_back(Route{std::move(method), std::move(path), std::move(handler)});
  }

  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<HttpTestRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  size_t requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  // The predicate runs with mutex_ held, so it must look only at its argument: calling requests()
  // or inFlight() from it would lock the mutex twice. It is tried again whenever a request arrives
  // or is finished, and once more at the timeout.
  bool waitUntil(const std::function<bool(const std::vector<HttpTestRequest>&)>& predicate,
                 std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(requests_); });
  }

  int inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
  }

  uint64_t connectionCount() const {
    std::lock_guard lock(mutex_);
    return connectionCount_;
  }

  // Only the first call does the work; a later one returns at once. It must not be called from a
  // handler, because it joins the thread that handlers run on.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    // Set before closeAll is posted, so coroutines woken by it see the flag and end instead of
    // starting another operation.
    stopping_ = true;
    // Streams, timers and open_ are used without a lock on the server thread, so they must be
    // closed there too.
    asio::post(ioc_, [this] { closeAll(); });
    // From here on run() returns once the last coroutine has ended.
    work_.reset();
    // A handler that never returns would keep the thread busy: abandon its
    // connection rather than hang the suite.
    if (finished_.wait_for(kStopGrace) != std::future_status::ready) ioc_.stop();
    thread_.join();
  }

 private:
  struct Route {
    // Empty matches every method.
    std::string method;
    // Compared with the target up to its '?', so it must not contain a query.
    std::string path;
    Handler handler;
  };
  struct Listener {
    HttpTestListener config;
    uint16_t port = 0;
  };
  // What stop() must reach to end a connection; lives in its session's frame.
  struct OpenConnection {
    beast::tcp_stream* stream;
    asio::steady_timer* timer;
  };

  // The setters used here without an error_code throw, so an unusable certificate or key makes
  // addListener fail.
  static std::unique_ptr<asio::ssl::context> MakeSslContext(const TestCertificates& certificates) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3);
    context->use_certificate_chain(asio::buffer(certificates.serverCertificatePem()));
    context->use_private_key(asio::buffer(certificates.serverKeyPem()), asio::ssl::context::pem);
    return context;
  }

  // REQUIRES: mutex_ held.
  std::shared_ptr<const TestCertificates> certificatesLocked() {
    // Made on first need if the options brought none, then kept, so listeners and callers share
    // the same certificates.
    if (!certificates_) certificates_ = std::make_shared<const TestCertificates>();
    return certificates_;
  }

  // Server thread.
  void closeAll() {
    // Cancelled operations complete later through the io_context, not inside these calls, so no
    // session erases itself from open_ during the loop.
    for (OpenConnection* connection : open_) {
      // Wakes a session waiting in pause; closing the stream below ends one that is reading or
      // writing.
      connection->timer->cancel();
      error_code ignored;
      connection->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      connection->stream->close();
    }
    std::lock_guard lock(mutex_);
    for (const auto& acceptor : acceptors_) {
      error_code ignored;
      // Completes the pending async_accept with operation_aborted, which ends that acceptLoop.
      acceptor->close(ignored);
    }
  }

  asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, size_t listener, bool tls) {
    asio::steady_timer backoff(ioc_);
    while (!stopping_) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(Awaitable(ec));
      if (stopping_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        backoff.expires_after(std::chrono::milliseconds(10));
        co_await backoff.async_wait(Awaitable(ec));
        continue;
      }
      // Responses go out in several small writes; without TCP_NODELAY each
      // keep-alive exchange waits for the client's delayed ACK (~40 ms).
      socket.set_option(tcp::no_delay(true), ec);
      uint64_t id;
      {
        std::lock_guard lock(mutex_);
        // Ids start at 1 and count accepted connections, including those whose TLS handshake fails
        // later.
        id = ++connectionCount_;
      }
      asio::co_spawn(ioc_, runSession(std::move(socket), listener, id, tls), asio::detached);
    }
  }

  // The timer and stream live in this frame, which outlasts runConnection because it awaits it;
  // open_ may thus point at them.
  asio::awaitable<void> runSession(tcp::socket socket, size_t listener, uint64_t id, bool tls) {
    asio::steady_timer timer(ioc_);
    if (tls) {
      beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *ssl_);
      co_await runConnection(stream, beast::get_lowest_layer(stream), timer, listener, id);
    } else {
      beast::tcp_stream stream(std::move(socket));
      co_await runConnection(stream, stream, timer, listener, id);
    }
  }

  // lowest is the TCP layer of stream, or stream itself without TLS. Deadlines are set there and
  // cover the TLS traffic above it.
  template <typename Stream>
  asio::awaitable<void> runConnection(Stream& stream, beast::tcp_stream& lowest, asio::steady_timer& timer,
                                      size_t listener, uint64_t id) {
    OpenConnection connection{&lowest, &timer};
    // In a std::list this iterator stays valid while other sessions come and go, so the session
    // can erase its own entry.
    const auto position = open_.insert(open_.end(), &connection);
    const AtScopeExit unregister([this, position] { open_.erase(position); });
    // A session that starts after closeAll has run would not be closed by it, so it must check for
    // itself.
    if (stopping_) co_return;
    if constexpr (kIsTls<Stream>) {
      error_code ec;
      lowest.expires_after(options_.ioTimeout);
      co_await stream.async_handshake(asio::ssl::stream_base::server, Awaitable(ec));
      if (ec) co_return;
    }
    const After after = co_await serve(stream, lowest, timer, listener, id);
    if (after == After::kCloseGracefully) co_await closeGracefully(stream, lowest);
  }

  template <typename Stream>
  asio::awaitable<After> serve(Stream& stream, beast::tcp_stream& lowest, asio::steady_timer& timer,
                               size_t listener, uint64_t id) {
    // Lives as long as the connection: a read may take in the start of the next request, which the
    // next round must find here.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // The parser takes 32 bits. Without the clamp an option of 2^32 would wrap to a limit of 0.
      parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(options_.headerLimit, UINT32_MAX)));
      parser.body_limit(options_.bodyLimit);
      error_code ec;
      lowest.expires_after(options_.ioTimeout);
      // The header is read on its own because a client that sent "Expect: 100-continue" may hold
      // its body back until it is told to go on.
      co_await http::async_read_header(stream, buffer, parser, Awaitable(ec));
      if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        const bool sent = co_await send(stream, lowest, kContinue);
        if (!sent) co_return After::kCloseAbruptly;
      }
      if (!ec && !parser.is_done()) {
        lowest.expires_after(options_.ioTimeout);
        co_await http::async_read(stream, buffer, parser, Awaitable(ec));
      }
      if (ec) {
        if (stopping_ || !IsHttpError(ec)) co_return After::kCloseAbruptly;
        // Too large a header gives 431, too large a body 413, and any other malformed request 400.
        // Such requests are not recorded in requests_.
        const int status = ec == http::error::header_limit ? 431 : ec == http::error::body_limit ? 413 : 400;
        HttpTestRequest unread;
        unread.version = 11;
        const WireResponse wire = Compose(unread, HttpTestResponse::Text(status, ec.message() + "\n"), false);
        const std::string bytes = wire.head + wire.body;
        co_await send(stream, lowest, bytes);
        co_return After::kCloseGracefully;
      }

      const auto& message = parser.get();
      HttpTestRequest request;
      request.method = ToString(message.method_string());
      request.target = ToString(message.target());
      request.version = static_cast<int>(message.version());
      for (const auto& field : message) {
        request.headers.emplace_back(ToString(field.name_string()), ToString(field.value()));
      }
      // Copied, since the parser and its message last only for this round of the loop.
      request.body = message.body();
      request.arrival = Clock::now();
      request.listener = listener;
      request.connection = id;
      const bool keepAlive = message.keep_alive();
      {
        std::lock_guard lock(mutex_);
        // Includes this request, so 1 means that no other was being answered when it arrived.
        request.inFlight = ++inFlight_;
        // Recorded before its handler runs, so a test can wait for the request and only then
        // release the held response.
        requests_.push_back(request);
      }
      changed_.notify_all();
      // Runs however this round ends, also when the frame of an abandoned session is destroyed.
      // The count drops before an orderly close begins.
      const AtScopeExit answered([this] {
        {
          std::lock_guard lock(mutex_);
          --inFlight_;
        }
        changed_.notify_all();
      });

      const HttpTestResponse response = choose(request);
      const After after = co_await answer(stream, lowest, timer, request, response, keepAlive);
      if (after != After::kKeepOpen) co_return after;
    }
  }

  // Runs the handler on the server thread, so while it blocks no other connection advances; a
  // response's release or delay can wait without that cost.
  HttpTestResponse choose(const HttpTestRequest& request) {
    Handler handler;
    {
      // Held just long enough to copy the handler. The handler then runs unlocked and may itself
      // call requests() or route().
      std::lock_guard lock(mutex_);
      const std::string path = request.path();
      const auto match = std::find_if(routes_.rbegin(), routes_.rend(), [&](const Route& route) {
        return (route.method.empty() || route.method == request.method) && route.path == path;
      });
      handler = match != routes_.rend() ? match->handler : handler_;
    }
    if (!handler) return HttpTestResponse::Text(404, "Not Found\n");
    // An exception becomes a 500 that carries its text, so the test sees the cause rather than a
    // dropped connection.
    try {
      return handler(request);
    } catch (const std::exception& e) {
      return HttpTestResponse::Text(500, std::string("handler failed: ") + e.what() + "\n");
    } catch (...) {
      return HttpTestResponse::Text(500, "handler failed\n");
    }
  }

  template <typename Stream>
  asio::awaitable<After> answer(Stream& stream, beast::tcp_stream& lowest, asio::steady_timer& timer,
                                const HttpTestRequest& request, const HttpTestResponse& response,
                                bool keepAlive) {
    using Mode = HttpTestResponse::Mode;
    if (response.release.valid()) {
      const auto deadline = Clock::now() + options_.stallLimit;
      // Polls with a zero wait and pauses in between, because blocking on the future would stop
      // the only server thread. Past stallLimit the connection is dropped unanswered.
      while (response.release.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (Clock::now() >= deadline) co_return After::kCloseAbruptly;
        const bool waited = co_await pause(timer, kPollInterval);
        if (!waited) co_return After::kCloseAbruptly;
      }
    }
    if (response.delay.count() > 0) {
      const bool waited = co_await pause(timer, response.delay);
      if (!waited) co_return After::kCloseAbruptly;
    }
    // Ends the connection before a single byte of the response is written.
    if (response.mode == Mode::kClose) co_return After::kCloseAbruptly;
    if (response.mode == Mode::kNoReply) {
      co_await stall(stream, lowest);
      co_return After::kCloseAbruptly;
    }

    const WireResponse wire = Compose(request, response, keepAlive);
    bool sent = co_await send(stream, lowest, wire.head);
    if (!sent) co_return After::kCloseAbruptly;
    const bool partial = response.mode == Mode::kStallBody || response.mode == Mode::kCloseMidBody;
    if (wire.sendBody) {
      std::string_view body = wire.body;
      // substr clamps the length, so a partialBody beyond the end sends the whole body.
      if (partial) body = body.substr(0, response.partialBody);
      // Without a pieceSize the body goes out in one piece. Ten bytes with pieceSize 4 go out as
      // 4, 4 and 2, with the interval before the second and third. The minimum of 1 keeps the step
      // from being zero.
      const size_t pieceSize = response.pieceSize > 0 ? response.pieceSize : std::max<size_t>(body.size(), 1);
      for (size_t offset = 0; offset < body.size(); offset += pieceSize) {
        if (offset > 0 && response.pieceInterval.count() > 0) {
          const bool waited = co_await pause(timer, response.pieceInterval);
          if (!waited) co_return After::kCloseAbruptly;
        }
        const std::string_view piece = body.substr(offset, pieceSize);
        const std::string bytes = response.chunked ? ChunkOf(piece) : std::string(piece);
        sent = co_await send(stream, lowest, bytes);
        if (!sent) co_return After::kCloseAbruptly;
      }
      // A partial chunked body gets no last chunk, as that would make it look complete.
      if (response.chunked && !partial) {
        sent = co_await send(stream, lowest, kLastChunk);
        if (!sent) co_return After::kCloseAbruptly;
      }
    }
    if (response.mode == Mode::kStallBody) co_await stall(stream, lowest);
    // Holds even if the whole body went out: a partial mode never leaves the connection reusable.
    if (partial) co_return After::kCloseAbruptly;
    co_return wire.close ? After::kCloseGracefully : After::kKeepOpen;
  }

  // True when all of data went out. REQUIRES: data outlives the call. (GCC 12
  // mishandles a std::string parameter copied into a coroutine frame, so
  // callers pass views of named strings.)
  template <typename Stream>
  asio::awaitable<bool> send(Stream& stream, beast::tcp_stream& lowest, std::string_view data) {
    error_code ec;
    // Renewed by every send, so ioTimeout bounds a single write rather than the whole response.
    lowest.expires_after(options_.ioTimeout);
    co_await asio::async_write(stream, asio::buffer(data), Awaitable(ec));
    co_return !ec && !stopping_;
  }

  // False when the server stops meanwhile.
  asio::awaitable<bool> pause(asio::steady_timer& timer, Clock::duration duration) {
    // closeAll can cancel only a wait that has already begun. It runs on this same thread, so it
    // can't slip in between this check and the wait below.
    if (stopping_) co_return false;
    timer.expires_after(duration);
    error_code ec;
    co_await timer.async_wait(Awaitable(ec));
    co_return !stopping_;
  }

  // Keeps the connection open, discarding what the client sends, until the
  // client closes it, the server stops or stallLimit passes.
  template <typename Stream>
  asio::awaitable<void> stall(Stream& stream, beast::tcp_stream& lowest) {
    // Set once, before the loop, so a client that keeps sending doesn't extend the time.
    lowest.expires_after(options_.stallLimit);
    char scratch[1024];
    while (!stopping_) {
      error_code ec;
      co_await stream.async_read_some(asio::buffer(scratch), Awaitable(ec));
      if (ec) break;
    }
  }

  // Errors are ignored, since the connection ends either way. Its waits take at most one
  // kCloseTimeout, or two with TLS.
  template <typename Stream>
  asio::awaitable<void> closeGracefully(Stream& stream, beast::tcp_stream& lowest) {
    error_code ec;
    if constexpr (kIsTls<Stream>) {
      lowest.expires_after(kCloseTimeout);
      co_await stream.async_shutdown(Awaitable(ec));
    }
    // Closes the sending direction only: the client sees the end of the response while its own
    // bytes can still be read.
    lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Reading until the client's FIN keeps a late byte from it turning our
    // close into a reset, which could discard the response before it is read.
    lowest.expires_after(kCloseTimeout);
    char scratch[1024];
    while (!stopping_) {
      error_code readError;
      co_await lowest.async_read_some(asio::buffer(scratch), Awaitable(readError));
      if (readError) break;
    }
  }

  // Const, so both threads read it without the lock.
  const HttpTestServerOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // requests_ or inFlight_ changed
  std::vector<Listener> listeners_;          // guarded by mutex_
  std::vector<Route> routes_;                // guarded by mutex_
  Handler handler_;                          // guarded by mutex_
  // Grows until the server is destroyed, so counts and waits cover its whole life.
  std::vector<HttpTestRequest> requests_;    // guarded by mutex_
  int inFlight_ = 0;                         // guarded by mutex_
  uint64_t connectionCount_ = 0;             // guarded by mutex_
  std::shared_ptr<const TestCertificates> certificates_;  // guarded by mutex_
  bool stopped_ = false;                     // guarded by mutex_
  // Atomic because coroutines test it without the lock; stopped_ serves the calling threads
  // instead.
  std::atomic<bool> stopping_{false};
  // Made under mutex_ before the first TLS accept loop is spawned, never replaced.
  std::unique_ptr<asio::ssl::context> ssl_;
  std::list<OpenConnection*> open_;  // server thread only
  // Declared after everything a session's frame refers to: destroying the
  // context destroys the frames of abandoned sessions.
  asio::io_context ioc_{1};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;  // guarded by mutex_
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::future<void> finished_;  // ready when the server thread's run() returned
  std::thread thread_;
};

HttpTestServer::HttpTestServer() : HttpTestServer(HttpTestServerOptions{}) {}

HttpTestServer::HttpTestServer(HttpTestServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is complete, as deleting it through unique_ptr requires.
HttpTestServer::~HttpTestServer() = default;

size_t HttpTestServer::addListener(const HttpTestListener& listener) { return impl_->addListener(listener); }

uint16_t HttpTestServer::port(size_t listener) const { return impl_->listener(listener).port; }

std::string HttpTestServer::baseUrl(size_t index) const {
  const HttpTestListener listener = impl_->listener(index);
  const bool ipv6 = listener.address.find(':') != std::string::npos;
  return std::string(listener.tls ? "https://" : "http://") + (ipv6 ? "[" : "") + listener.address +
         (ipv6 ? "]" : "") + ":" + std::to_string(listener.port);
}

// The path is appended as it stands, so it must begin with its own '/'.
std::string HttpTestServer::url(std::string_view path, size_t listener) const {
  return baseUrl(listener).append(path);
}

std::shared_ptr<const TestCertificates> HttpTestServer::certificates() { return impl_->certificates(); }

std::string HttpTestServer::caFile() { return impl_->certificates()->caFile(); }

// Wraps the fixed response in a handler that returns a copy for each request, so both kinds of
// route take the same way through choose.
void HttpTestServer::route(std::string method, std::string path, HttpTestResponse response) {
  impl_->route(std::move(method), std::move(path),
               [response = std::move(response)](const HttpTestRequest&) { return response; });
}

void HttpTestServer::route(std::string method, std::string path, Handler handler) {
  impl_->route(std::move(method), std::move(path), std::move(handler));
}

void HttpTestServer::setHandler(Handler handler) { impl_->setHandler(std::move(handler)); }

std::vector<HttpTestRequest> HttpTestServer::requests() const { return impl_->requests(); }

size_t HttpTestServer::requestCount() const { return impl_->requestCount(); }

bool HttpTestServer::waitUntil(const std::function<bool(const std::vector<HttpTestRequest>&)>& predicate,
                               std::chrono::milliseconds timeout) const {
  return impl_->waitUntil(predicate, timeout);
}

// Counts from the server's start, not from this call: after three requests, waiting for 3 succeeds
// at once.
bool HttpTestServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  return waitUntil([count](const std::vector<HttpTestRequest>& requests) { return requests.size() >= count; },
                   timeout);
}

int HttpTestServer::inFlight() const { return impl_->inFlight(); }

uint64_t HttpTestServer::connectionCount() const { return impl_->connectionCount(); }

void HttpTestServer::stop() { impl_->stop(); }
