#include "foundation/gpu/GpuCapabilities.h"

// The table's names live in the flags' own namespace, which gives them the
// flag names without a using-directive that would reach past this file.
namespace GpuCapability {
namespace {

constexpr uint16_t kIntel = 0x8086;
constexpr uint16_t kNvidia = 0x10de;
constexpr uint16_t kAmd = 0x1002;
constexpr uint16_t kAny = kAnyPciId;

// Flag sets shared by several rows.
constexpr uint64_t kIntelLegacyVaapi = kVaapi | kZeroCopy | kIntelVaapiDriver;  // 0x421
constexpr uint64_t kIntelModern = kVaapi | kOpencl | kVulkan | kZeroCopy | kHevc10Bit | kToneMapping |
                                  kNoRateControl | kVaapiToneMapping | kIntelMediaDriver | kIntelComputeRuntime |
                                  kIntelVk | kIntelVpl;  // 0x15be7
constexpr uint64_t kNvidiaBasic = kCuda | kZeroCopy | kToneMapping;  // 0xa8
constexpr uint64_t kNvidiaHevc10 = kNvidiaBasic | kHevc10Bit;         // 0xe8
constexpr uint64_t kAmdBasic = kVaapi | kVulkan | kZeroCopy | kRadeonSiVa | kRadeonVk;  // 0xc0025

// Rows that matter for lookups: devices whose flags differ from their vendor's
// catch-all, rows whose order decides (a subsystem-specific row before the
// device's general row), then the catch-all that ends each vendor's group.
constexpr GpuCapabilityRow kCapabilityRows[] = {
    // Intel
    {kIntel, 0x2a42, kAny, kAny, kIntelLegacyVaapi},
    {kIntel, 0x016a, 0x152d, 0x8990, kIntelLegacyVaapi | kVulkan | kIntelHasVk},  // 0x8425
    {kIntel, 0x016a, kAny, kAny, kIntelLegacyVaapi},
    {kIntel, kAny, kAny, kAny, kIntelModern},
    // NVIDIA
    {kNvidia, 0x1340, 0x103c, 0x2b2b, kNvidiaBasic},
    {kNvidia, 0x1427, 0x1458, 0xd003, kNvidiaHevc10},
    {kNvidia, 0x1427, kAny, kAny, kNvidiaBasic},
    {kNvidia, 0x1401, kAny, kAny, kNvidiaBasic},
    {kNvidia, 0x1401, kAny, kAny, kNvidiaHevc10},  // never reached: the row above matches first
    {kNvidia, kAny, kAny, kAny, kNvidiaHevc10},
    // AMD
    {kAmd, 0x743f, kAny, kAny, kAmdBasic | kHevc10Bit},  // 0xc0065
    {kAmd, kAny, kAny, kAny, kAmdBasic},
};

bool Matches(uint16_t field, uint16_t value) { return field == kAny || field == value; }

}  // namespace
}  // namespace GpuCapability

std::span<const GpuCapabilityRow> GpuCapabilityTable() { return GpuCapability::kCapabilityRows; }

uint64_t LookUpGpuCapabilities(uint16_t vendorId, uint16_t deviceId, uint16_t subsystemVendorId,
                               uint16_t subsystemDeviceId) {
  for (const GpuCapabilityRow& row : GpuCapability::kCapabilityRows) {
    using GpuCapability::Matches;
    if (Matches(row.vendorId, vendorId) && Matches(row.deviceId, deviceId) &&
        Matches(row.subsystemVendorId, subsystemVendorId) && Matches(row.subsystemDeviceId, subsystemDeviceId)) {
      return row.flags;
    }
  }
  return 0;
}
