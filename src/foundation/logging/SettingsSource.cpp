#include "foundation/logging/SettingsSource.h"

#include <atomic>

#include "foundation/threads/NoDestructor.h"

namespace {

// The defaults of the settings the foundation reads before the preferences
// store installs itself; any other id answers its type's neutral value.
class DefaultSettings final : public SettingsSource {
 public:
  bool getBool(std::string_view id) const override { return id == "sendCrashReports"; }
  int getInt(std::string_view id) const override { return id == "LogNumFiles" ? 5 : 0; }
  double getDouble(std::string_view id) const override { return 0.0; }
  std::string getString(std::string_view id) const override { return {}; }
};

// Never destroyed: threads that outlive main() may still read settings.
const SettingsSource& Defaults() {
  static NoDestructor<DefaultSettings> defaults;
  return *defaults;
}

std::atomic<const SettingsSource*> gInstalled{nullptr};

}  // namespace

const SettingsSource& GetSettings() {
  const SettingsSource* installed = gInstalled.load(std::memory_order_acquire);
  return installed ? *installed : Defaults();
}

void SetSettingsSource(const SettingsSource* source) { gInstalled.store(source, std::memory_order_release); }
