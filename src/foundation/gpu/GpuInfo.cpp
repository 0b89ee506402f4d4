/*
 * Turns device records into text: model names, PCI identities, hardware API arguments and the
 * serialized element. Detection calls describePciDevice for the model of a libdrm device and
 * PciIdentityText for the first part of its id, and Serialize writes that same identity text
 * again, so a change of format there alters stored ids as well as output. The functions keep no
 * state of their own; ComputeList just forwards to the process-wide detector.
 */
#include "foundation/gpu/GpuInfo.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/gpu/GpuCapabilities.h"
#include "foundation/gpu/GpuDetector.h"
#include "foundation/gpu/PciDeviceNames.h"

namespace {

// A null result makes describePciDevice give both ids in hex without searching the name table.
const char* PciVendorName(uint16_t vendorId) {
  switch (vendorId) {
    case 0x1002:
      return "AMD";
    case 0x106b:
      return "Apple";
    case 0x10de:
      return "NVIDIA";
    case 0x8086:
      return "Intel";
    default:
      return nullptr;
  }
}

}  // namespace

std::vector<GPU> GPU::ComputeList() { return GpuDetector::ProcessWide().computeList(); }

std::string GPU::GetHardwareDeviceArgument(const GPU& gpu, std::string_view api) {
  // Empty for a device that only the CUDA phase found, since that phase sets no render node.
  if (api == "vaapi") return gpu.renderNode;
  if (api == "nvenc" || api == "nvdec") return fmt::format("pci:{}", gpu.busId);
  if (api == "cuda" || api == "dxva2" || api == "d3d11va") return std::to_string(gpu.deviceIndex);
  if (api == "qsv") return "hw_any";
  return {};
}

std::string GPU::describePciDevice(uint16_t vendorId, uint16_t deviceId) {
  const char* vendorName = PciVendorName(vendorId);
  if (vendorName == nullptr) return fmt::format("Unknown ({:04x}:{:04x})", vendorId, deviceId);
  const std::span<const PciDeviceName> table = PciDeviceNameTable();
  // The binary search relies on the table being sorted by vendor id, then device id. It yields the
  // first row not below the key, which may be another device: with rows 0x1000 and 0x1010, a
  // search for 0x1005 stops at 0x1010. Hence the equality check that follows.
  const auto found = std::lower_bound(table.begin(), table.end(), std::pair(vendorId, deviceId),
                                      [](const PciDeviceName& row, const std::pair<uint16_t, uint16_t>& key) {
                                        return std::pair(row.vendorId, row.deviceId) < key;
                                      });
  if (found != table.end() && found->vendorId == vendorId && found->deviceId == deviceId) {
    return fmt::format("{} {}", vendorName, found->name);
  }
  return fmt::format("Unknown {} ({:04x})", vendorName, deviceId);
}

std::string GPU::ElementName() const { return "GPU"; }

void GPU::Serialize(ElementWriter& writer) const {
  constexpr bool kSkipIfMapped = true;
  WriteElement(writer, "GPU");
  WriteAttribute(writer, "model", model, kSkipIfMapped);
  if (vendor != kVendorUnknown) WriteAttribute(writer, "vendor", std::string(GpuVendorName(vendor)), kSkipIfMapped);
  // Without this check a record with no PCI identity would be written as "N/A".
  if (vendorId != 0) WriteAttribute(writer, "pciDeviceID", pciIdentity(), kSkipIfMapped);
  writer.EndStartTag();
  WriteElement(writer, "ComputingCapabilities");
  // An index into the name array is also the bit number, so both must keep the same order. Flags
  // 0xa8 (bits 3, 5 and 7) give "1" for cuda, zeroCopy and toneMapping and "0" for the rest.
  for (std::size_t bit = 0; bit < kGpuCapabilityNames.size(); ++bit) {
    const bool set = (flags & (uint64_t{1} << bit)) != 0;
    WriteAttribute(writer, kGpuCapabilityNames[bit], std::string(set ? "1" : "0"), kSkipIfMapped);
  }
  writer.EndElementNamed("ComputingCapabilities");
  writer.EndElementNamed("GPU");
}

std::string GPU::pciIdentity() const {
  return PciIdentityText(vendorId, deviceId, subsystemVendorId, subsystemDeviceId);
}

std::string PciIdentityText(uint16_t vendorId, uint16_t deviceId, uint16_t subsystemVendorId,
                            uint16_t subsystemDeviceId) {
  if (vendorId == 0) return "N/A";
  std::string text = fmt::format("{:04x}", vendorId);
  if (deviceId != 0) {
    text += fmt::format(":{:04x}", deviceId);
    // One nonzero half is enough to write both, so 0x1458 with 0 gives ":1458:0000". With a device
    // id of 0 the subsystem is left out altogether.
    if (subsystemVendorId != 0 || subsystemDeviceId != 0) {
      text += fmt::format(":{:04x}:{:04x}", subsystemVendorId, subsystemDeviceId);
    }
  }
  return text;
}

const char* GpuVendorName(int32_t vendor) {
  switch (vendor) {
    case GPU::kVendorApple:
      return "apple";
    case GPU::kVendorIntel:
      return "intel";
    case GPU::kVendorNvidia:
      return "nvidia";
    case GPU::kVendorAmd:
      return "amd";
    case GPU::kVendorUnknown:
      return "unknown";
    default:
      return "?";
  }
}

const char* GpuLocationName(int32_t location) {
  switch (location) {
    case GPU::kLocationBuiltin:
      return "builtin";
    case GPU::kLocationSlot:
      return "slot";
    case GPU::kLocationExternal:
      return "external";
    case GPU::kLocationUnknown:
      return "unknown";
    default:
      return "?";
  }
}
