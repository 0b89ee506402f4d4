/*
 * Answers HTTP requests with coroutines that share one io_context, run by the thread that calls
 * run(). An accept loop per address starts a serve coroutine per connection, which reads requests
 * one after another; answer() asks the router for a reply and passes it to the send function for
 * its type. Streams and pictures come from an ffmpeg child whose pipe is read here, and a
 * Conversion object ties the child, the pipe and the connection together. Since the handlers run
 * on one thread, the shared state has no locks. Shutdown therefore has to run on that thread too,
 * which stop() arranges by posting it.
 */
#include "sample_main_server/HttpServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <system_error>
#include <variant>

#include "sample_main_server/ApiRouter.h"
#include "sample_main_server/ByteRange.h"
#include "sample_main_server/ChildProcess.h"
#include "sample_main_server/TranscodeSessions.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kServerName = "TarnSampleMainServer/1.0";
// The parser enforces this limit and the next; serve turns a breach into status 431 for the header
// and 413 for the body.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
// Covers the wait for a request as well as reading it, so a kept-alive connection that stays
// silent this long is closed.
constexpr std::chrono::seconds kReadTimeout{30};
// Set anew before each piece of a file, so it limits how long one write may stall and not how long
// a whole download takes.
constexpr std::chrono::seconds kStalledWriteTimeout{120};
constexpr std::chrono::seconds kPictureTimeout{30};
// A converted picture is collected in memory before it is sent, and this bounds how much one
// request can hold.
constexpr std::size_t kPictureLimit = 32 * 1024 * 1024;
constexpr std::size_t kChunkSize = 64 * 1024;

using Request = http::request<http::string_body>;
const auto kAwaitable = asio::use_awaitable;

std::optional<std::string> HeaderValue(const Request& request, std::string_view name) {
  // A missing header gives none while a present but empty one gives an empty string, so callers
  // can tell them apart. Names match without regard to case.
  const auto found = request.find(beast::string_view(name.data(), name.size()));
  if (found == request.end()) return std::nullopt;
  return std::string(found->value());
}

std::string PathOf(const Request& request) {
  const beast::string_view target = request.target();
  // Cuts the target at the first "?": "/library?x=1" gives "/library". The log lines use this,
  // which keeps query values out of the log.
  const std::size_t mark = target.find('?');
  return std::string(target.substr(0, mark == beast::string_view::npos ? target.size() : mark));
}

DocumentReply InternalError() {
  return DocumentReply{500, "<Response code=\"500\" status=\"Internal Server Error\"/>"};
}

DocumentReply NotFound() { return DocumentReply{404, "<Response code=\"404\" status=\"Not Found\"/>"}; }

// GCC 12 mishandles temporaries with destructors inside co_await
// expressions; the coroutines here pass named objects only.

// Headers every answer carries.
http::response_header<> MakeHeader(http::status status, const Request& request, const std::string& contentType) {
  http::response_header<> header;
  header.result(status);
  // The answer takes the HTTP version of the request, which later decides what keep_alive means
  // and whether a stream can be chunked.
  header.version(request.version());
  header.set(http::field::server, kServerName);
  if (!contentType.empty()) header.set(http::field::content_type, contentType);
  return header;
}

// The child that makes a conversion's output, with the pipe it writes to.
// Shared between the coroutine that sends the output and whatever stops it
// (a stop request, the idle check, a deadline, the server stopping).
class Conversion : public TranscodeSession {
 public:
  // `pipe_` reads from `child_`, so `child_` must stay declared before it: members are initialized
  // in declaration order. release() hands the descriptor over, leaving the stream descriptor as
  // its one owner; otherwise it would be closed twice.
  Conversion(asio::io_context& ioc, std::unique_ptr<ChildProcess> child)
      : child_(std::move(child)), pipe_(ioc, child_->output().release()), lastProgress_(Clock::now()) {}

  asio::posix::stream_descriptor& pipe() { return pipe_; }
  ChildProcess& child() { return *child_; }
  // The stream belongs to the frame of serve and is not owned here. It has to be cleared before
  // that frame ends, or stop() would reach a dead object.
  void setStream(beast::tcp_stream* stream) { stream_ = stream; }
  void progressed() { lastProgress_ = Clock::now(); }
  bool stopped() const { return stopped_; }

  // Works once; later calls return at the top. Closing the pipe ends a pending read with an error,
  // and closing the socket ends a write held up by a client that reads nothing, so the sending
  // coroutine wakes in either case. The child is only killed here; finish() collects it.
  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    child_->signal(SIGKILL);
    error_code ignored;
    pipe_.close(ignored);
    if (stream_ != nullptr) stream_->socket().close(ignored);
  }
  bool running() const override { return !stopped_ && !finished_; }
  Clock::time_point lastProgress() const override { return lastProgress_; }

  // The response is over: the child is ended and collected; nothing refers
  // to the connection any more.
  void finish() {
    finished_ = true;
    stream_ = nullptr;
    error_code ignored;
    pipe_.close(ignored);
    // After Reap the child has already ended and nothing is left to do. Otherwise it is killed
    // first, so that the blocking wait() is short.
    if (!child_->poll()) {
      child_->signal(SIGKILL);
      child_->wait();
    }
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  asio::posix::stream_descriptor pipe_;
  beast::tcp_stream* stream_ = nullptr;
  Clock::time_point lastProgress_;
  // Set when something cut the conversion short, while `finished_` says the response is over.
  // Either one makes running() false.
  bool stopped_ = false;
  bool finished_ = false;
};

// Waits (without blocking the thread) up to `limit` for the child to end by
// itself; ends it otherwise. Its waitpid status.
asio::awaitable<int> Reap(ChildProcess& child, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (const auto status = child.poll()) co_return *status;
    // Looks at the child every 10 ms. The timer suspends this coroutine alone, so other
    // connections go on; a blocking wait() would hold up all of them.
    timer.expires_after(std::chrono::milliseconds(10));
    error_code ignored;
    co_await timer.async_wait(asio::redirect_error(kAwaitable, ignored));
  }
  // A child killed here reports a signal in its status, so ExitedCleanly is false for it.
  child.signal(SIGKILL);
  co_return child.wait();
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpServerOptions options, ApiRouter& router, TranscodeSessions& sessions)
      : options(std::move(options)), router(router), sessions(sessions), signals(ioc), idleTimer(ioc) {}

  asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor);
  asio::awaitable<void> serve(tcp::socket socket);
  // Answers one request; whether the connection may carry another.
  asio::awaitable<bool> answer(beast::tcp_stream& stream, const Request& request);
  asio::awaitable<bool> sendDocument(beast::tcp_stream& stream, const Request& request, const DocumentReply& reply);
  asio::awaitable<bool> sendFile(beast::tcp_stream& stream, const Request& request, const FileReply& reply);
  asio::awaitable<bool> sendStream(beast::tcp_stream& stream, const Request& request, const StreamReply& reply);
  asio::awaitable<bool> sendPicture(beast::tcp_stream& stream, const Request& request, const PictureReply& reply);
  // ffmpeg started with `arguments`, its output on a pipe; none (after a log line) when it cannot start.
  std::shared_ptr<Conversion> startConversion(const std::vector<std::string>& arguments, const char* what);
  void watchIdleSessions();
  void shutdown();
  void logRequest(const Request& request, int status);

  // Declared first: destroyed last, after everything that uses it.
  asio::io_context ioc{1};
  const HttpServerOptions options;
  ApiRouter& router;
  TranscodeSessions& sessions;
  // The accept loops hold references to these elements, so the vector must not grow or shrink once
  // run() has started them.
  std::vector<tcp::acceptor> acceptors;
  asio::signal_set signals;
  asio::steady_timer idleTimer;
  std::shared_ptr<std::size_t> connections = std::make_shared<std::size_t>(0);
  // 0 unless a signal ended the server; run() returns it.
  int stopSignal = 0;
  // Set once by shutdown() and never cleared. The loops and the idle timer test it to end.
  bool stopping = false;
};

asio::awaitable<void> HttpServer::Impl::acceptLoop(tcp::acceptor& acceptor) {
  while (acceptor.is_open()) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(kAwaitable, ec));
    if (ec) {
      // Closing the acceptor in shutdown() ends the pending accept with operation_aborted, which
      // ends this loop.
      if (ec == asio::error::operation_aborted || stopping) co_return;
      // Out of descriptors or a connection reset before it was taken: try the next.
      asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
      // Without the pause an error that lasts, such as having no free descriptors, would make the
      // loop spin.
      co_await pause.async_wait(asio::redirect_error(kAwaitable, ec));
      continue;
    }
    // Over the limit the connection is closed without an answer. The count is raised at the start
    // of serve and lowered when its frame is destroyed.
    if (*connections >= options.maxConnections) {
      socket.close(ec);
      continue;
    }
    asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpServer::Impl::serve(tcp::socket socket) {
  // The count is shared with the frame: a frame dropped when the io_context
  // goes away must not reach back into the server.
  struct Release {
    std::shared_ptr<std::size_t> count;
    // Runs however the frame ends: normal return, exception or being dropped. Nothing suspends
    // between creating `release` and raising the count, so the two stay balanced.
    ~Release() { --*count; }
  } release{connections};
  ++*connections;

  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because a read may take in the start of the next request; those bytes
  // must be there for the next parser.
  beast::flat_buffer buffer;
  while (!stopping) {
    // A parser handles one message, so each request needs a new one with its limits set again.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kReadTimeout);
    error_code ec;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(kAwaitable, ec));
    if (ec) {
      // Answer a request that cannot be read; a closed or silent connection just ends.
      const bool parseError = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                              ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (parseError) {
        http::status refusal = http::status::bad_request;
        if (ec == http::error::header_limit) refusal = http::status::request_header_fields_too_large;
        if (ec == http::error::body_limit) refusal = http::status::payload_too_large;
        // The request could not be read, so there is no version to copy and 1.1 is used. The
        // connection ends afterwards, since it is unclear where the next request would start.
        http::response<http::empty_body> response{refusal, 11};
        response.set(http::field::server, kServerName);
        response.keep_alive(false);
        response.content_length(0);
        stream.expires_after(kReadTimeout);
        co_await http::async_write(stream, response, asio::redirect_error(kAwaitable, ec));
      }
      break;
    }
    // Named and kept in this frame because answer() and the functions below it hold references to
    // it while they are suspended.
    const Request request = parser.release();
    bool keepAlive = false;
    try {
      keepAlive = co_await answer(stream, request);
    } catch (const std::exception& error) {
      if (options.log != nullptr) *options.log << "error answering " << PathOf(request) << ": " << error.what() << "\n";
      // Part of a response may already have been sent when the exception arrives, so no error page
      // is attempted; the connection is closed.
      keepAlive = false;
    }
    if (!keepAlive) break;
  }
  error_code ignored;
  // Ends the sending side first, which tells the client that nothing more will follow, and then
  // closes the socket.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

asio::awaitable<bool> HttpServer::Impl::answer(beast::tcp_stream& stream, const Request& request) {
  // An optional delay before routing. It waits on a timer, so other connections are answered
  // meanwhile.
  if (options.answerDelay.count() > 0) {
    asio::steady_timer delay(co_await asio::this_coro::executor, options.answerDelay);
    error_code ignored;
    co_await delay.async_wait(asio::redirect_error(kAwaitable, ignored));
  }
  ApiRequest api;
  api.method = std::string(request.method_string());
  api.target = std::string(request.target());
  api.token = HeaderValue(request, "X-Tarn-Token");
  api.containerStart = HeaderValue(request, "X-Tarn-Container-Start");
  api.containerSize = HeaderValue(request, "X-Tarn-Container-Size");
  api.clientIdentifier = HeaderValue(request, "X-Tarn-Client-Identifier");
  // The routing is an ordinary call that occupies the thread until it returns. `reply` stays in
  // this frame because the send functions refer to it across their suspensions.
  const ApiReply reply = router.route(api, Clock::now());

  if (const auto* document = std::get_if<DocumentReply>(&reply)) {
    co_return co_await sendDocument(stream, request, *document);
  }
  if (const auto* file = std::get_if<FileReply>(&reply)) co_return co_await sendFile(stream, request, *file);
  if (const auto* output = std::get_if<StreamReply>(&reply)) co_return co_await sendStream(stream, request, *output);
  // The last remaining type. A new reply type without a branch above would make std::get throw,
  // and serve would then close the connection.
  co_return co_await sendPicture(stream, request, std::get<PictureReply>(reply));
}

void HttpServer::Impl::logRequest(const Request& request, int status) {
  if (options.log == nullptr || !options.logRequests) return;
  *options.log << request.method_string() << " " << PathOf(request) << " " << status << "\n" << std::flush;
}

asio::awaitable<bool> HttpServer::Impl::sendDocument(beast::tcp_stream& stream, const Request& request,
                                                     const DocumentReply& reply) {
  // Logged before the write, so the line shows the status chosen even when the client disconnects.
  logRequest(request, reply.status);
  http::response_header<> header = MakeHeader(static_cast<http::status>(reply.status), request, reply.contentType);
  // HTTP requires a 405 answer to name the methods that are allowed.
  if (reply.status == 405) header.set(http::field::allow, "GET, HEAD");
  error_code ec;
  stream.expires_after(kStalledWriteTimeout);
  // HEAD gets the headers of the GET answer, with the length of the body that is left out.
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> response{std::move(header)};
    response.content_length(reply.body.size());
    response.keep_alive(request.keep_alive());
    co_await http::async_write(stream, response, asio::redirect_error(kAwaitable, ec));
    co_return !ec && response.keep_alive();
  }
  http::response<http::string_body> response{std::move(header), reply.body};
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  co_await http::async_write(stream, response, asio::redirect_error(kAwaitable, ec));
  // Another request may follow only if the write succeeded and both the request and its HTTP
  // version allow it.
  co_return !ec && response.keep_alive();
}

asio::awaitable<bool> HttpServer::Impl::sendFile(beast::tcp_stream& stream, const Request& request,
                                                 const FileReply& reply) {
  // The descriptor closes on all ways out, a dropped coroutine included. O_CLOEXEC keeps it from
  // being inherited by an ffmpeg started while the file is being sent.
  UniqueFd file(::open(reply.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat facts {};
  // The checks use the open descriptor and not the path, so they hold for the same file that is
  // read below. Anything but a regular file, such as a directory, is answered with 404.
  if (!file.valid() || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    const DocumentReply missing = NotFound();
    co_return co_await sendDocument(stream, request, missing);
  }
  const auto size = static_cast<std::uint64_t>(facts.st_size);
  // Needs its own variable because the view passed to ResolveByteRange points into this string.
  const auto rangeHeader = HeaderValue(request, "Range");
  const ByteRangeAnswer range =
      ResolveByteRange(rangeHeader ? std::optional<std::string_view>(*rangeHeader) : std::nullopt, size);
  if (range.kind == ByteRangeAnswer::Kind::kUnsatisfiable) {
    logRequest(request, 416);
    http::response<http::empty_body> response{MakeHeader(http::status::range_not_satisfiable, request, "")};
    response.set(http::field::content_range, "bytes */" + std::to_string(size));
    response.content_length(0);
    response.keep_alive(request.keep_alive());
    error_code ec;
    stream.expires_after(kStalledWriteTimeout);
    co_await http::async_write(stream, response, asio::redirect_error(kAwaitable, ec));
    co_return !ec && response.keep_alive();
  }
  const bool partial = range.kind == ByteRangeAnswer::Kind::kPartial;
  // An empty file has no first and last byte, so its length is set directly. Otherwise first 100,
  // last 199 and size 1000 are announced as "bytes 100-199/1000".
  const std::uint64_t length = size == 0 ? 0 : range.length();
  logRequest(request, partial ? 206 : 200);
  http::response_header<> header =
      MakeHeader(partial ? http::status::partial_content : http::status::ok, request, reply.contentType);
  header.set(http::field::accept_ranges, "bytes");
  if (partial) {
    header.set(http::field::content_range,
               "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size));
  }
  error_code ec;
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> response{std::move(header)};
    response.content_length(length);
    response.keep_alive(request.keep_alive());
    stream.expires_after(kStalledWriteTimeout);
    co_await http::async_write(stream, response, asio::redirect_error(kAwaitable, ec));
    co_return !ec && response.keep_alive();
  }

  http::response<http::buffer_body> response{std::move(header)};
  response.content_length(length);
  response.keep_alive(request.keep_alive());
  // No data yet but more to come: the header can go out now, and the loop below supplies the body
  // piece by piece, so the file is never held in memory whole.
  response.body().data = nullptr;
  response.body().more = true;
  http::response_serializer<http::buffer_body> serializer{response};
  stream.expires_after(kStalledWriteTimeout);
  co_await http::async_write_header(stream, serializer, asio::redirect_error(kAwaitable, ec));
  if (ec) co_return false;

  std::vector<char> buffer(kChunkSize);
  std::uint64_t offset = range.first;
  std::uint64_t left = length;
  while (true) {
    if (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      // Reads at an explicit offset, which saves a seek to the start of a range. It may return
      // fewer bytes than wanted, so the counters move by `got`. With 150,000 bytes left the full
      // reads are 65,536, 65,536 and 18,928.
      const ssize_t got = ::pread(file.get(), buffer.data(), want, static_cast<off_t>(offset));
      if (got <= 0) co_return false;  // the file shrank or failed: the promised length cannot be kept
      offset += static_cast<std::uint64_t>(got);
      left -= static_cast<std::uint64_t>(got);
      response.body().data = buffer.data();
      response.body().size = static_cast<std::size_t>(got);
      response.body().more = true;
    } else {
      response.body().data = nullptr;
      // One last pass without data tells the serializer that the body is complete. An empty file
      // takes this branch at once.
      response.body().more = false;
    }
    stream.expires_after(kStalledWriteTimeout);
    co_await http::async_write(stream, serializer, asio::redirect_error(kAwaitable, ec));
    // need_buffer is the serializer asking for the next piece, not a failure.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return false;
    if (serializer.is_done()) break;
  }
  co_return response.keep_alive();
}

asio::awaitable<bool> HttpServer::Impl::sendStream(beast::tcp_stream& stream, const Request& request,
                                                   const StreamReply& reply) {
  error_code ec;
  if (request.method() == http::verb::head) {
    // Only what a GET would answer with; no session is started.
    logRequest(request, 200);
    http::response<http::empty_body> response{MakeHeader(http::status::ok, request, reply.contentType)};
    response.keep_alive(request.keep_alive());
    stream.expires_after(kStalledWriteTimeout);
    co_await http::async_write(stream, response, asio::redirect_error(kAwaitable, ec));
    co_return !ec && response.keep_alive();
  }

  // Started before any header is sent, so a failure can still be answered with status 500.
  const std::shared_ptr<Conversion> conversion = startConversion(reply.arguments, "transcode");
  if (!conversion) {
    const DocumentReply failure = InternalError();
    co_return co_await sendDocument(stream, request, failure);
  }
  // From here on the session can be stopped from outside while this coroutine is suspended. Giving
  // the conversion the stream next lets such a stop close the socket too.
  sessions.add(reply.session, conversion, Clock::now());
  conversion->setStream(&stream);
  if (options.log != nullptr) {
    *options.log << "transcode: session " << reply.session << " started for " << reply.title << "\n" << std::flush;
  }
  logRequest(request, 200);

  http::response<http::buffer_body> response{MakeHeader(http::status::ok, request, reply.contentType)};
  // The length is unknown in advance. HTTP/1.1 marks the end with a last chunk; for HTTP/1.0 the
  // end of the connection is the end of the body, so it cannot be kept alive.
  response.keep_alive(false);
  response.chunked(request.version() >= 11);
  response.body().data = nullptr;
  response.body().more = true;
  http::response_serializer<http::buffer_body> serializer{response};
  // No write deadline: a paused client holds the output back; the session's
  // idle limit (no ping, no progress) ends it instead.
  stream.expires_never();
  co_await http::async_write_header(stream, serializer, asio::redirect_error(kAwaitable, ec));

  std::array<char, kChunkSize> buffer;
  std::uint64_t sent = 0;
  // Reading and writing alternate, so a slow client slows the child: while a write waits nothing
  // is read, the pipe fills and ffmpeg blocks on its output.
  while (!ec && !conversion->stopped()) {
    const std::size_t got = co_await conversion->pipe().async_read_some(
        asio::buffer(buffer), asio::redirect_error(kAwaitable, ec));
    if (ec == asio::error::eof) {
      // The child has closed its output. Clearing the error lets the final write below run, which
      // ends the body properly; `got` is 0 here, so the byte count stays right.
      ec = {};
      response.body().data = nullptr;
      response.body().more = false;
    } else if (ec) {
      break;
    } else {
      response.body().data = buffer.data();
      response.body().size = got;
      response.body().more = true;
    }
    co_await http::async_write(stream, serializer, asio::redirect_error(kAwaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (!ec) {
      // Counted after the write and not after the read, so a client that takes nothing shows no
      // progress and its session can become idle.
      conversion->progressed();
      sent += got;
    }
    if (serializer.is_done()) break;
  }
  const bool complete = serializer.is_done() && !ec;
  // Cleared before Reap suspends: a stop arriving during that wait can still kill the child but no
  // longer closes the socket.
  conversion->setStream(nullptr);
  // With the output fully sent, the child gets two seconds to exit by itself; finish() kills it at
  // once in the other cases.
  if (complete) co_await Reap(conversion->child(), std::chrono::seconds(2));
  conversion->finish();
  if (options.log != nullptr) {
    *options.log << "transcode: session " << reply.session << (complete ? " finished" : " ended") << " after "
                 << sent << " bytes\n" << std::flush;
  }
  co_return false;
}

// The whole picture is read before anything is answered, so a failed conversion can still give
// status 500 and a good one has a known length. HEAD runs the conversion too, since its answer
// carries that length.
asio::awaitable<bool> HttpServer::Impl::sendPicture(beast::tcp_stream& stream, const Request& request,
                                                    const PictureReply& reply) {
  const std::shared_ptr<Conversion> conversion = startConversion(reply.arguments, "photo");
  if (!conversion) {
    const DocumentReply failure = InternalError();
    co_return co_await sendDocument(stream, request, failure);
  }
  // The deadline holds the conversion, never the coroutine's frame.
  asio::steady_timer deadline(ioc, kPictureTimeout);
  deadline.async_wait([conversion](const error_code& ec) {
    // Cancelling the timer calls this with an error, and then nothing is stopped.
    if (!ec) conversion->stop();
  });

  std::string picture;
  std::array<char, kChunkSize> buffer;
  error_code ec;
  while (!conversion->stopped()) {
    const std::size_t got = co_await conversion->pipe().async_read_some(
        asio::buffer(buffer), asio::redirect_error(kAwaitable, ec));
    if (ec) break;
    picture.append(buffer.data(), got);
    // Checked after the append, so the text may exceed the limit by up to one chunk before the
    // child is stopped.
    if (picture.size() > kPictureLimit) {
      conversion->stop();
      break;
    }
  }
  // The loop also ends on read errors, the deadline and the size limit. Only the end of the pipe
  // without a stop means that the output is whole.
  const bool readAll = ec == asio::error::eof && !conversion->stopped();
  int status = -1;
  if (readAll) status = co_await Reap(conversion->child(), std::chrono::seconds(5));
  // The deadline stays armed while Reap waits, and is cancelled once the child's end is settled.
  deadline.cancel();
  conversion->finish();
  // An exit status of 0 is not enough: a conversion that wrote nothing also counts as failed. When
  // reading was cut short, the -1 in `status` is never examined.
  if (!readAll || !ExitedCleanly(status) || picture.empty()) {
    if (options.log != nullptr) *options.log << "photo: conversion failed\n";
    const DocumentReply failure = InternalError();
    co_return co_await sendDocument(stream, request, failure);
  }
  const DocumentReply converted{200, std::move(picture), reply.contentType};
  co_return co_await sendDocument(stream, request, converted);
}

std::shared_ptr<Conversion> HttpServer::Impl::startConversion(const std::vector<std::string>& arguments,
                                                              const char* what) {
  try {
    // The first member of the options asks for captured output, which Conversion needs for its
    // pipe. Only a failure to start is turned into null; other exceptions pass up to serve.
    return std::make_shared<Conversion>(
        ioc, std::make_unique<ChildProcess>(options.ffmpeg, arguments, ChildProcessOptions{true, ""}));
  } catch (const std::system_error& error) {
    if (options.log != nullptr) *options.log << what << ": cannot start ffmpeg: " << error.what() << "\n";
    return nullptr;
  }
}

void HttpServer::Impl::watchIdleSessions() {
  idleTimer.expires_after(options.idleCheck);
  // The timer fires once, so the handler arms it again by calling this function. Cancellation or
  // shutdown breaks the chain.
  idleTimer.async_wait([this](const error_code& ec) {
    if (ec || stopping) return;
    const std::size_t stopped = sessions.stopIdle(Clock::now());
    if (stopped > 0 && options.log != nullptr) {
      *options.log << "transcode: stopped " << stopped << " idle session(s)\n" << std::flush;
    }
    watchIdleSessions();
  });
}

// May be reached from the signal handler, from stop() and at the end of run(); the flag lets the
// first call do the work. Sessions are stopped before the io_context, so their children are killed
// now and not when the frames are destroyed.
void HttpServer::Impl::shutdown() {
  if (stopping) return;
  stopping = true;
  error_code ignored;
  for (tcp::acceptor& acceptor : acceptors) acceptor.close(ignored);
  signals.cancel(ignored);
  idleTimer.cancel();
  sessions.stopAll();
  // Open connections end with the io_context: their coroutines are dropped
  // and their sockets closed.
  ioc.stop();
}

HttpServer::HttpServer(HttpServerOptions options, ApiRouter& router, TranscodeSessions& sessions)
    : impl_(std::make_unique<Impl>(std::move(options), router, sessions)) {
  if (impl_->options.stopOnSignals) {
    // Registered here and waited for in run(), so a signal arriving between the two is queued and
    // ends the server as soon as it runs.
    impl_->signals.add(SIGINT);
    impl_->signals.add(SIGTERM);
  }
  std::uint16_t port = impl_->options.port;
  for (const std::string& address : impl_->options.addresses) {
    error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) throw std::system_error(ec, "not an address: " + address);
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor acceptor(impl_->ioc);
    acceptor.open(endpoint.protocol(), ec);
    // Has to come before bind to have effect; it lets a restarted server take its port while old
    // connections are still fading out. Each step runs only if the earlier ones succeeded, so `ec`
    // keeps the first failure.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::system_error(ec, "cannot listen on " + address + " port " + std::to_string(port));
    // With port 0 the system picks a free one at the first bind, and the remaining addresses then
    // use the same: if the first gets 40000, the second binds 40000 too.
    port = acceptor.local_endpoint().port();
    impl_->acceptors.push_back(std::move(acceptor));
  }
}

// Defined here because destroying the unique_ptr needs the complete Impl.
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const {
  // Asks the socket, so the answer is the port really bound even when the options say 0.
  return impl_->acceptors.empty() ? impl_->options.port : impl_->acceptors.front().local_endpoint().port();
}

// Blocks until the server is shut down and returns the signal that ended it, or 0 after stop().
// The signal wait, accept loops and idle timer are queued first, because the io_context returns at
// once when it has no work.
int HttpServer::run() {
  Impl& impl = *impl_;
  if (impl.options.stopOnSignals) {
    impl.signals.async_wait([&impl](const error_code& ec, int signal) {
      if (ec) return;
      impl.stopSignal = signal;
      impl.shutdown();
    });
  }
  for (tcp::acceptor& acceptor : impl.acceptors) asio::co_spawn(impl.ioc, impl.acceptLoop(acceptor), asio::detached);
  impl.watchIdleSessions();
  impl.ioc.run();
  // Does the clean-up if the io_context ran out of work by itself; after a normal shutdown it
  // returns at once.
  impl.shutdown();
  return impl.stopSignal;
}

void HttpServer::stop() {
  // Moves the shutdown to the thread in run(), so another thread can ask for it without touching
  // the shared state. Called before run(), it waits in the queue and takes effect once run()
  // starts. The server object must still exist when it is carried out.
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->shutdown(); });
}
