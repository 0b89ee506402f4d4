// Finds the machine's graphics devices: PCI devices with a render node
// through libdrm, then NVIDIA devices through the CUDA driver library (with
// the NVIDIA management library for their PCI identity when CUDA cannot give
// it), both opened at run time; their absence is normal. Detection runs once
// per detector; GPU::ComputeList uses the process-wide detector.
//
// Threading: one mutex covers detection and every copy of the list, so
// concurrent first calls wait for one detection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/gpu/GpuInfo.h"
#include "foundation/text/StringUtils.h"

class DrmDeviceSource;
class SharedLibraryLoader;

class GpuDetector {
 public:
  // REQUIRES: `libraries` outlives the detector.
  GpuDetector(std::shared_ptr<DrmDeviceSource> drm, const SharedLibraryLoader& libraries);
  ~GpuDetector();
  GpuDetector(const GpuDetector&) = delete;
  GpuDetector& operator=(const GpuDetector&) = delete;

  // The process-wide detector (libdrm and dlopen), made on first use and
  // never destroyed.
  static GpuDetector& ProcessWide();

  // A copy of the device list; detects on the first call only.
  std::vector<GPU> computeList();

  // The list position of the best device found, or none while the list is
  // empty. Detects first when needed.
  std::optional<std::size_t> bestIndex();

  // TEST ONLY: forgets everything detected and takes these sources for the
  // next detection. REQUIRES: `libraries` outlives the detector.
  void resetForTesting(std::shared_ptr<DrmDeviceSource> drm, const SharedLibraryLoader& libraries);

 private:
  struct PciIds {
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemDeviceId = 0;
  };

  // REQUIRES: mutex_ held, in all of these.
  void detect();
  // False when the NVIDIA phase is to be skipped.
  bool detectDrmDevices();
  void computeNvidiaList();
  GPU& addDevice(std::string model, bool isDefault, int32_t location, std::string id, const PciIds& ids);
  bool isBetterThanBest(const GPU& candidate, std::size_t position) const;

  std::mutex mutex_;
  std::shared_ptr<DrmDeviceSource> drm_;       // guarded by mutex_
  const SharedLibraryLoader* libraries_;       // guarded by mutex_; not owned
  bool computed_ = false;                      // guarded by mutex_
  std::vector<GPU> list_;                      // guarded by mutex_
  // How often each id was added. Ids compare ignoring ASCII case: the CUDA
  // driver may write the bus address in upper case where libdrm writes it in
  // lower case, and the same device must not be listed twice.
  std::map<std::string, int, AsciiCaseInsensitiveLess> idCounts_;  // guarded by mutex_
  std::size_t bestIndex_ = SIZE_MAX;                           // guarded by mutex_
};
