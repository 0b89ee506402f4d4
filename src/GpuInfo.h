// One graphics device of the machine as detection describes it: model,
// vendor, PCI identity, bus address, render node and capability flags.
// Detection fills these records; the media decision engine keeps them in its
// decisions and media settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct GPU {
  // Readable name of the device.
  std::string model;
  // The first device found.
  bool isDefault = false;
  // 0 builtin, 1 slot, 2 external, 3 unknown.
  int32_t location = 3;
  // 0 apple, 1 intel, 2 nvidia, 3 amd, 4 unknown.
  int32_t vendor = 4;
  // Capability bits 0-19 ("vaapi", "opencl", "vulkan", "cuda", ...).
  uint64_t flags = 0;
  // "<PCI identity>@<bus address>", with "#<n>" when the same id was found
  // before; the value the preference HardwareDevicePath stores.
  std::string id;
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint16_t subsystemVendorId = 0;
  uint16_t subsystemDeviceId = 0;
  // Position in the device list, or the driver's device ordinal.
  uint64_t deviceIndex = 0;
  // PCI bus address ("dddd:bb:dd.f").
  std::string busId;
  // Path of the DRM render node; empty for a device found through its driver.
  std::string renderNode;

  // The device argument a hardware video API expects for this device: the
  // render node for "vaapi", "pci:<busId>" for "nvenc" and "nvdec", the
  // device index for "cuda", "dxva2" and "d3d11va", "hw_any" for "qsv"; ""
  // for any other name (compared exactly).
  std::string GetHardwareDeviceArgument(std::string_view api) const;
};
