/*
 * Checks how a graphics card is named, looked up and written out. Fixed PCI numbers go into the
 * lookup functions, and the results are compared with literal strings and flag masks. The two
 * static tables are also walked as a whole, since the lookups depend on their order and contents.
 * The serialization tests fill a GPU by hand and read back the event list kept by a
 * RecordingWriter, so the order of attributes and elements is part of what they fix.
 */
#include "foundation/gpu/GpuInfo.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gpu/GpuCapabilities.h"
#include "foundation/gpu/PciDeviceNames.h"
#include "support/RecordingWriter.h"

namespace {

// A zero vendor gives "N/A" whatever else is set, and a zero device cuts the text after the
// vendor. The subsystem pair appears as soon as one half is non-zero, so 0 and 0x0001 print as
// "0000:0001".
TEST(GpuInfoTest, PciIdentityTextShowsOnlyTheKnownParts) {
  struct Case {
    uint16_t vendor, device, subsystemVendor, subsystemDevice;
    const char* text;
  };
  const Case cases[] = {
      {0x10de, 0x1c82, 0, 0, "10de:1c82"},
      {0x10de, 0x1c82, 0x1458, 0x3fbe, "10de:1c82:1458:3fbe"},
      {0x10de, 0x1c82, 0, 0x0001, "10de:1c82:0000:0001"},
      {0x8086, 0, 0x1458, 0x3fbe, "8086"},
      {0, 0x1c82, 0x1458, 0x3fbe, "N/A"},
      {0x1002, 0x00ab, 0, 0, "1002:00ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PciIdentityText(c.vendor, c.device, c.subsystemVendor, c.subsystemDevice), c.text) << c.text;
  }
}

// The text falls back in steps: a table row gives its name, a known vendor without a row gives the
// vendor and the four-digit device number, and an unknown vendor gives both numbers.
TEST(GpuInfoTest, DescribesDevicesFromTheNameTable) {
  EXPECT_EQ(GPU::describePciDevice(0x1002, 0x1304), "AMD Kaveri");
  EXPECT_EQ(GPU::describePciDevice(0x10de, 0x0192), "NVIDIA G80 [GeForce 8800 GTS]");
  EXPECT_EQ(GPU::describePciDevice(0x8086, 0x0162), "Intel IvyBridge GT2 [HD Graphics 4000]");
  // A known vendor, an unknown device; the table has no Apple rows at all.
  EXPECT_EQ(GPU::describePciDevice(0x8086, 0xfffe), "Unknown Intel (fffe)");
  EXPECT_EQ(GPU::describePciDevice(0x106b, 0x0001), "Unknown Apple (0001)");
  EXPECT_EQ(GPU::describePciDevice(0x1af4, 0x1050), "Unknown (1af4:1050)");
}

TEST(GpuInfoTest, NameTableIsSortedWithoutDuplicatesAndHoldsOnlyGraphicsVendors) {
  const auto table = PciDeviceNameTable();
  // Stops here if the table is nearly empty, because the order and vendor checks below would pass
  // on no rows.
  ASSERT_GT(table.size(), 2000u);
  // The predicate matches a neighbour pair that is not strictly ascending, so finding none proves
  // both the order and the absence of duplicates in one pass.
  EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](const PciDeviceName& a, const PciDeviceName& b) {
                return std::pair(a.vendorId, a.deviceId) >= std::pair(b.vendorId, b.deviceId);
              }) == table.end());
  for (const PciDeviceName& row : table) {
    EXPECT_TRUE(row.vendorId == 0x1002 || row.vendorId == 0x10de || row.vendorId == 0x8086) << row.vendorId;
  }
  EXPECT_STRNE(kPciDeviceNamesVersion, "unknown");
}

// Rows for one subsystem must stand before the general row of the same device: 152d:8990 gets
// 0x8425, while 152d:8991 falls through to 0x421. A vendor without rows yields 0.
TEST(GpuInfoTest, CapabilityTableFirstMatchingRowDecides) {
  struct Case {
    uint16_t vendor, device, subsystemVendor, subsystemDevice;
    uint64_t flags;
  };
  const Case cases[] = {
      {0x8086, 0x2a42, 0x1234, 0x5678, 0x421},
      {0x8086, 0x016a, 0x152d, 0x8990, 0x8425},  // before the device's general row
      {0x8086, 0x016a, 0x152d, 0x8991, 0x421},
      {0x8086, 0x9a49, 0, 0, 0x15be7},  // Intel catch-all
      {0x10de, 0x1340, 0x103c, 0x2b2b, 0xa8},
      {0x10de, 0x1340, 0, 0, 0xe8},
      {0x10de, 0x1427, 0x1458, 0xd003, 0xe8},
      {0x10de, 0x1427, 0x1458, 0xd004, 0xa8},
      {0x10de, 0x1401, 0, 0, 0xa8},  // the later 0xe8 row of this device is never reached
      {0x10de, 0x2204, 0, 0, 0xe8},  // NVIDIA catch-all
      {0x1002, 0x743f, 0, 0, 0xc0065},
      {0x1002, 0x73bf, 0, 0, 0xc0025},  // AMD catch-all
      {0x106b, 0x0001, 0, 0, 0},
      {0x1af4, 0x1050, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookUpGpuCapabilities(c.vendor, c.device, c.subsystemVendor, c.subsystemDevice), c.flags)
        << std::hex << c.vendor << ":" << c.device << ":" << c.subsystemVendor << ":" << c.subsystemDevice;
  }
  // Flags may use bits 0 to 19 only; 0xc0065, for instance, already has bits 18 and 19 set.
  for (const GpuCapabilityRow& row : GpuCapabilityTable()) EXPECT_EQ(row.flags >> 20, 0u);
}

// Each API picks a different field of the same GPU: the render node, the bus id behind "pci:", or
// the index. Names are matched with case, so "QSV" gets an empty argument where "qsv" gets one.
TEST(GpuInfoTest, HardwareDeviceArgumentPerApi) {
  GPU gpu;
  gpu.renderNode = "/dev/dri/renderD129";
  gpu.busId = "0000:3B:00.0";
  gpu.deviceIndex = 2;
  const std::pair<const char*, const char*> cases[] = {
      {"vaapi", "/dev/dri/renderD129"}, {"nvenc", "pci:0000:3B:00.0"}, {"nvdec", "pci:0000:3B:00.0"},
      {"cuda", "2"},   {"dxva2", "2"},  {"d3d11va", "2"}, {"qsv", "hw_any"}, {"QSV", ""}, {"videotoolbox", ""},
      {"", ""},
  };
  for (const auto& [api, argument] : cases) EXPECT_EQ(GPU::GetHardwareDeviceArgument(gpu, api), argument) << api;
}

TEST(GpuInfoTest, SerializesModelVendorIdentityAndEveryCapability) {
  GPU gpu;
  gpu.model = "Intel UHD Graphics 630";
  gpu.vendor = GPU::kVendorIntel;
  gpu.vendorId = 0x8086;
  gpu.deviceId = 0x3e92;
  gpu.flags = GpuCapability::kVaapi | GpuCapability::kZeroCopy | GpuCapability::kRadeonVk;
  RecordingWriter writer;
  gpu.Serialize(writer);

  std::vector<std::string> expected = {"start GPU", "attr model=text:Intel UHD Graphics 630", "attr vendor=text:intel",
                                       "attr pciDeviceID=text:8086:3e92", "end-start-tag", "start ComputingCapabilities"};
  for (std::size_t bit = 0; bit < kGpuCapabilityNames.size(); ++bit) {
    // The three flags set above occupy bits 0, 5 and 19. The other capabilities are still written,
    // with the value 0, so a reader sees the full list.
    const bool set = bit == 0 || bit == 5 || bit == 19;
    expected.push_back(std::string("attr ") + kGpuCapabilityNames[bit] + "=text:" + (set ? "1" : "0"));
  }
  expected.insert(expected.end(), {"end ComputingCapabilities", "end GPU"});
  EXPECT_EQ(writer.events, expected);
  EXPECT_EQ(gpu.ElementName(), "GPU");
}

TEST(GpuInfoTest, SerializeLeavesOutUnknownVendorAndMissingIdentity) {
  GPU gpu;
  gpu.model = "Unknown (1af4:1050)";
  gpu.vendor = GPU::kVendorUnknown;
  // The device number is left unset, so the identity shrinks to "1af4".
  gpu.vendorId = 0x1af4;
  RecordingWriter unknownVendor;
  gpu.Serialize(unknownVendor);
  // Four events reach just past the start tag, which is enough to show that no vendor attribute
  // was written.
  EXPECT_EQ(std::vector<std::string>(unknownVendor.events.begin(), unknownVendor.events.begin() + 4),
            (std::vector<std::string>{"start GPU", "attr model=text:Unknown (1af4:1050)",
                                      "attr pciDeviceID=text:1af4", "end-start-tag"}));

  gpu.vendor = GPU::kVendorNvidia;
  // Without a vendor number the identity attribute disappears altogether instead of reading "N/A".
  gpu.vendorId = 0;
  // An entry of the attribute map wins over the field of the same name.
  gpu.attributes()["model"] = std::string("Override");
  RecordingWriter noIdentity;
  gpu.Serialize(noIdentity);
  EXPECT_EQ(std::vector<std::string>(noIdentity.events.begin(), noIdentity.events.begin() + 4),
            (std::vector<std::string>{"start GPU", "attr model=text:Override", "attr vendor=text:nvidia",
                                      "end-start-tag"}));
}

TEST(GpuInfoTest, VendorAndLocationNames) {
  const char* vendors[] = {"apple", "intel", "nvidia", "amd", "unknown", "?"};
  // The array index is the vendor number, so this fixes the numbering as well as the names; 5 is
  // one past the last and gives "?".
  for (int32_t vendor = 0; vendor <= 5; ++vendor) EXPECT_STREQ(GpuVendorName(vendor), vendors[vendor]);
  EXPECT_STREQ(GpuVendorName(-1), "?");
  const char* locations[] = {"builtin", "slot", "external", "unknown", "?"};
  for (int32_t location = 0; location <= 4; ++location) EXPECT_STREQ(GpuLocationName(location), locations[location]);
}

}  // namespace
