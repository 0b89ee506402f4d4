// Polling for a condition that another thread makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `condition` every millisecond until it holds (true) or `limit` passes
// (false). The limit is only a ceiling for a broken build; a passing test
// returns as soon as the condition holds.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
