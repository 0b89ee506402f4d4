// Test doubles for GPU detection: DRM devices as libdrm would list them and
// NVIDIA driver libraries (CUDA and the management library) answered from a
// table, so detection can run on a machine without any graphics device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/gpu/DrmDevices.h"
#include "foundation/system/SharedLibrary.h"

class GpuDetector;

// A PCI device with a render node at "<domain>:<bus>:<slot>.0".
DrmDeviceInfo FakePciDevice(uint16_t vendorId, uint16_t deviceId, uint8_t bus, uint8_t slot = 0,
                            uint16_t subsystemVendorId = 0, uint16_t subsystemDeviceId = 0);

class FakeDrmDeviceSource final : public DrmDeviceSource {
 public:
  explicit FakeDrmDeviceSource(std::vector<DrmDeviceInfo> devices = {}) : devices(std::move(devices)) {}

  int countDevices() override {
    ++countCalls;
    return countResult.value_or(static_cast<int>(devices.size()));
  }
  DrmDeviceFetch fetchDevices(int /*maxDevices*/) override {
    return {fetchResult.value_or(static_cast<int>(devices.size())), devices};
  }

  std::vector<DrmDeviceInfo> devices;
  // Replace the answers of the two calls when set.
  std::optional<int> countResult;
  std::optional<int> fetchResult;
  int countCalls = 0;
};

// One device of the fake CUDA driver.
struct FakeCudaDevice {
  std::string name;
  // As cuDeviceGetPCIBusId gives it (the real driver writes upper-case hex).
  std::string busId;
  // Vendor id low, device id high; subsystem vendor low, subsystem device high.
  uint32_t pciIdWord = 0;
  uint32_t subsystemWord = 0;
  // cuDeviceGetAttribute fails for this device.
  bool attributesFail = false;
};

// What the fake NVIDIA libraries hold and answer. Results of 0 mean success.
struct FakeNvidiaDriver {
  bool cudaInstalled = true;
  bool nvmlInstalled = false;
  std::vector<FakeCudaDevice> devices;
  // Symbols the libraries lack.
  std::set<std::string> missingSymbols;
  int initResult = 0;
  int deviceGetNameResult = 0;
  // Text cuGetErrorString gives for any code; none: it fails.
  std::optional<std::string> errorText = "fake failure";
  // The management library's answers by bus id; a bus id missing here makes
  // nvmlDeviceGetHandleByPciBusId fail.
  std::map<std::string, std::pair<uint32_t, uint32_t>> nvmlPciIds;
  int nvmlInitCalls = 0;
  int nvmlShutdownCalls = 0;
};

// Opens "libcuda.so.1" and "libnvidia-ml.so.1" from a FakeNvidiaDriver (when
// installed there) and nothing else. The fake entry points answer from the
// driver of the library opened last; it must stay alive while they are used.
class FakeSharedLibraryLoader final : public SharedLibraryLoader {
 public:
  // No NVIDIA libraries at all.
  FakeSharedLibraryLoader();
  explicit FakeSharedLibraryLoader(std::shared_ptr<FakeNvidiaDriver> driver);
  ~FakeSharedLibraryLoader() override;

  std::unique_ptr<SharedLibrary> open(const char* name) const override;

  // Every name asked for, in order.
  std::vector<std::string> opened() const { return *opened_; }

 private:
  std::shared_ptr<FakeNvidiaDriver> driver_;
  std::shared_ptr<std::vector<std::string>> opened_;
};

// Makes GPU::ComputeList detect again, from these DRM devices and without
// NVIDIA libraries, on its next call.
void InstallFakeGpus(std::vector<DrmDeviceInfo> devices);
