// A settings source a test controls: every preference reads as the text it was
// given ("" when absent); booleans are true for "1", numbers parse the text.
// Safe to read from any thread while a test changes it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/threads/NoDestructor.h"

class TestSettings final : public SettingsSource {
 public:
  using Values = std::map<std::string, std::string, std::less<>>;

  TestSettings() = default;
  explicit TestSettings(Values values) : values_(std::move(values)) {}
  TestSettings(const TestSettings& other) : values_(other.snapshot()) {}
  TestSettings& operator=(const TestSettings&) = delete;

  // The process's instance, reset to `values` (DEBUG logging on by default),
  // installed as the settings source and applied to the logger. Never
  // destroyed: other threads may read settings until the process ends.
  static TestSettings& Install(Values values = {{"logDebug", "1"}}) {
    static NoDestructor<TestSettings> settings;
    settings->reset(std::move(values));
    SetSettingsSource(&*settings);
    Log::GetSingleton().ApplyLogPreferences();
    return *settings;
  }

  void set(const std::string& id, std::string value) {
    const std::lock_guard lock(mutex_);
    values_[id] = std::move(value);
  }
  void reset(Values values) {
    const std::lock_guard lock(mutex_);
    values_ = std::move(values);
  }

  bool getBool(std::string_view id) const override { return getString(id) == "1"; }
  int getInt(std::string_view id) const override {
    const std::string value = getString(id);
    return value.empty() ? 0 : std::stoi(value);
  }
  double getDouble(std::string_view id) const override {
    const std::string value = getString(id);
    return value.empty() ? 0.0 : std::stod(value);
  }
  std::string getString(std::string_view id) const override {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(id);
    return found == values_.end() ? std::string() : found->second;
  }

 private:
  Values snapshot() const {
    const std::lock_guard lock(mutex_);
    return values_;
  }

  mutable std::mutex mutex_;
  Values values_;  // guarded by mutex_
};
