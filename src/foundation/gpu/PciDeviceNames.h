// The built-in table of graphics device names from the public PCI ID
// database (AMD, NVIDIA and Intel display devices). The table is generated
// by scripts/generate_pci_names.py and sorted by (vendor id, device id), with
// no key twice.
#pragma once

#include <cstdint>
#include <span>

struct PciDeviceName {
  uint16_t vendorId;
  uint16_t deviceId;
  const char* name;
};

// The whole table, sorted ascending by vendor id, then device id.
std::span<const PciDeviceName> PciDeviceNameTable();

// The PCI ID database version the table was generated from.
extern const char* const kPciDeviceNamesVersion;
