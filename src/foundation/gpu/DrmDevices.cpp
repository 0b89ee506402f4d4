/*
 * Lists the machine's DRM devices through libdrm and reduces each to a DrmDeviceInfo. A caller can
 * ask for the count first, then fetch up to that many. Describe copies the needed values out, so
 * nothing returned points into libdrm's own records.
 */
#include "foundation/gpu/DrmDevices.h"

#include <algorithm>
#include <span>

#include <xf86drm.h>

#include "foundation/threads/AtScopeExit.h"

namespace {

DrmDeviceInfo Describe(const drmDevice& device) {
  DrmDeviceInfo info;
  info.isPci = device.bustype == DRM_BUS_PCI;
  info.hasRenderNode = (device.available_nodes & (1 << DRM_NODE_RENDER)) != 0;
  if (info.hasRenderNode && device.nodes != nullptr && device.nodes[DRM_NODE_RENDER] != nullptr) {
    info.renderNode = device.nodes[DRM_NODE_RENDER];
  }
  // businfo and deviceinfo are unions, so their pci members may be read only for a PCI device.
  if (!info.isPci) return info;
  const drmPciBusInfo* bus = device.businfo.pci;
  const drmPciDeviceInfo* pci = device.deviceinfo.pci;
  info.hasPciInfo = bus != nullptr && pci != nullptr;
  if (!info.hasPciInfo) return info;
  info.domain = bus->domain;
  info.bus = bus->bus;
  info.device = bus->dev;
  info.function = bus->func;
  info.vendorId = pci->vendor_id;
  info.deviceId = pci->device_id;
  info.subsystemVendorId = pci->subvendor_id;
  info.subsystemDeviceId = pci->subdevice_id;
  return info;
}

class LibdrmDeviceSource final : public DrmDeviceSource {
 public:
  int countDevices() override { return ::drmGetDevices2(0, nullptr, 0); }

  DrmDeviceFetch fetchDevices(int maxDevices) override {
    DrmDeviceFetch fetch;
    // A negative count, libdrm's error result, would otherwise turn into a huge vector size below.
    if (maxDevices <= 0) return fetch;
    std::vector<drmDevicePtr> devices(static_cast<size_t>(maxDevices), nullptr);
    fetch.result = ::drmGetDevices2(0, devices.data(), maxDevices);
    if (fetch.result <= 0) return fetch;
    // Only the entries the array could hold were filled in.
    const int filled = std::min(fetch.result, maxDevices);
    // Set up before the copying starts, so the records are freed even if an allocation in the loop
    // throws.
    const AtScopeExit freeDevices([&] { ::drmFreeDevices(devices.data(), filled); });
    fetch.devices.reserve(static_cast<size_t>(filled));
    for (const drmDevicePtr device : std::span(devices).first(static_cast<size_t>(filled))) {
      if (device != nullptr) fetch.devices.push_back(Describe(*device));
    }
    return fetch;
  }
};

}  // namespace

std::shared_ptr<DrmDeviceSource> MakeLibdrmDeviceSource() { return std::make_shared<LibdrmDeviceSource>(); }
