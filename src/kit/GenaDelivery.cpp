/*
 * Delivers one event notification over non-blocking sockets, trying the callback URLs in order
 * until one answers with a 2xx status or the URLs or the time run out. The constructor starts the
 * first attempt; after that Advance() takes poll results and moves the delivery from connecting to
 * sending to receiving, with GetEvents() and GetWakeTime() telling what to wait for and how long.
 * A failure at any step goes through failAttempt() back to startAttempt(), which begins afresh
 * with the next URL. The deadline spans all attempts, while the connect limit starts again with
 * each.
 */
#include "kit/GenaDelivery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "kit/HttpSyntax.h"
#include "kit/KitLog.h"
#include "kit/NPT_HttpUrl.h"

namespace {

NPT_Result ConnectError(int error) {
  switch (error) {
    case ECONNREFUSED:
      return NPT_ERROR_CONNECTION_REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return NPT_ERROR_NETWORK_UNREACHABLE;
    case ETIMEDOUT:
      return NPT_ERROR_TIMEOUT;
    default:
      return NPT_FAILURE;
  }
}

}  // namespace

std::string WriteGenaNotify(const GenaNotification& notification, std::string_view target, std::string_view host) {
  std::string text;
  text.reserve(256 + target.size() + notification.body.size());
  text.append("NOTIFY ").append(target).append(" HTTP/1.1\r\n");
  text.append("Host: ").append(host).append("\r\n");
  text.append("NT: upnp:event\r\n");
  text.append("NTS: upnp:propchange\r\n");
  text.append("SID: ").append(notification.sid).append("\r\n");
  text.append("SEQ: ").append(std::to_string(notification.seq)).append("\r\n");
  text.append("Content-Type: text/xml; charset=\"utf-8\"\r\n");
  text.append("Content-Length: ").append(std::to_string(notification.body.size())).append("\r\n");
  text.append("Connection: close\r\n\r\n");
  text.append(notification.body);
  return text;
}

GenaDelivery::GenaDelivery(GenaNotification notification, Clock::time_point now, Clock::time_point deadline,
                           std::chrono::milliseconds connectTimeout)
    : notification_(std::move(notification)), deadline_(deadline), connectTimeout_(connectTimeout) {
  startAttempt(now);
}

short GenaDelivery::GetEvents() const {
  switch (state_) {
    case State::Connecting:
    case State::Sending:
      return POLLOUT;
    case State::Receiving:
      return POLLIN;
    case State::Finished:
      break;
  }
  return 0;
}

// The connect limit counts only while connecting, and never past the deadline. With a 5 s limit
// and a deadline at 30 s, a connect begun at 28 s wakes at 30 s, not 33 s.
GenaDelivery::Clock::time_point GenaDelivery::GetWakeTime() const {
  return state_ == State::Connecting ? std::min(connectDeadline_, deadline_) : deadline_;
}

// Each pass ends in a return, so the loop runs at most once per call; the next URL is reached by
// failAttempt() calling back here. The recursion is bounded by the number of callbacks, as next_
// only grows.
void GenaDelivery::startAttempt(Clock::time_point now) {
  socket_.reset();
  answer_.reset();
  while (next_ < notification_.callbacks.size()) {
    if (now >= deadline_) break;
    // next_ moves on before anything can fail, so failAttempt() finds the URL in use at next_ - 1
    // and the retry takes the one after it.
    const std::string& callback = notification_.callbacks[next_++];
    const NPT_HttpUrl url(callback);
    std::string reason;
    in_addr host{};
    // inet_pton takes only dotted IPv4 addresses, so a host name fails here and no name lookup can
    // block the thread.
    if (!url.IsValid() || !IsValidRequestTarget(url.ToRequestString(), reason) ||
        inet_pton(AF_INET, url.GetHost().c_str(), &host) != 1) {
      failAttempt(NPT_ERROR_INVALID_URL, now);
      return;
    }
    socket_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket_.get() < 0) {
      failAttempt(NPT_FAILURE, now);
      return;
    }
    request_ = WriteGenaNotify(notification_, url.ToRequestString(), url.GetHostHeader());
    sent_ = 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = host;
    to.sin_port = htons(url.GetPort());
    // A connect that completes at once skips the Connecting state and sends without waiting for a
    // poll.
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      state_ = State::Sending;
      send(now);
      return;
    }
    if (errno != EINPROGRESS) {
      failAttempt(ConnectError(errno), now);
      return;
    }
    state_ = State::Connecting;
    connectDeadline_ = now + connectTimeout_;
    return;
  }
  finish(false);
}

// May start another attempt or finish the delivery before it returns, replacing the socket,
// request and parser, so callers return right after it.
void GenaDelivery::failAttempt(int result, Clock::time_point now) {
  KitLog::Format(KitLogLevel::Fine, "GENA: event {} of {} to {} failed: {}", notification_.seq, notification_.sid,
                 notification_.callbacks[next_ - 1], result);
  startAttempt(now);
}

void GenaDelivery::Advance(short revents, Clock::time_point now) {
  switch (state_) {
    case State::Connecting:
      if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        // Writability alone does not mean the connect succeeded; SO_ERROR holds its outcome, 0 for
        // success.
        if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) {
          failAttempt(ConnectError(error), now);
          return;
        }
        state_ = State::Sending;
        send(now);
        return;
      }
      if (now >= GetWakeTime()) failAttempt(NPT_ERROR_TIMEOUT, now);
      return;
    case State::Sending:
      if (revents != 0) {
        send(now);
        return;
      }
      break;
    case State::Receiving:
      if (revents != 0) {
        receive(now);
        return;
      }
      break;
    case State::Finished:
      return;
  }
  if (now >= deadline_) failAttempt(NPT_ERROR_TIMEOUT, now);
}

// Writes until the request is out or the socket is full. sent_ outlives the call: if 600 of 1000
// bytes went out, the next wake continues at byte 600.
void GenaDelivery::send(Clock::time_point now) {
  while (sent_ < request_.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that would
    // by default end the process.
    const ssize_t wrote = ::send(socket_.get(), request_.data() + sent_, request_.size() - sent_, MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (now >= deadline_) failAttempt(NPT_ERROR_TIMEOUT, now);
        return;
      }
      failAttempt(errno == ECONNRESET || errno == EPIPE ? NPT_ERROR_CONNECTION_RESET : NPT_ERROR_WRITE_FAILED, now);
      return;
    }
    sent_ += static_cast<std::size_t>(wrote);
  }
  // The answer is read once the socket says it is there.
  state_ = State::Receiving;
  answer_.emplace(kMaxAnswerHead);
}

void GenaDelivery::receive(Clock::time_point now) {
  // One read per wake: a subscriber that keeps sending cannot keep the
  // sender's thread from the other deliveries.
  char buffer[4096];
  const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
  if (got == 0) {
    failAttempt(NPT_ERROR_CONNECTION_ABORTED, now);
    return;
  }
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (now >= deadline_) failAttempt(NPT_ERROR_TIMEOUT, now);
      return;
    }
    failAttempt(errno == ECONNRESET ? NPT_ERROR_CONNECTION_RESET : NPT_ERROR_READ_FAILED, now);
    return;
  }
  std::string_view input(buffer, static_cast<std::size_t>(got));
  while (!input.empty()) {
    std::size_t consumed = 0;
    const HttpResponseHeadParser::State state = answer_->Feed(input, consumed);
    // What follows a finished head stays in input for the next pass: when 100 and 200 heads arrive
    // in one read, the first pass replaces the parser and the second finishes the delivery.
    input.remove_prefix(consumed);
    if (state == HttpResponseHeadParser::State::kError) {
      failAttempt(NPT_ERROR_HTTP_INVALID_RESPONSE, now);
      return;
    }
    if (state == HttpResponseHeadParser::State::kNeedMore) break;
    const int status = answer_->GetStatusCode();
    // Interim answers (100 Continue and the like) come before the real one.
    if (status < 200 && status != 101) {
      answer_.emplace(kMaxAnswerHead);
      continue;
    }
    // The status alone decides, so the answer's body is not waited for. Any other status, such as
    // 404 or a redirect, moves on to the next callback and is logged as the result.
    if (status >= 200 && status < 300) {
      finish(true);
    } else {
      failAttempt(status, now);
    }
    return;
  }
  // The head is still incomplete. Checking the time here too keeps an answer that trickles in from
  // outlasting the deadline.
  if (now >= deadline_) failAttempt(NPT_ERROR_TIMEOUT, now);
}

void GenaDelivery::finish(bool delivered) {
  state_ = State::Finished;
  delivered_ = delivered;
  socket_.reset();
  answer_.reset();
  request_.clear();
  request_.shrink_to_fit();
}
