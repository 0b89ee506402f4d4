// Device discovery for client mapping: searches the network for UPnP root
// devices every interval, records each device that the control point reports
// by its uuid and by its address, and chooses for it the client profile
// whose device-description rules match it. The client mapping then answers a
// request from that address with that profile.
//
// A device is recorded under the host of its URL base, which the layer's
// control point only takes from a description fetched from the address that
// announced the device; descriptions elsewhere are never fetched.
//
// Threading: the control point calls OnDeviceAdded and OnDeviceRemoved on
// its thread; devicesAt is called by request threads, any number at once.
// One recursive mutex guards both maps and every device record; devicesAt
// hands out copies. The profile store is read without a lock (it never
// changes) and must outlive the controller.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dlna_server/ClientProfileStore.h"
#include "dlna_server/DlnaDevice.h"
#include "kit/PLT_MediaController.h"

// The host of the device's URL base; "" with a WARN line when there is none.
std::string DeviceAddress(const PLT_DeviceDataReference& device);

class TarnDlnaMediaController : public PLT_MediaController,
                                public PLT_MediaControllerDelegate,
                                public DiscoveredDevices {
 public:
  // Registers with `ctrlPoint` and starts two repeating searches for
  // "upnp:rootdevice" (MX 1), at once and then every `intervalSeconds`: to
  // 255.255.255.255:1900 and to 239.255.255.250:1900.
  TarnDlnaMediaController(const ClientProfileStore& store, PLT_CtrlPointReference ctrlPoint, int intervalSeconds);
  ~TarnDlnaMediaController() override;

  bool devicesAt(const std::string& address, std::vector<DlnaDevice>& devices) const override;

  NPT_Result OnDeviceAdded(PLT_DeviceDataReference& device) override;
  NPT_Result OnDeviceRemoved(PLT_DeviceDataReference& device) override;

  // PLT_MediaControllerDelegate: every renderer is kept; nothing else is done.
  bool OnMRAdded(PLT_DeviceDataReference& /*device*/) override { return true; }
  void OnMRRemoved(PLT_DeviceDataReference& /*device*/) override {}

 private:
  using DeviceHandle = std::shared_ptr<DlnaDevice>;
  // Removes `device` from its address's list (and the address when the list
  // empties). REQUIRES: mutex_ held.
  void unmapDevice(const DlnaDevice& device);

  const ClientProfileStore& store_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<std::vector<DeviceHandle>>> addressMap_;  // guarded by mutex_
  std::map<std::string, DeviceHandle> deviceMap_;                                 // guarded by mutex_, by uuid
};
