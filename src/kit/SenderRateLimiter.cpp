/*
 * Keeps one fixed window per sender, opened by its first packet and reopened by the first one to
 * arrive after it has expired.
 */
#include "kit/SenderRateLimiter.h"

#include <algorithm>

// A cap of 0 becomes 1: with 0, allow would reach the eviction with an empty table and erase
// end().
SenderRateLimiter::SenderRateLimiter(std::size_t perWindow, Clock::duration window, std::size_t maxSenders)
    : perWindow_(perWindow), window_(window), maxSenders_(std::max<std::size_t>(maxSenders, 1)) {}

bool SenderRateLimiter::allow(uint32_t sender, Clock::time_point now) {
  auto found = senders_.find(sender);
  if (found == senders_.end()) {
    if (senders_.size() >= maxSenders_) {
      // Drop expired windows; if none has expired, the oldest one.
      std::erase_if(senders_, [&](const auto& entry) { return now - entry.second.start >= window_; });
      if (senders_.size() >= maxSenders_) {
        const auto oldest = std::min_element(senders_.begin(), senders_.end(), [](const auto& a, const auto& b) {
          return a.second.start < b.second.start;
        });
        senders_.erase(oldest);
      }
    }
    found = senders_.emplace(sender, Window{now, 0}).first;
  }
  Window& window = found->second;
  if (now - window.start >= window_) window = Window{now, 0};
  // A refused packet is neither counted nor moves the window's start, so a sender that keeps
  // flooding is heard again once window_ has passed.
  if (window.count >= perWindow_) return false;
  ++window.count;
  return true;
}
