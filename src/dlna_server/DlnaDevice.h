// A UPnP device that discovery found on the network, as the client mapping
// sees it: its type, uuid and address, the description fields that
// device-description rules test, and the client profile chosen for it.
#pragma once

#include <string>
#include <vector>

#include "client_profiles/ClientProfile.h"

struct DlnaDevice {
  std::string type;
  std::string uuid;
  // IP address text of the device's URL base.
  std::string address;
  std::string friendlyName;
  std::string modelName;
  std::string modelNumber;
  std::string modelUrl;
  std::string modelDescription;
  std::string manufacturer;
  std::string manufacturerUrl;
  std::string serialNumber;
  // The profile chosen for the device; empty when none matched.
  ClientProfileHandle profile;
};

// Where the client mapping asks for the devices found at a client's address.
//
// Threading: devicesAt may be called from any thread, any number at once.
class DiscoveredDevices {
 public:
  virtual ~DiscoveredDevices() = default;
  // Appends copies of the devices recorded at `address` to `devices`, in the
  // order they were recorded; false when none is recorded there.
  virtual bool devicesAt(const std::string& address, std::vector<DlnaDevice>& devices) const = 0;
};
