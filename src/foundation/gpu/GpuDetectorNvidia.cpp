// The NVIDIA phase of GPU detection: devices the CUDA driver library knows,
// with their PCI identity from CUDA's attributes or, when those cannot be
// read, from the NVIDIA management library. Both libraries are optional
// driver components, opened only here and closed again.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "foundation/gpu/GpuDetector.h"
#include "foundation/logging/Log.h"
#include "foundation/system/SharedLibrary.h"
#include "foundation/threads/AtScopeExit.h"

namespace {

// The driver interfaces as far as they are used, declared here so that the
// build needs neither vendor's headers. Zero means success throughout.
using CuResult = int;
using CuDevice = int;
using CuInit = CuResult (*)(unsigned int flags);
using CuDeviceGetCount = CuResult (*)(int* count);
using CuDeviceGet = CuResult (*)(CuDevice* device, int ordinal);
using CuDeviceGetPciBusId = CuResult (*)(char* busId, int length, CuDevice device);
using CuDeviceGetName = CuResult (*)(char* name, int length, CuDevice device);
using CuGetErrorString = CuResult (*)(CuResult error, const char** text);
using CuDeviceGetAttribute = CuResult (*)(int* value, int attribute, CuDevice device);
// Vendor and device id (low and high 16 bits), then the subsystem's.
constexpr int kCuAttributePciIds = 139;
constexpr int kCuAttributePciSubsystemIds = 140;
constexpr int kCuNameLength = 256;
constexpr int kCuBusIdLength = 13;

using NvmlReturn = int;
struct NvmlDeviceHandle;
using NvmlDevice = NvmlDeviceHandle*;
struct NvmlPciInfo {
  char busIdLegacy[16];
  unsigned int domain;
  unsigned int bus;
  unsigned int device;
  unsigned int pciDeviceId;     // vendor id low, device id high
  unsigned int pciSubSystemId;  // subsystem vendor low, subsystem device high
  char busId[32];
};
using NvmlInit = NvmlReturn (*)();
using NvmlDeviceGetHandleByPciBusId = NvmlReturn (*)(const char* busId, NvmlDevice* device);
using NvmlDeviceGetPciInfo = NvmlReturn (*)(NvmlDevice device, NvmlPciInfo* info);
using NvmlErrorString = const char* (*)(NvmlReturn result);
using NvmlShutdown = NvmlReturn (*)();

struct CudaFunctions {
  CuInit init = nullptr;
  CuDeviceGetCount deviceGetCount = nullptr;
  CuDeviceGet deviceGet = nullptr;
  CuDeviceGetPciBusId deviceGetPciBusId = nullptr;
  CuDeviceGetName deviceGetName = nullptr;
  CuGetErrorString getErrorString = nullptr;
  void* deviceGetLuid = nullptr;  // required to be present; never called
  CuDeviceGetAttribute deviceGetAttribute = nullptr;
};

struct NvmlFunctions {
  NvmlInit init = nullptr;
  NvmlDeviceGetHandleByPciBusId deviceGetHandleByPciBusId = nullptr;
  NvmlDeviceGetPciInfo deviceGetPciInfo = nullptr;
  NvmlErrorString errorString = nullptr;
  NvmlShutdown shutdown = nullptr;
};

// Resolves `name` into `function`; logs the first one missing.
template <typename Function>
bool Resolve(const SharedLibrary& library, const char* name, Function& function, const char* libraryLabel) {
  void* address = library.symbol(name);
  if (address == nullptr) {
    Log::Format(LogLevel::Error, "Could not Load {} Function: {}", libraryLabel, name);
    return false;
  }
  function = reinterpret_cast<Function>(address);
  return true;
}

bool ResolveCuda(const SharedLibrary& library, CudaFunctions& cuda) {
  constexpr const char* kLabel = "Cuda";
  return Resolve(library, "cuInit", cuda.init, kLabel) &&
         Resolve(library, "cuDeviceGetCount", cuda.deviceGetCount, kLabel) &&
         Resolve(library, "cuDeviceGet", cuda.deviceGet, kLabel) &&
         Resolve(library, "cuDeviceGetPCIBusId", cuda.deviceGetPciBusId, kLabel) &&
         Resolve(library, "cuDeviceGetName", cuda.deviceGetName, kLabel) &&
         Resolve(library, "cuGetErrorString", cuda.getErrorString, kLabel) &&
         Resolve(library, "cuDeviceGetLuid", cuda.deviceGetLuid, kLabel) &&
         Resolve(library, "cuDeviceGetAttribute", cuda.deviceGetAttribute, kLabel);
}

bool ResolveNvml(const SharedLibrary& library, NvmlFunctions& nvml) {
  constexpr const char* kLabel = "NVML";
  return Resolve(library, "nvmlInit", nvml.init, kLabel) &&
         Resolve(library, "nvmlDeviceGetHandleByPciBusId", nvml.deviceGetHandleByPciBusId, kLabel) &&
         Resolve(library, "nvmlDeviceGetPciInfo_v2", nvml.deviceGetPciInfo, kLabel) &&
         Resolve(library, "nvmlErrorString", nvml.errorString, kLabel) &&
         Resolve(library, "nvmlShutdown", nvml.shutdown, kLabel);
}

// True when `result` is success; otherwise logs CUDA's message for it.
bool CudaSucceeded(const CudaFunctions& cuda, CuResult result) {
  if (result == 0) return true;
  const char* text = nullptr;
  if (cuda.getErrorString(result, &text) == 0 && text != nullptr) {
    Log::Format(LogLevel::Error, "Cuda function failed with error {}", text);
  } else {
    Log::Format(LogLevel::Error, "Cuda function failed with unknown error");
  }
  return false;
}

bool NvmlSucceeded(const NvmlFunctions& nvml, NvmlReturn result) {
  if (result == 0) return true;
  const char* text = nvml.errorString(result);
  Log::Format(LogLevel::Error, "NVML function failed with error {}", text != nullptr ? text : "");
  return false;
}

struct PciIdWords {
  unsigned int device = 0;     // vendor id low, device id high
  unsigned int subsystem = 0;  // subsystem vendor low, subsystem device high
};

// The PCI identity of the device at `busId` through the management library;
// none after logging why not.
std::optional<PciIdWords> ReadPciIdsThroughNvml(const SharedLibraryLoader& libraries, const char* busId) {
  const std::unique_ptr<SharedLibrary> library = libraries.open("libnvidia-ml.so.1");
  if (!library) {
    Log::Format(LogLevel::Debug, "NVML library was not found on the system");
    return std::nullopt;
  }
  NvmlFunctions nvml;
  if (!ResolveNvml(*library, nvml)) return std::nullopt;
  if (!NvmlSucceeded(nvml, nvml.init())) return std::nullopt;
  const AtScopeExit shutdown([&nvml] { nvml.shutdown(); });
  NvmlDevice device = nullptr;
  if (!NvmlSucceeded(nvml, nvml.deviceGetHandleByPciBusId(busId, &device))) return std::nullopt;
  NvmlPciInfo info{};
  if (!NvmlSucceeded(nvml, nvml.deviceGetPciInfo(device, &info))) return std::nullopt;
  return PciIdWords{info.pciDeviceId, info.pciSubSystemId};
}

}  // namespace

void GpuDetector::computeNvidiaList() {
  const std::unique_ptr<SharedLibrary> library = libraries_->open("libcuda.so.1");
  if (!library) {
    Log::Format(LogLevel::Debug, "Cuda library was not found on the system");
    return;
  }
  CudaFunctions cuda;
  if (!ResolveCuda(*library, cuda)) return;
  int count = 0;
  if (!CudaSucceeded(cuda, cuda.init(0)) || !CudaSucceeded(cuda, cuda.deviceGetCount(&count))) return;

  for (int ordinal = 0; ordinal < count; ++ordinal) {
    CuDevice device = 0;
    std::array<char, kCuNameLength> name{};
    std::array<char, kCuBusIdLength> busIdText{};
    if (!CudaSucceeded(cuda, cuda.deviceGet(&device, ordinal)) ||
        !CudaSucceeded(cuda, cuda.deviceGetName(name.data(), kCuNameLength, device)) ||
        !CudaSucceeded(cuda, cuda.deviceGetPciBusId(busIdText.data(), kCuBusIdLength, device))) {
      return;
    }
    // The driver fills the buffers; a missing terminator must not run past them.
    name.back() = '\0';
    busIdText.back() = '\0';
    const std::string busId(busIdText.data());

    PciIdWords words;
    int deviceWord = 0;
    int subsystemWord = 0;
    if (cuda.deviceGetAttribute(&deviceWord, kCuAttributePciIds, device) == 0 &&
        cuda.deviceGetAttribute(&subsystemWord, kCuAttributePciSubsystemIds, device) == 0) {
      words = {static_cast<unsigned int>(deviceWord), static_cast<unsigned int>(subsystemWord)};
    } else {
      const std::optional<PciIdWords> fromNvml = ReadPciIdsThroughNvml(*libraries_, busId.c_str());
      if (!fromNvml) return;
      words = *fromNvml;
    }
    const PciIds ids{static_cast<uint16_t>(words.device & 0xFFFF), static_cast<uint16_t>(words.device >> 16),
                     static_cast<uint16_t>(words.subsystem & 0xFFFF), static_cast<uint16_t>(words.subsystem >> 16)};

    std::string id = fmt::format(
        "{}@{}", PciIdentityText(ids.vendorId, ids.deviceId, ids.subsystemVendorId, ids.subsystemDeviceId), busId);
    // Found by libdrm already (the bus address may differ in letter case).
    const auto counted = idCounts_.find(id);
    if (counted != idCounts_.end() && counted->second > 0) continue;

    GPU& added = addDevice(std::string(name.data()), list_.empty(), GPU::kLocationUnknown, std::move(id), ids);
    added.deviceIndex = static_cast<uint64_t>(ordinal);
    added.busId = busId;
  }
}
