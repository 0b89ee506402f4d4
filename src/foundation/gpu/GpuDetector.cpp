/*
 * Builds the machine's list of graphics devices once and remembers which one ranks best. The first
 * computeList or bestIndex call takes the mutex and runs detect, which reads the libdrm devices
 * and then, unless fetching them failed, goes on to the NVIDIA phase. Both phases append through
 * addDevice, which looks up the capability flags, makes the id unique and updates bestIndex_.
 * Later calls answer from the stored list until resetForTesting clears it.
 */
#include "foundation/gpu/GpuDetector.h"

#include <utility>

#include <fmt/format.h>

#include "foundation/gpu/DrmDevices.h"
#include "foundation/gpu/GpuCapabilities.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/system/SharedLibrary.h"
#include "foundation/threads/NoDestructor.h"

namespace {

constexpr uint16_t kAppleVendorId = 0x106b;
constexpr uint16_t kIntelVendorId = 0x8086;
constexpr uint16_t kNvidiaVendorId = 0x10de;
constexpr uint16_t kAmdVendorId = 0x1002;

int32_t VendorOf(uint16_t vendorId) {
  switch (vendorId) {
    case kAppleVendorId:
      return GPU::kVendorApple;
    case kIntelVendorId:
      return GPU::kVendorIntel;
    case kNvidiaVendorId:
      return GPU::kVendorNvidia;
    case kAmdVendorId:
      return GPU::kVendorAmd;
    default:
      return GPU::kVendorUnknown;
  }
}

bool HasCapability(const GPU& gpu, uint64_t flag) { return (gpu.flags & flag) != 0; }

}  // namespace

GpuDetector::GpuDetector(std::shared_ptr<DrmDeviceSource> drm, const SharedLibraryLoader& libraries)
    : drm_(std::move(drm)), libraries_(&libraries) {}

GpuDetector::~GpuDetector() = default;

GpuDetector& GpuDetector::ProcessWide() {
  static NoDestructor<GpuDetector> detector = [] {
    const ScopedLogContext emptyContext({});
    return NoDestructor<GpuDetector>(MakeLibdrmDeviceSource(), SystemSharedLibraryLoader());
  }();
  return *detector;
}

std::vector<GPU> GpuDetector::computeList() {
  const LogContextPush context("GPU");
  const std::lock_guard lock(mutex_);
  if (!computed_) detect();
  return list_;
}

std::optional<std::size_t> GpuDetector::bestIndex() {
  const LogContextPush context("GPU");
  const std::lock_guard lock(mutex_);
  if (!computed_) detect();
  if (bestIndex_ >= list_.size()) return std::nullopt;
  return bestIndex_;
}

void GpuDetector::resetForTesting(std::shared_ptr<DrmDeviceSource> drm, const SharedLibraryLoader& libraries) {
  const std::lock_guard lock(mutex_);
  drm_ = std::move(drm);
  libraries_ = &libraries;
  computed_ = false;
  list_.clear();
  // Counts left from an earlier run would give a device found again the suffix "#2", and would
  // make the NVIDIA phase skip devices that are no longer listed.
  idCounts_.clear();
  bestIndex_ = SIZE_MAX;
}

// libdrm has to go first, because the NVIDIA phase passes over ids already counted in idCounts_. A
// failed fetch sets computed_ too, so later calls do not retry it.
void GpuDetector::detect() {
  if (detectDrmDevices()) computeNvidiaList();
  // Devices added before a phase ended stay in the list.
  computed_ = true;
}

bool GpuDetector::detectDrmDevices() {
  if (!drm_) return true;
  const int count = drm_->countDevices();
  // Having no devices here is not a failure, as CUDA may still report some; only a fetch without a
  // result after a positive count returns false.
  if (count <= 0) return true;
  list_.reserve(static_cast<std::size_t>(count));
  const DrmDeviceFetch fetch = drm_->fetchDevices(count);
  if (fetch.result <= 0) return false;
  bool first = true;
  for (const DrmDeviceInfo& device : fetch.devices) {
    // A skipped device leaves `first` true, so the default is the first device accepted, not
    // necessarily the first one reported.
    if (!device.isPci || !device.hasRenderNode || !device.hasPciInfo) continue;
    const PciIds ids{device.vendorId, device.deviceId, device.subsystemVendorId, device.subsystemDeviceId};
    const std::string busId =
        fmt::format("{:04x}:{:02x}:{:02x}.{:x}", device.domain, device.bus, device.device, device.function);
    std::string id = fmt::format(
        "{}@{}", PciIdentityText(ids.vendorId, ids.deviceId, ids.subsystemVendorId, ids.subsystemDeviceId), busId);
    // The reference points into list_ and may dangle once another device is appended, so the
    // remaining fields are filled in at once.
    GPU& added = addDevice(GPU::describePciDevice(device.vendorId, device.deviceId), first,
                           device.bus != 0 ? GPU::kLocationUnknown : GPU::kLocationBuiltin, std::move(id), ids);
    added.busId = busId;
    added.renderNode = device.renderNode;
    first = false;
  }
  return true;
}

GPU& GpuDetector::addDevice(std::string model, bool isDefault, int32_t location, std::string id, const PciIds& ids) {
  uint64_t flags = LookUpGpuCapabilities(ids.vendorId, ids.deviceId, ids.subsystemVendorId, ids.subsystemDeviceId);
  if (ids.vendorId == kAppleVendorId) flags |= GpuCapability::kHevc10Bit;
  if (ids.vendorId == kNvidiaVendorId) {
    flags |= GpuCapability::kCuda | GpuCapability::kZeroCopy | GpuCapability::kToneMapping;
  }

  // Counted under the id without suffix, and read before it is raised: the first device sees 0 and
  // keeps its id, the second sees 1 and gets "#2".
  const int seen = idCounts_[id]++;
  if (seen > 0) id += fmt::format("#{}", seen + 1);

  GPU gpu;
  gpu.model = std::move(model);
  gpu.isDefault = isDefault;
  gpu.location = location;
  gpu.vendor = VendorOf(ids.vendorId);
  gpu.flags = flags;
  gpu.id = std::move(id);
  gpu.vendorId = ids.vendorId;
  gpu.deviceId = ids.deviceId;
  gpu.subsystemVendorId = ids.subsystemVendorId;
  gpu.subsystemDeviceId = ids.subsystemDeviceId;
  const std::size_t position = list_.size();
  gpu.deviceIndex = position;

  const bool best = isBetterThanBest(gpu, position);
  Log::Format(LogLevel::Debug, "Got device: {}, {}@{}, default {}, best {}, ID {}, DevID [{}], flags {:#x}", gpu.model,
              GpuVendorName(gpu.vendor), GpuLocationName(gpu.location), gpu.isDefault, best, gpu.id,
              gpu.pciIdentity(), gpu.flags);
  if (best) bestIndex_ = position;
  list_.push_back(std::move(gpu));
  return list_.back();
}

bool GpuDetector::isBetterThanBest(const GPU& candidate, std::size_t position) const {
  if (list_.empty() || bestIndex_ >= list_.size()) return true;
  const GPU& best = list_[bestIndex_];
  // Each criterion in turn; the first that differs decides.
  for (const uint64_t wanted : {GpuCapability::kZeroCopy, GpuCapability::kToneMapping, GpuCapability::kHevc10Bit}) {
    if (HasCapability(candidate, wanted) != HasCapability(best, wanted)) return HasCapability(candidate, wanted);
  }
  // Reversed test: lacking this flag is better. An Intel device with flags 0x15be7 and an NVIDIA
  // one with 0xe8 tie on the three flags above; NVIDIA then wins here, although the vendor order
  // below would prefer Intel.
  if (HasCapability(candidate, GpuCapability::kNoRateControl) != HasCapability(best, GpuCapability::kNoRateControl)) {
    return !HasCapability(candidate, GpuCapability::kNoRateControl);
  }
  if (candidate.vendor != best.vendor) return candidate.vendor < best.vendor;
  return position < best.deviceIndex;
}
