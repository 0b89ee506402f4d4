// Test program that crashes on purpose under a CrashReporter, for the crash
// report tests. It sits in a folder of its own next to a fake "CrashUploader".
//
//   crash_reporter_child MODE [ID=VALUE | later:ID=VALUE]...
//
// ID=VALUE entries are the settings the reporter reads from the start;
// later:ID=VALUE entries are changed after the reporter was made and
// announced through the preferences-changed event. The program then starts
// logging ("Crash Child"), logs "before the crash" and crashes: MODE
// "segv" writes to an invalid address, "abort" calls abort().
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/crash/CrashReporter.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/ServerEvents.h"
#include "support/TestSettings.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  TestSettings::Values values = {{"logDebug", "1"}};
  std::vector<std::pair<std::string, std::string>> later;
  for (int i = 2; i < argc; ++i) {
    std::string entry = argv[i];
    const bool isLater = entry.rfind("later:", 0) == 0;
    if (isLater) entry.erase(0, 6);
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) return 2;
    auto setting = std::make_pair(entry.substr(0, equals), entry.substr(equals + 1));
    if (isLater) {
      later.push_back(std::move(setting));
    } else {
      values.insert(std::move(setting));
    }
  }
  TestSettings& settings = TestSettings::Install(values);

  CrashReporter reporter("TARN DLNA SERVER");
  InitializeLogging("Crash Child");
  Log::Printf(LogLevel::Info, "before the crash");
  Log::Flush();
  for (const auto& [id, value] : later) {
    settings.set(id, value);
    ServerEventManager::GetSingleton().fire(kPreferencesModifiedEvent, &IServerEventSink::onPreferencesModified, id);
  }

  if (mode == "abort") std::abort();
  if (mode == "segv") {
    // Read through a volatile, so the compiler cannot see (and warn about)
    // the bad address it writes to.
    volatile std::uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
  }
  return 3;
}
