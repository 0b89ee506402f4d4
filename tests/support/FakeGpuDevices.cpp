/*
 * Stands in for the DRM device list and the CUDA and management libraries, answering from tables
 * in memory. The loader returns a library object that maps symbol names to plain functions. Those
 * functions have no parameter for a driver, so open() leaves the current one in a file-wide
 * pointer that they all read. CUDA calls find a device by its index in the driver's table, while
 * management calls turn a bus id into a handle and read the id words through it. Nothing here
 * locks, so opening libraries and calling their functions must not overlap across threads.
 */
#include "support/FakeGpuDevices.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "foundation/gpu/GpuDetector.h"
#include "foundation/threads/NoDestructor.h"

namespace {

// The driver the fake entry points answer from: that of the library opened last.
FakeNvidiaDriver* g_driver = nullptr;

// Cuts the text to fit and always ends it with a zero byte: "Fake GPU" with length 5 becomes
// "Fake". A length of 0 or less has no room for that byte, so nothing is written and the result is
// 1.
int CopyText(const std::string& text, char* buffer, int length) {
  if (length <= 0) return 1;
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return 0;
}

// Null before any library was opened or for an index outside the table: with two devices, 0 and 1
// are found, -1 and 2 are not. The pointer leads into the driver's vector, so it lasts only until
// that vector is resized.
const FakeCudaDevice* DeviceAt(int device) {
  if (g_driver == nullptr || device < 0 || static_cast<std::size_t>(device) >= g_driver->devices.size()) return nullptr;
  return &g_driver->devices[static_cast<std::size_t>(device)];
}

int FakeCuInit(unsigned int /*flags*/) { return g_driver->initResult; }
int FakeCuDeviceGetCount(int* count) {
  *count = static_cast<int>(g_driver->devices.size());
  return 0;
}
// The device handle is the ordinal itself, which is why the later calls can pass their handle
// straight to DeviceAt.
int FakeCuDeviceGet(int* device, int ordinal) {
  if (DeviceAt(ordinal) == nullptr) return 101;
  *device = ordinal;
  return 0;
}
int FakeCuDeviceGetPciBusId(char* busId, int length, int device) {
  const FakeCudaDevice* found = DeviceAt(device);
  return found != nullptr ? CopyText(found->busId, busId, length) : 101;
}
int FakeCuDeviceGetName(char* name, int length, int device) {
  // The scripted result comes before the lookup, so naming can fail even for a device that exists.
  if (g_driver->deviceGetNameResult != 0) return g_driver->deviceGetNameResult;
  const FakeCudaDevice* found = DeviceAt(device);
  return found != nullptr ? CopyText(found->name, name, length) : 101;
}
// Hands out the driver's own string, so the text is valid only while errorText stays unchanged and
// the driver lives.
int FakeCuGetErrorString(int /*error*/, const char** text) {
  if (!g_driver->errorText) return 1;
  *text = g_driver->errorText->c_str();
  return 0;
}
int FakeCuDeviceGetLuid(char* /*luid*/, unsigned int* /*mask*/, int /*device*/) { return 0; }
// The unsigned words travel through an int: one with its top bit set arrives negative with the
// same 32 bits, so a caller must convert back to unsigned before splitting it.
int FakeCuDeviceGetAttribute(int* value, int attribute, int device) {
  const FakeCudaDevice* found = DeviceAt(device);
  if (found == nullptr || found->attributesFail) return 1;
  if (attribute == 139) {
    *value = static_cast<int>(found->pciIdWord);
  } else if (attribute == 140) {
    *value = static_cast<int>(found->subsystemWord);
  } else {
    return 1;
  }
  return 0;
}

// Callers reach this layout through an untyped symbol, so field order and sizes must match the
// structure they pass. With 4-byte integers pciDeviceId sits at offset 16 + 3 * 4 = 28.
struct FakeNvmlPciInfo {
  char busIdLegacy[16];
  unsigned int domain;
  unsigned int bus;
  unsigned int device;
  unsigned int pciDeviceId;
  unsigned int pciSubSystemId;
  char busId[32];
};

int FakeNvmlInit() {
  ++g_driver->nvmlInitCalls;
  return 0;
}
// Looks the bus id up as exact text, so letter case and zero padding count. The handle is the
// address of the map entry, which stays put when others are added and dies when this one is
// erased.
int FakeNvmlDeviceGetHandleByPciBusId(const char* busId, void** device) {
  const auto found = g_driver->nvmlPciIds.find(busId);
  if (found == g_driver->nvmlPciIds.end()) return 6;
  *device = const_cast<void*>(static_cast<const void*>(&*found));
  return 0;
}
int FakeNvmlDeviceGetPciInfo(void* device, FakeNvmlPciInfo* info) {
  // Must name the map's exact entry type, const key included, because the handle lost its type on
  // the way through void*.
  const auto* entry = static_cast<const std::pair<const std::string, std::pair<uint32_t, uint32_t>>*>(device);
  info->pciDeviceId = entry->second.first;
  info->pciSubSystemId = entry->second.second;
  return 0;
}
const char* FakeNvmlErrorString(int result) { return result == 6 ? "Not Found" : "Unknown Error"; }
int FakeNvmlShutdown() {
  ++g_driver->nvmlShutdownCalls;
  return 0;
}

template <typename Function>
void* Address(Function function) {
  return reinterpret_cast<void*>(function);
}

class FakeLibrary final : public SharedLibrary {
 public:
  FakeLibrary(std::map<std::string, void*> symbols, std::shared_ptr<FakeNvidiaDriver> driver)
      : symbols_(std::move(symbols)), driver_(std::move(driver)) {}

  void* symbol(const char* name) const override {
    // Checked on each lookup, so a symbol added to the missing set after the library was opened
    // disappears too.
    if (driver_->missingSymbols.count(name) != 0) return nullptr;
    const auto found = symbols_.find(name);
    return found != symbols_.end() ? found->second : nullptr;
  }

 private:
  std::map<std::string, void*> symbols_;
  std::shared_ptr<FakeNvidiaDriver> driver_;
};

}  // namespace

DrmDeviceInfo FakePciDevice(uint16_t vendorId, uint16_t deviceId, uint8_t bus, uint8_t slot,
                            uint16_t subsystemVendorId, uint16_t subsystemDeviceId) {
  // Counts on for the whole process: the first device gets renderD128, the next renderD129,
  // whichever test asks. Tests should read the path from the result and not assume a number.
  static int renderNodes = 128;
  DrmDeviceInfo device;
  device.isPci = true;
  device.hasRenderNode = true;
  device.hasPciInfo = true;
  device.bus = bus;
  device.device = slot;
  device.vendorId = vendorId;
  device.deviceId = deviceId;
  device.subsystemVendorId = subsystemVendorId;
  device.subsystemDeviceId = subsystemDeviceId;
  device.renderNode = fmt::format("/dev/dri/renderD{}", renderNodes++);
  return device;
}

// Clearing cudaInstalled is enough, since nvmlInstalled is false by default; open() then returns
// null for every name.
FakeSharedLibraryLoader::FakeSharedLibraryLoader()
    : FakeSharedLibraryLoader([] {
        auto none = std::make_shared<FakeNvidiaDriver>();
        none->cudaInstalled = false;
        return none;
      }()) {}

FakeSharedLibraryLoader::FakeSharedLibraryLoader(std::shared_ptr<FakeNvidiaDriver> driver)
    : driver_(std::move(driver)), opened_(std::make_shared<std::vector<std::string>>()) {}

FakeSharedLibraryLoader::~FakeSharedLibraryLoader() = default;

std::unique_ptr<SharedLibrary> FakeSharedLibraryLoader::open(const char* name) const {
  opened_->push_back(name);
  // Runs before the name is checked, so even a request that yields null switches the functions of
  // libraries opened earlier to this driver. The pointer owns nothing; the loader and each library
  // it returns keep the driver alive.
  g_driver = driver_.get();
  const std::string library(name);
  if (library == "libcuda.so.1" && driver_->cudaInstalled) {
    return std::make_unique<FakeLibrary>(
        std::map<std::string, void*>{{"cuInit", Address(&FakeCuInit)},
                                     {"cuDeviceGetCount", Address(&FakeCuDeviceGetCount)},
                                     {"cuDeviceGet", Address(&FakeCuDeviceGet)},
                                     {"cuDeviceGetPCIBusId", Address(&FakeCuDeviceGetPciBusId)},
                                     {"cuDeviceGetName", Address(&FakeCuDeviceGetName)},
                                     {"cuGetErrorString", Address(&FakeCuGetErrorString)},
                                     {"cuDeviceGetLuid", Address(&FakeCuDeviceGetLuid)},
                                     {"cuDeviceGetAttribute", Address(&FakeCuDeviceGetAttribute)}},
        driver_);
  }
  if (library == "libnvidia-ml.so.1" && driver_->nvmlInstalled) {
    return std::make_unique<FakeLibrary>(
        std::map<std::string, void*>{{"nvmlInit", Address(&FakeNvmlInit)},
                                     {"nvmlDeviceGetHandleByPciBusId", Address(&FakeNvmlDeviceGetHandleByPciBusId)},
                                     {"nvmlDeviceGetPciInfo_v2", Address(&FakeNvmlDeviceGetPciInfo)},
                                     {"nvmlErrorString", Address(&FakeNvmlErrorString)},
                                     {"nvmlShutdown", Address(&FakeNvmlShutdown)}},
        driver_);
  }
  return nullptr;
}

void InstallFakeGpus(std::vector<DrmDeviceInfo> devices) {
  // Static, so the loader is still there after this function returns, when detection runs.
  static NoDestructor<FakeSharedLibraryLoader> noNvidiaLibraries;
  GpuDetector::ProcessWide().resetForTesting(std::make_shared<FakeDrmDeviceSource>(std::move(devices)),
                                             *noNvidiaLibraries);
}
