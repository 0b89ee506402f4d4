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

#include "Log.h"
#include "NoDestructor.h"
#include "Promise.h"
#include "SettingsSource.h"

class HttpClientTestSettings final : public SettingsSource {
 public:
  // The process's instance, installed as the settings source and reset to
  // "logDebug" on. Never destroyed: the client's threads read it.
  static HttpClientTestSettings& Install() {
    static NoDestructor<HttpClientTestSettings> settings;
    settings->reset();
    SetSettingsSource(&*settings);
    Log::GetSingleton().ApplyLogPreferences();
    return *settings;
  }

  void set(const std::string& id, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[id] = value;
  }

  bool getBool(std::string_view id) const override { return getString(id) == "1"; }
  int getInt(std::string_view id) const override {
    const std::string value = getString(id);
    return value.empty() ? 0 : std::stoi(value);
  }
  double getDouble(std::string_view id) const override { return 0.0; }
  std::string getString(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(id);
    return found == values_.end() ? std::string() : found->second;
  }

 private:
  void reset() {
    std::lock_guard lock(mutex_);
    values_ = {{"logDebug", "1"}, {"LogNumFiles", "5"}};
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;  // guarded by mutex_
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
