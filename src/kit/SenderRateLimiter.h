// Caps how many packets from one sender are handled per time window, so that
// a flood of searches from one host cannot make the device answer without
// limit. The table of senders is bounded too: when it is full, the oldest
// window is dropped first.
//
// Threading: not thread-safe; one owner (the SSDP thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

class SenderRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `perWindow` packets per sender in each `window`, for at most
  // `maxSenders` senders tracked at once.
  SenderRateLimiter(std::size_t perWindow, Clock::duration window, std::size_t maxSenders);

  // True when a packet from `sender` (an IPv4 address in host order) that
  // arrived at `now` may be handled; counts it.
  bool allow(uint32_t sender, Clock::time_point now);

 private:
  struct Window {
    Clock::time_point start;
    std::size_t count = 0;
  };

  const std::size_t perWindow_;
  const Clock::duration window_;
  const std::size_t maxSenders_;
  std::map<uint32_t, Window> senders_;
};
