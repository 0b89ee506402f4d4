/*
 * Brings the server up in one pass on the calling thread, then blocks there until the stop.
 * Logging and libcurl come first, then the device name, the online server and the container tree,
 * so these are in place before the engine starts to serve. The device and the control point join
 * the engine before its start, while the discovery results are attached to the device's delegate
 * afterwards. A failed step returns -1 through RunDlnaServer; a start that succeeds never returns
 * and leaves through EndProcess.
 */
#include "dlna_server/DlnaServerProgram.h"

#include <curl/curl.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "client_profiles/ClientPreferences.h"
#include "dlna_server/ContainerTree.h"
#include "dlna_server/OnlineServer.h"
#include "dlna_server/TarnDlnaMediaController.h"
#include "dlna_server/TarnMediaConnect.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/crash/CrashReporter.h"
#include "foundation/files/AppPaths.h"
#include "foundation/files/TimeUtils.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/StartupBanner.h"
#include "foundation/system/IdleMemoryReturn.h"
#include "foundation/system/MemoryAllocator.h"
#include "foundation/system/NamedMutex.h"
#include "foundation/system/SystemInfo.h"
#include "foundation/system/Version.h"
#include "foundation/threads/ProcessStop.h"
#include "kit/NPT_LogManager.h"
#include "kit/NptTypes.h"
#include "kit/PLT_UPnP.h"
#include "preferences/LinuxPreferences.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"

namespace {

constexpr uint16_t kHttpPort = 32469;
constexpr const char* kProductName = "Tarn Media Server";
constexpr const char* kModelNumber = "9.4.1.21783";
constexpr const char* kManufacturer = "Tarn, Inc.";
constexpr const char* kManufacturerUrl = "https://www.tarnapp.com/";

// Moves the previous kit log aside and points the kit's log at the current
// one with the level of DlnaPlatinumLoggingLevel.
void ConfigureKitLog() {
  namespace fs = std::filesystem;
  const fs::path directory = GetLogDirectory();
  const fs::path current = directory / "Tarn DLNA Server Neptune.log";
  const fs::path previous = directory / "Tarn DLNA Server Neptune.old.log";
  // Failures are dropped on purpose: on a first run neither file exists, and the error_code
  // overloads report that without throwing.
  std::error_code ignored;
  fs::remove(previous, ignored);
  fs::rename(current, previous, ignored);
  const std::string level = LinuxPreferences::Get().getString("DlnaPlatinumLoggingLevel");
  // The level goes in as the preference gives it. A failure here is only logged, and start-up goes
  // on.
  const NPT_Result result = NPT_LogManager::GetDefault().Configure(
      "plist:.level=" + level +
      ";.handlers=FileHandler;.FileHandler.recycle=33554432;.FileHandler.flush=true;.FileHandler.filename=" +
      current.string());
  if (result != NPT_SUCCESS) Log::Printf(LogLevel::Error, "Unable to initialize Neptune logging: %d", result);
}

// Ends the process after an orderly stop of its threads: the engine first,
// then the pools and the HTTP runner, and the logger last, so that every line
// (the last one included) reaches the file. No destructor runs.
[[noreturn]] void EndProcess(PLT_UPnP& engine) {
  Log::Printf(LogLevel::Debug, "Stopping UPNP server");
  engine.Stop();
  Log::Printf(LogLevel::Debug, "Stopped UPNP server");
  StopProcessThreads();
  // Skips atexit handlers as well as destructors, so whatever must be finished has to happen in
  // the calls above.
  std::_Exit(0);
}

// Blocks the calling thread for good: the server keeps serving until a
// signal ends the process.
[[noreturn]] void WaitForever() {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  // A condition variable may wake without a notification, so the loop goes back to waiting each
  // time.
  for (;;) never.wait(lock);
}

}  // namespace

std::string UniqueDeviceName(std::string_view id) {
  // Keeps the offsets below within the text; StartAndServe takes the empty result as a failed
  // start-up. As an example, "0123456789abcdef0123456789abcdef" becomes
  // "01234567-89ab-cdef-0123-456789abcdef", and characters after the 32nd are dropped.
  if (id.size() < 32) return {};
  return std::string(id.substr(0, 8)) + "-" + std::string(id.substr(8, 4)) + "-" + std::string(id.substr(12, 4)) +
         "-" + std::string(id.substr(16, 4)) + "-" + std::string(id.substr(20, 12));
}

std::string OnlineServiceUrl(std::string text) {
  // The empty test must come first, since back() is undefined on an empty string; empty text
  // becomes "/", and text that already ends in "/" stays as it is.
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

void LogStartupBanner() {
  std::string vendor, device, model;
  GetDeviceInfo(vendor, device, model);
  Log::Printf(LogLevel::Info, "Tarn DLNA Server v%s - %s %s %s - build: %s - GMT %s", GetAppVersion(), vendor.c_str(),
              device.c_str(), model.c_str(), GetBuildPlatform(), GetTimeZoneOffsetString().c_str());
  LogPlatformAndLanguage();
  LogProcessorInfo();
}

namespace {

// Start-up from the logger on; returns -1 on a failure, else serves until the
// stop and ends the process.
int StartAndServe(const DlnaServerOptions& options, CrashReporter& crashReporter) {
  // The logger reads its switches from the preferences, so the store is
  // installed before it starts.
  Preferences& preferences = LinuxPreferences::Get();
  crashReporter.refresh();
  // Registered before the logger starts, so that the first log file gets its heading lines too.
  SetStartupBanner(LogStartupBanner);
  InitializeLogging("Tarn DLNA Server");

  ConfigureKitLog();
  // Done once here, before the engine's threads exist: libcurl's global set-up has to precede its
  // other use and is not thread-safe in every release.
  if (const CURLcode result = curl_global_init(CURL_GLOBAL_ALL); result != CURLE_OK) {
    Log::Fatal(fmt::format("curl_global_init failed: {}", static_cast<int>(result)));
  }
  LoadDlnaClientPreferences(ClientPreferencesList::GetSingleton());

  const std::string udn = UniqueDeviceName(GetProcessedMachineIdentifier());
  // Checked before the device is made, so nothing is announced without a usable name.
  if (udn.empty()) {
    Log::Printf(LogLevel::Error, "Unable to obtain valid unique device name");
    return -1;
  }
  Log::Printf(LogLevel::Debug, "Unique device name = %s", udn.c_str());

  ServerConnection online;
  online.machineIdentifier = kOnlineServerIdentifier;
  online.url = OnlineServiceUrl(preferences.getString("TarnOnlineUrl"));
  SetOnlineServer(online);
  Log::Printf(LogLevel::Debug, "DLNA server port: %hu", kHttpPort);
  Log::Printf(LogLevel::Debug, "TMS: %s", GetLocalServer().url.c_str());
  Log::Printf(LogLevel::Debug, "MyTarn: %s", OnlineServer().url.c_str());

  BuildContainerTree(ContainerTable::GetSingleton());
  const std::string friendlyName = std::string(kProductName) + ": " + GetFriendlyName();
  const int leaseSeconds = preferences.getInt("DlnaAnnouncementLeaseTime");

  auto device = std::make_shared<TarnMediaConnect>(friendlyName, udn, kHttpPort);
  device->SetByeByeFirst(false);
  // The lease, in seconds, is how long control points may count the device as present without a
  // new announcement.
  device->SetLeaseTime(NPT_TimeInterval::FromSeconds(leaseSeconds), NPT_TimeStamp());
  {
    // GetFields hands out a reference into the device, so the lock covers all the assignments; the
    // block releases it before the device goes to the engine.
    std::lock_guard lock(device->GetLock());
    PLT_DeviceFields& fields = device->GetFields();
    fields.modelDescription = kProductName;
    fields.modelName = kProductName;
    fields.modelNumber = kModelNumber;
    fields.manufacturer = kManufacturer;
    fields.manufacturerURL = kManufacturerUrl;
    fields.modelURL = kManufacturerUrl;
  }

  PLT_UPnP engine;
  if (const NPT_Result result = engine.AddDevice(device); result != NPT_SUCCESS) {
    Log::Printf(LogLevel::Error, "Unable to add device to UPNP server: %d", result);
    return -1;
  }
  // Root devices answer to this SSDP search target. The control point is added even when discovery
  // turns out to be disabled, because the interval is read only after the start.
  auto ctrlPoint = std::make_shared<PLT_CtrlPoint>("upnp:rootdevice");
  if (const NPT_Result result = engine.AddCtrlPoint(ctrlPoint); result != NPT_SUCCESS) {
    Log::Printf(LogLevel::Error, "Unable to add control point to UPNP server: %d", result);
    return -1;
  }
  if (const NPT_Result result = engine.Start(); result != NPT_SUCCESS) {
    Log::Printf(LogLevel::Error, "Unable to start UPNP server: %d", result);
    // SSDP fixes port 1900, so the conflict cannot be settled by choosing another port here.
    if (result == NPT_ERROR_ADDRESS_IN_USE) {
      Log::Printf(LogLevel::Error, "Please make sure port 1900 is not in use by another application on the system");
    }
    return -1;
  }

  const int discoveryInterval = preferences.getInt("DlnaDeviceDiscoveryInterval");
  // Zero and negative values switch discovery off; 1 is the shortest interval handed to the
  // controller.
  if (discoveryInterval < 1) {
    Log::Printf(LogLevel::Info, "DLNA device discovery disabled");
  } else {
    Log::Printf(LogLevel::Debug, "DLNA device discovery enabled every %d seconds", discoveryInterval);
    const std::shared_ptr<TarnMediaConnectDelegate>& delegate = device->GetTarnDelegate();
    // The engine is already running, so requests can arrive before the delegate has its discovered
    // devices.
    delegate->setDiscoveredDevices(
        std::make_shared<TarnDlnaMediaController>(delegate->profileStore(), ctrlPoint, discoveryInterval));
  }
  Log::Printf(LogLevel::Debug, "Initialization complete");

  NamedMutex stop = NamedMutex::Open(options.stopSemaphoreName, NamedMutex::kOpenOrCreate);
  // Without the semaphore there is no stop signal to wait for, so EndProcess is never reached on
  // this path.
  if (!stop.isOpen()) WaitForever();
  // Blocks until the holder lets go, which is the signal to stop; the process then ends without
  // unlocking it here.
  stop.Lock();
  EndProcess(engine);
}

}  // namespace

int RunDlnaServer(const DlnaServerOptions& options) {
  TuneMemoryAllocator();
  StartIdleMemoryReturn(DropAgedDocuments);
  CrashReporter crashReporter("TARN DLNA SERVER");
  // Comes back only when start-up failed, so the result is -1. The crash reporter lives in this
  // frame and therefore spans the whole start-up and serving time.
  const int result = StartAndServe(options, crashReporter);
  // A failed start-up still ends through the process's stop, so its log lines reach the file.
  StopProcessThreads();
  return result;
}
