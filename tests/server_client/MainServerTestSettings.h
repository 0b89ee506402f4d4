// Test helper: the settings the main-server client reads (TarnOnlineUrl,
// TarnOnlineToken, ProcessedMachineIdentifier, ...) as a map that tests fill.
// Installing it turns logDebug on, so the client's DEBUG lines are written.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "Log.h"
#include "NoDestructor.h"
#include "SettingsSource.h"

class MainServerTestSettings final : public SettingsSource {
 public:
  // The process's instance, emptied (but for logDebug) and installed. Never
  // destroyed: the HTTP client's threads read settings too.
  static MainServerTestSettings& Install() {
    static NoDestructor<MainServerTestSettings> settings;
    {
      const std::lock_guard lock(settings->mutex_);
      settings->values_ = {{"logDebug", "1"}};
    }
    SetSettingsSource(&*settings);
    Log::GetSingleton().ApplyLogPreferences();
    return *settings;
  }

  void set(const std::string& id, const std::string& value) {
    const std::lock_guard lock(mutex_);
    values_[id] = value;
  }

  bool getBool(std::string_view id) const override { return getString(id) == "1"; }
  int getInt(std::string_view id) const override {
    const std::string value = getString(id);
    return value.empty() ? 0 : std::stoi(value);
  }
  double getDouble(std::string_view) const override { return 0.0; }
  std::string getString(std::string_view id) const override {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(id);
    return found == values_.end() ? std::string() : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;  // guarded by mutex_
};
