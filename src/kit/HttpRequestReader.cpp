#include "kit/HttpRequestReader.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "kit/HttpServerRequest.h"

namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;
using error_code = boost::system::error_code;

// The most one read takes off the socket. Read onto the stack and then kept
// in a buffer the size of what came, so a connection that sends its head a
// few bytes at a time holds a few bytes, not a read's worth.
constexpr size_t kReadSize = 16 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

HttpRequestReader::Progress Refusal(const error_code& ec) {
  if (ec == http::error::header_limit) return HttpRequestReader::Progress::kHeadTooLarge;
  if (ec == http::error::body_limit) return HttpRequestReader::Progress::kBodyTooLarge;
  return HttpRequestReader::Progress::kMalformed;
}

}  // namespace

struct HttpRequestReader::State {
  explicit State(Limits limits) : limits(limits) {
    parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(limits.head, UINT32_MAX)));
    parser.body_limit(limits.body);
  }

  // Parses what the buffer holds; kNeedMore when it is all taken (or the
  // parser needs more to take the rest).
  Progress parseHeld(int fd);
  // Sends "100 Continue" when the head just completed asks for it.
  bool answerExpectation(int fd);

  const Limits limits;
  http::request_parser<http::string_body> parser;
  boost::beast::flat_buffer buffer;  // read and not parsed yet
  size_t headBytes = 0;              // bytes of the head the parser has taken
  Progress progress = Progress::kNeedMore;
};

HttpRequestReader::Progress HttpRequestReader::State::parseHeld(int fd) {
  while (buffer.size() > 0) {
    const bool headWasComplete = parser.is_header_done();
    error_code ec;
    const size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (!headWasComplete) headBytes += used;
    if (ec == http::error::need_more) break;
    if (ec) return Refusal(ec);
    if (parser.is_done()) return Progress::kComplete;
    if (!headWasComplete && parser.is_header_done() && !answerExpectation(fd)) return Progress::kEnded;
    if (used == 0) break;
  }
  return parser.is_done() ? Progress::kComplete : Progress::kNeedMore;
}

bool HttpRequestReader::State::answerExpectation(int fd) {
  if (parser.get()[http::field::expect] != "100-continue") return true;
  // The socket's send buffer holds it but for a client that has not read
  // earlier answers; one that gets no "100 Continue" sends its body after a
  // wait of its own.
  for (;;) {
    const ssize_t sent = ::send(fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    // Part of it sent: nothing after it could be framed.
    return sent <= 0 || static_cast<size_t>(sent) == kContinue.size();
  }
}

HttpRequestReader::HttpRequestReader(Limits limits) : state_(std::make_unique<State>(limits)) {}
HttpRequestReader::~HttpRequestReader() = default;
HttpRequestReader::HttpRequestReader(HttpRequestReader&&) noexcept = default;
HttpRequestReader& HttpRequestReader::operator=(HttpRequestReader&&) noexcept = default;

HttpRequestReader::Progress HttpRequestReader::ReadAvailable(int fd) {
  State& state = *state_;
  if (state.progress != Progress::kNeedMore) return state.progress;
  std::array<char, kReadSize> chunk;
  for (;;) {
    state.progress = state.parseHeld(fd);
    if (state.progress != Progress::kNeedMore) return state.progress;
    size_t room = chunk.size();
    if (!state.parser.is_header_done()) {
      // Never more of a head than the limit is held.
      const size_t held = state.headBytes + state.buffer.size();
      if (held >= state.limits.head) return state.progress = Progress::kHeadTooLarge;
      room = std::min(room, state.limits.head - held);
    }
    const ssize_t received = ::recv(fd, chunk.data(), room, MSG_DONTWAIT);
    if (received > 0) {
      const auto size = static_cast<size_t>(received);
      state.buffer.commit(net::buffer_copy(state.buffer.prepare(size), net::buffer(chunk.data(), size)));
      continue;
    }
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kNeedMore;
    // The end (before a whole request: nothing to answer), a reset, or
    // another failure.
    return state.progress = Progress::kEnded;
  }
}

HttpRequestReader::Progress HttpRequestReader::GetProgress() const { return state_->progress; }

bool HttpRequestReader::Begun() const { return state_->buffer.size() > 0 || state_->parser.got_some(); }

bool HttpRequestReader::HeadComplete() const { return state_->parser.is_header_done(); }

std::unique_ptr<NPT_HttpRequest> HttpRequestReader::MakeRequest(const NPT_SocketAddress& local) const {
  return MakeServerRequest(state_->parser.get(), local);
}

bool HttpRequestReader::IsHead() const { return state_->parser.get().method() == http::verb::head; }

bool HttpRequestReader::ClientHttp11() const { return state_->parser.get().version() >= 11; }

bool HttpRequestReader::KeepAlive() const { return state_->parser.get().keep_alive(); }

HttpRequestReader HttpRequestReader::Next() && {
  HttpRequestReader next(state_->limits);
  const auto held = state_->buffer.data();
  if (held.size() > 0) next.state_->buffer.commit(net::buffer_copy(next.state_->buffer.prepare(held.size()), held));
  state_.reset();
  return next;
}
