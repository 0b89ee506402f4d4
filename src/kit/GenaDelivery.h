// One event notification on its way to one subscriber: a NOTIFY to the
// subscriber's callback URLs in order until one answers 2xx, the whole of it
// (every connect, send and answer) within one deadline. Its socket does not
// block: the event sender drives many deliveries from one poll loop, so a
// callback that never answers holds up nobody but its own subscriber.
//
// Callback hosts are IPv4 addresses (the subscriptions accept no other), so
// nothing is looked up. The answer's head is read and the connection closed.
//
// Threading: one thread at a time (the sender's).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kit/FileDescriptor.h"
#include "kit/GenaNotification.h"
#include "kit/HttpResponseHeadParser.h"

// The bytes of a NOTIFY of `notification` to the http URL `callback`, whose
// request target and host header are `target` and `host`.
std::string WriteGenaNotify(const GenaNotification& notification, std::string_view target, std::string_view host);

class GenaDelivery {
 public:
  using Clock = std::chrono::steady_clock;
  // The most of an answer's head that is read.
  static constexpr std::size_t kMaxAnswerHead = 8 * 1024;

  // Starts on the first callback URL. `connectTimeout` bounds each
  // connection attempt, `deadline` the whole delivery.
  GenaDelivery(GenaNotification notification, Clock::time_point now, Clock::time_point deadline,
               std::chrono::milliseconds connectTimeout);
  GenaDelivery(const GenaDelivery&) = delete;
  GenaDelivery& operator=(const GenaDelivery&) = delete;

  // The socket to wait on and for what (POLLOUT or POLLIN); -1 once finished.
  int GetSocket() const { return socket_.get(); }
  short GetEvents() const;
  // When Advance is due even without a socket event.
  Clock::time_point GetWakeTime() const;
  // Moves on after a wait: `revents` as poll gave them (0 when none).
  void Advance(short revents, Clock::time_point now);

  bool IsFinished() const { return state_ == State::Finished; }
  // Once finished: whether a callback answered 2xx.
  bool IsDelivered() const { return delivered_; }
  const GenaNotification& GetNotification() const { return notification_; }

 private:
  enum class State { Connecting, Sending, Receiving, Finished };

  // Connects to the next URL that can be tried, or finishes.
  void startAttempt(Clock::time_point now);
  // The URL in hand failed with `result` (a status code or an NPT_Result);
  // tries the next one while time is left.
  void failAttempt(int result, Clock::time_point now);
  void send(Clock::time_point now);
  void receive(Clock::time_point now);
  void finish(bool delivered);

  const GenaNotification notification_;
  const Clock::time_point deadline_;
  const std::chrono::milliseconds connectTimeout_;
  State state_ = State::Connecting;
  std::size_t next_ = 0;  // the callback URL after the one in hand
  FileDescriptor socket_;
  Clock::time_point connectDeadline_;
  std::string request_;
  std::size_t sent_ = 0;
  std::optional<HttpResponseHeadParser> answer_;
  bool delivered_ = false;
};
