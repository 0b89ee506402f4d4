// Test helper: a request path no other test of the process has used, so
// tests that share one loopback server, or a cache keyed by URL, never see
// each other's documents.
#pragma once

#include <atomic>
#include <string>

// "/<folder>/<number>/<what>", with a number new to the process.
inline std::string UniqueUrlPath(const std::string& folder, const std::string& what) {
  static std::atomic<int> counter{0};
  return "/" + folder + "/" + std::to_string(++counter) + "/" + what;
}
