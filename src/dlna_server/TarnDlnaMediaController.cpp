/*
 * Keeps a record of each DLNA device on the network and finds the records by network address.
 * Discovery notices arrive in OnDeviceAdded and OnDeviceRemoved, which keep two maps in step under
 * one mutex: deviceMap_ by uuid and addressMap_ from an address to the devices there. Both maps
 * hold handles to the same record, so a refresh through one shows in the other. A record must
 * leave the list of its old address before its address field is overwritten.
 */
#include "dlna_server/TarnDlnaMediaController.h"

#include <algorithm>

#include "dlna_server/ClientMapping.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/text/LoggableText.h"

namespace {

// Overwrites the record in place and leaves its profile alone. The caller holds mutex_, which
// guards the record, and the device's lock, which guards the fields read.
void RefreshDevice(DlnaDevice& record, const PLT_DeviceData& device, const std::string& address) {
  const PLT_DeviceFields& fields = device.GetFields();
  record.type = device.GetType();
  record.uuid = device.GetUUID();
  record.address = address;
  record.friendlyName = fields.friendlyName;
  record.modelName = fields.modelName;
  record.modelNumber = fields.modelNumber;
  record.modelUrl = fields.modelURL;
  record.modelDescription = fields.modelDescription;
  record.manufacturer = fields.manufacturer;
  record.manufacturerUrl = fields.manufacturerURL;
  record.serialNumber = fields.serialNumber;
}

}  // namespace

// The address is the host of the device's base URL, and empty when there is none. The device's
// lock is taken here for the warning, so callers in this code call it before locking the device
// themselves.
std::string DeviceAddress(const PLT_DeviceDataReference& device) {
  const NPT_HttpUrl& base = device->GetURLBase();
  if (base.IsValid() && !base.GetHost().empty()) return base.GetHost();
  std::lock_guard lock(device->GetLock());
  const PLT_DeviceFields& fields = device->GetFields();
  Log::Printf(LogLevel::Warn,
              "Unable to obtain device address: friendlyName=%s, type=%s, modelDescription=%s, uuid=%s",
              LoggableText(fields.friendlyName).c_str(), LoggableText(device->GetType()).c_str(),
              LoggableText(fields.modelDescription).c_str(), LoggableText(device->GetUUID()).c_str());
  return {};
}

TarnDlnaMediaController::TarnDlnaMediaController(const ClientProfileStore& store, PLT_CtrlPointReference ctrlPoint,
                                                 int intervalSeconds)
    : PLT_MediaController(ctrlPoint), store_(store) {
  SetDelegate(this);
  // The control point tracks nothing until a search is asked for, so no
  // notice can reach this object before it is complete.
  const NPT_TimeInterval interval = NPT_TimeInterval::FromSeconds(intervalSeconds);
  // The same search for root devices goes to the broadcast address and to the SSDP multicast
  // group. A device that answers both still gets one record, because records are keyed by uuid.
  ctrlPoint->Discover(NPT_HttpUrl("255.255.255.255", 1900, "/*"), "upnp:rootdevice", 1, interval);
  ctrlPoint->Discover(NPT_HttpUrl("239.255.255.250", 1900, "/*"), "upnp:rootdevice", 1, interval);
}

// Unregistered before the maps go, so no notice arrives half-way.
TarnDlnaMediaController::~TarnDlnaMediaController() { StopListening(); }

bool TarnDlnaMediaController::devicesAt(const std::string& address, std::vector<DlnaDevice>& devices) const {
  std::lock_guard lock(mutex_);
  const auto found = addressMap_.find(address);
  if (found == addressMap_.end()) return false;
  // Copies are appended while the lock is held, so the caller's devices do not change with later
  // notices. What the vector already held stays, and an unknown address leaves it untouched.
  for (const DeviceHandle& device : *found->second) devices.push_back(*device);
  return true;
}

NPT_Result TarnDlnaMediaController::OnDeviceAdded(PLT_DeviceDataReference& device) {
  if (GetSettings().getBool("LogVerbose")) {
    std::lock_guard lock(device->GetLock());
    const PLT_DeviceFields& fields = device->GetFields();
    const std::string friendlyName = LoggableText(fields.friendlyName);
    Log::Printf(LogLevel::Verbose, "Found device %s of type %s with %d services and uuid %s at %s",
                friendlyName.c_str(), LoggableText(device->GetType()).c_str(),
                static_cast<int>(device->GetServices().size()), LoggableText(device->GetUUID()).c_str(),
                LoggableText(device->GetURLBase().ToString()).c_str());
    for (const PLT_ServiceReference& service : device->GetServices()) {
      Log::Printf(LogLevel::Verbose, "Device %s has service %s of type %s with id %s", friendlyName.c_str(),
                  LoggableText(service->GetServiceName()).c_str(), LoggableText(service->GetServiceType()).c_str(),
                  LoggableText(service->GetServiceID()).c_str());
    }
  }

  const std::string address = DeviceAddress(device);
  const std::string& uuid = device->GetUUID();
  // Without a uuid the device would share the key "" with every other such device, so it is not
  // recorded. It is still passed to the base class below, as is one without an address.
  if (!address.empty() && uuid.empty()) {
    Log::Printf(LogLevel::Warn, "DLNA device at %s has no uuid and cannot be matched to a profile", address.c_str());
  } else if (!address.empty()) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    // A new uuid inserts an empty handle at once, so the count logged below already includes this
    // device: the first one logs 1.
    DeviceHandle& record = deviceMap_[uuid];
    if (!record) {
      record = std::make_shared<DlnaDevice>();
      Log::Printf(LogLevel::Verbose, "%d distinct DLNA devices on network", static_cast<int>(deviceMap_.size()));
      changed = true;
    } else if (record->address != address) {
      // The device has moved. This has to come before RefreshDevice, since unmapDevice finds the
      // old list by the address still in the record.
      unmapDevice(*record);
      changed = true;
    }
    {
      // Locks nest in this order, mutex_ and then the device's; the verbose block above has
      // released the device's lock by now.
      std::lock_guard deviceLock(device->GetLock());
      RefreshDevice(*record, *device, address);
    }
    // A repeated notice from the same address refreshes the fields but keeps the profile and adds
    // no second list entry. The profile is chosen after the refresh because the choice reads the
    // record.
    if (changed) {
      record->profile = ChooseDeviceProfile(store_, *record);
      if (record->profile) {
        Log::Printf(LogLevel::Debug, "Device %s at %s will use %s profile", LoggableText(record->friendlyName).c_str(),
                    address.c_str(), record->profile->name.c_str());
      }
      auto& list = addressMap_[address];
      if (!list) list = std::make_shared<std::vector<DeviceHandle>>();
      Log::Printf(LogLevel::Verbose, "Mapping device: %s to device '%s' of type '%s' with uuid '%s'", address.c_str(),
                  LoggableText(record->friendlyName).c_str(), LoggableText(record->type).c_str(),
                  LoggableText(record->uuid).c_str());
      list->push_back(record);
    }
  }
  return PLT_MediaController::OnDeviceAdded(device);
}

NPT_Result TarnDlnaMediaController::OnDeviceRemoved(PLT_DeviceDataReference& device) {
  if (!DeviceAddress(device).empty()) {
    std::lock_guard lock(mutex_);
    const auto found = deviceMap_.find(device->GetUUID());
    if (found != deviceMap_.end()) {
      // Uses the address in the record, not the one the device reports now, so the entry is found
      // where it was added. The record leaves its list before the uuid map lets go of it.
      unmapDevice(*found->second);
      deviceMap_.erase(found);
      Log::Printf(LogLevel::Verbose, "%d distinct DLNA devices on network", static_cast<int>(deviceMap_.size()));
    }
  }
  return PLT_MediaController::OnDeviceRemoved(device);
}

// Takes a record off the list of its recorded address; does nothing if that address has no list.
// Requires mutex_ to be held by the caller.
void TarnDlnaMediaController::unmapDevice(const DlnaDevice& device) {
  const auto found = addressMap_.find(device.address);
  if (found == addressMap_.end()) return;
  std::vector<DeviceHandle>& list = *found->second;
  const auto first = std::find_if(list.begin(), list.end(),
                                  [&](const DeviceHandle& entry) { return entry->uuid == device.uuid; });
  if (first != list.end()) {
    // A copy of the handle, not a reference: std::erase shifts the list's elements while
    // comparing, which would change a value that lives inside the list.
    const DeviceHandle same = *first;
    Log::Printf(LogLevel::Verbose, "Unmapping device: %s to device '%s' of type '%s' with uuid '%s'",
                device.address.c_str(), LoggableText(device.friendlyName).c_str(), LoggableText(device.type).c_str(),
                LoggableText(device.uuid).c_str());
    std::erase(list, same);
  }
  // Dropping an empty list makes devicesAt return false for an address with no devices left. The
  // reference `list` is dangling afterwards, so this stays the last step.
  if (list.empty()) addressMap_.erase(found);
}
