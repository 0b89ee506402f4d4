// Helpers shared by the HTTP client's tests: the settings the client reads
// (with DEBUG logging on, so outcome lines can be checked), and a bounded wait
// for a promise, so that a hang fails the test instead of stalling it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/logging/Log.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/threads/Promise.h"
#include "support/TestSettings.h"

// The HTTP client tests' settings: DEBUG logging on, five log files.
struct HttpClientTestSettings {
  static TestSettings& Install() { return TestSettings::Install({{"logDebug", "1"}, {"LogNumFiles", "5"}}); }
};

// True once `promise` has settled; false when `limit` passed first.
template <typename T>
bool WaitSettled(const PromisePtr<T>& promise, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!promise->isResolved()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
