// The capability flags of graphics devices and the built-in table that gives
// them per PCI identity. A table field of 0xFFFF matches any value; the first
// row whose four fields all match decides.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Capability bits 0-19; the names are the attribute names GPU::Serialize
// writes.
namespace GpuCapability {
inline constexpr uint64_t kVaapi = 1ULL << 0;
inline constexpr uint64_t kOpencl = 1ULL << 1;
inline constexpr uint64_t kVulkan = 1ULL << 2;
inline constexpr uint64_t kCuda = 1ULL << 3;
inline constexpr uint64_t kQsv = 1ULL << 4;
inline constexpr uint64_t kZeroCopy = 1ULL << 5;
inline constexpr uint64_t kHevc10Bit = 1ULL << 6;
inline constexpr uint64_t kToneMapping = 1ULL << 7;
inline constexpr uint64_t kNoRateControl = 1ULL << 8;
inline constexpr uint64_t kVaapiToneMapping = 1ULL << 9;
inline constexpr uint64_t kIntelVaapiDriver = 1ULL << 10;
inline constexpr uint64_t kIntelMediaDriver = 1ULL << 11;
inline constexpr uint64_t kIntelComputeRuntime = 1ULL << 12;
inline constexpr uint64_t kIntelComputeRuntimeLegacy = 1ULL << 13;
inline constexpr uint64_t kIntelVk = 1ULL << 14;
inline constexpr uint64_t kIntelHasVk = 1ULL << 15;
inline constexpr uint64_t kIntelVpl = 1ULL << 16;
inline constexpr uint64_t kR600Va = 1ULL << 17;
inline constexpr uint64_t kRadeonSiVa = 1ULL << 18;
inline constexpr uint64_t kRadeonVk = 1ULL << 19;
}  // namespace GpuCapability

// The names of bits 0 to 19, in bit order.
inline constexpr std::array<const char*, 20> kGpuCapabilityNames = {
    "vaapi",           "opencl",           "vulkan",
    "cuda",            "qsv",              "zeroCopy",
    "hevc10Bit",       "toneMapping",      "noRateControl",
    "vaapiToneMapping", "intelVaapiDriver", "intelMediaDriver",
    "intelComputeRuntime", "IntelComputeRuntimeLegacy", "intelVk",
    "intelHasVk",      "intelVPL",         "r600VA",
    "radeonSIVA",      "radeonVk"};

// A field value that matches anything.
inline constexpr uint16_t kAnyPciId = 0xFFFF;

struct GpuCapabilityRow {
  uint16_t vendorId;
  uint16_t deviceId;
  uint16_t subsystemVendorId;
  uint16_t subsystemDeviceId;
  uint64_t flags;
};

// The table in lookup order: Intel, NVIDIA and AMD rows, each vendor's group
// ending with its catch-all row.
std::span<const GpuCapabilityRow> GpuCapabilityTable();

// The flags of the first matching row; 0 when no row matches.
uint64_t LookUpGpuCapabilities(uint16_t vendorId, uint16_t deviceId, uint16_t subsystemVendorId,
                               uint16_t subsystemDeviceId);
