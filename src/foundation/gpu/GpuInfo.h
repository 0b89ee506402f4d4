// One graphics device of the machine as detection describes it: model,
// vendor, PCI identity, bus address, render node and capability flags, and
// the machine's list of them (GPU::ComputeList, detected once per process).
// The media decision engine keeps these records in its decisions and media
// settings; the preference display texts offer them as hardware devices.
//
// Threading: a record is a plain value; ComputeList may be called from any
// thread (see GpuDetector.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/Serializable.h"

class GPU : public Serializable {
 public:
  // `location` values; detection produces only builtin and unknown.
  static constexpr int32_t kLocationBuiltin = 0;
  static constexpr int32_t kLocationSlot = 1;
  static constexpr int32_t kLocationExternal = 2;
  static constexpr int32_t kLocationUnknown = 3;
  // `vendor` values, in the order that ranks devices of otherwise equal merit.
  static constexpr int32_t kVendorApple = 0;
  static constexpr int32_t kVendorIntel = 1;
  static constexpr int32_t kVendorNvidia = 2;
  static constexpr int32_t kVendorAmd = 3;
  static constexpr int32_t kVendorUnknown = 4;

  GPU() = default;
  ~GPU() override = default;
  GPU(const GPU&) = default;
  GPU& operator=(const GPU&) = default;
  GPU(GPU&&) = default;
  GPU& operator=(GPU&&) = default;

  // The machine's devices in the order found; detection runs on the first
  // call of the process only, later calls return copies of the same list.
  static std::vector<GPU> ComputeList();

  // The device argument a hardware video API expects (exact, case-sensitive
  // API names): "vaapi" the render node; "nvenc" and "nvdec" "pci:<busId>";
  // "cuda", "dxva2" and "d3d11va" the decimal deviceIndex; "qsv" "hw_any";
  // anything else "".
  static std::string GetHardwareDeviceArgument(const GPU& gpu, std::string_view api);

  // "<vendor name> <name from the PCI name table>", "Unknown <vendor name>
  // (<device id>)" for a device of a known vendor missing from the table, or
  // "Unknown (<vendor id>:<device id>)" for any other vendor.
  static std::string describePciDevice(uint16_t vendorId, uint16_t deviceId);

  // "GPU".
  std::string ElementName() const override;
  // Writes the element "GPU" (the attribute map, "model", "vendor" unless
  // unknown, "pciDeviceID" unless the vendor id is 0), then the child element
  // "ComputingCapabilities" with one "1"/"0" attribute per capability bit.
  void Serialize(ElementWriter& writer) const override;

  // The PCI identity text of this record (PciIdentityText).
  std::string pciIdentity() const;

  // Readable name of the device.
  std::string model;
  // The first device found.
  bool isDefault = false;
  // kLocation... value.
  int32_t location = kLocationUnknown;
  // kVendor... value.
  int32_t vendor = kVendorUnknown;
  // Capability bits 0-19 (GpuCapabilities.h).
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
  // PCI bus address: "dddd:bb:dd.f" from libdrm, the driver's text otherwise.
  std::string busId;
  // Path of the DRM render node; empty for a device found through its driver.
  std::string renderNode;
};

// "N/A" when the vendor id is 0; else the vendor id, then ":<device id>" when
// that is not 0, and then ":<subsystem vendor>:<subsystem device>" when either
// is not 0 (four lower-case hex digits each).
std::string PciIdentityText(uint16_t vendorId, uint16_t deviceId, uint16_t subsystemVendorId,
                            uint16_t subsystemDeviceId);

// "apple", "intel", "nvidia", "amd", "unknown"; "?" for any other value.
const char* GpuVendorName(int32_t vendor);
// "builtin", "slot", "external", "unknown"; "?" for any other value.
const char* GpuLocationName(int32_t location);
