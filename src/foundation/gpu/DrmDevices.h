// The machine's DRM devices as libdrm lists them, reduced to what GPU
// detection reads, behind an interface so detection can be fed fake devices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One device of drmGetDevices2.
struct DrmDeviceInfo {
  // The bus type is PCI.
  bool isPci = false;
  // The device has a render node (available-nodes bit 4).
  bool hasRenderNode = false;
  // Both the PCI bus information and the PCI device information are present.
  bool hasPciInfo = false;
  // PCI bus address.
  uint16_t domain = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  // PCI identity.
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint16_t subsystemVendorId = 0;
  uint16_t subsystemDeviceId = 0;
  // Path of the render node, when there is one.
  std::string renderNode;
};

// What the second drmGetDevices2 call gave: its result (the number of
// devices, <= 0 on failure) and the devices.
struct DrmDeviceFetch {
  int result = 0;
  std::vector<DrmDeviceInfo> devices;
};

class DrmDeviceSource {
 public:
  virtual ~DrmDeviceSource() = default;
  // The number of devices (drmGetDevices2 without an array); <= 0: none.
  virtual int countDevices() = 0;
  // Up to `maxDevices` devices; libdrm's own records are freed before it
  // returns.
  virtual DrmDeviceFetch fetchDevices(int maxDevices) = 0;
};

// The source over libdrm.
std::shared_ptr<DrmDeviceSource> MakeLibdrmDeviceSource();
