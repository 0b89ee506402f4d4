/*
 * Runs GPU detection against fake DRM devices and a fake NVIDIA driver and checks the resulting
 * list, its ranking and the logged lines. Devices from libdrm come first; the CUDA phase then adds
 * those whose bus ID is not listed yet, asking NVML for the PCI identity when CUDA's attributes
 * fail. A failure in the CUDA phase keeps what was found before it. A detector detects once and
 * reuses the outcome, so the fakes have to be adjusted before the first computeList or bestIndex
 * call, and each new scenario needs a new detector. The last two tests use the process-wide list
 * and the system's own libraries.
 */
#include "foundation/gpu/GpuDetector.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gpu/GpuCapabilities.h"
#include "foundation/system/SharedLibrary.h"
#include "support/FakeGpuDevices.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

class GpuDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install(); }

  // A detector over these DRM devices and NVIDIA driver (none: not installed).
  GpuDetector& detector(std::vector<DrmDeviceInfo> devices, std::shared_ptr<FakeNvidiaDriver> driver = nullptr) {
    // Each call replaces the fakes and the detector held by the fixture, so a reference returned
    // by an earlier call is dangling afterwards.
    drm_ = std::make_shared<FakeDrmDeviceSource>(std::move(devices));
    loader_ = driver ? std::make_unique<FakeSharedLibraryLoader>(std::move(driver))
                     : std::make_unique<FakeSharedLibraryLoader>();
    detector_ = std::make_unique<GpuDetector>(drm_, *loader_);
    return *detector_;
  }

  std::shared_ptr<FakeDrmDeviceSource> drm_;
  std::unique_ptr<FakeSharedLibraryLoader> loader_;
  // Declared last and so destroyed first, while the device source and the loader it was built from
  // still exist.
  std::unique_ptr<GpuDetector> detector_;
};

// The initialisers give name, bus ID, PCI ID, subsystem ID and optionally attributesFail. Both IDs
// hold the device in the upper 16 bits and the vendor in the lower: 0x1c8210de reads as 10de:1c82.
std::shared_ptr<FakeNvidiaDriver> DriverWith(std::vector<FakeCudaDevice> devices) {
  auto driver = std::make_shared<FakeNvidiaDriver>();
  driver->devices = std::move(devices);
  return driver;
}

// Keeps the list's order, so comparing the result checks the order of detection as well as the
// IDs.
std::vector<std::string> IdsOf(const std::vector<GPU>& list) {
  std::vector<std::string> ids;
  for (const GPU& gpu : list) ids.push_back(gpu.id);
  return ids;
}

TEST_F(GpuDetectorTest, NoDevicesAndNoCudaGiveAnEmptyListDetectedOnce) {
  const LogCapture log;
  GpuDetector& gpus = detector({});
  EXPECT_TRUE(gpus.computeList().empty());
  EXPECT_TRUE(gpus.computeList().empty());
  EXPECT_FALSE(gpus.bestIndex().has_value());
  // Two computeList calls and one bestIndex call count the devices once: an empty outcome is
  // remembered like any other.
  EXPECT_EQ(drm_->countCalls, 1);
  EXPECT_EQ(loader_->opened(), std::vector<std::string>{"libcuda.so.1"});
  EXPECT_EQ(log.count("Cuda library was not found on the system"), 1u) << log.text();
  // The missing library accounts for the only line with this prefix, and it is not logged as an
  // error, since a machine without it is a normal case.
  EXPECT_EQ(log.count("[GPU] "), 1u) << log.text();
  EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
}

TEST_F(GpuDetectorTest, OneIntelDeviceIsTheDefaultAndBest) {
  const LogCapture log;
  // The arguments are vendor, device, bus and slot, optionally followed by the subsystem's vendor
  // and device. The expected ID is built as vendor:device@domain:bus:slot.function, and the
  // subsystem part is left out here because none was given.
  DrmDeviceInfo intel = FakePciDevice(0x8086, 0x0162, 0, 2);
  intel.renderNode = "/dev/dri/renderD128";
  GpuDetector& gpus = detector({intel});
  const std::vector<GPU> list = gpus.computeList();
  ASSERT_EQ(list.size(), 1u);
  const GPU& gpu = list[0];
  EXPECT_EQ(gpu.model, "Intel IvyBridge GT2 [HD Graphics 4000]");
  EXPECT_TRUE(gpu.isDefault);
  EXPECT_EQ(gpu.location, GPU::kLocationBuiltin);
  EXPECT_EQ(gpu.vendor, GPU::kVendorIntel);
  EXPECT_EQ(gpu.flags, 0x15be7u);
  EXPECT_EQ(gpu.id, "8086:0162@0000:00:02.0");
  EXPECT_EQ(gpu.busId, "0000:00:02.0");
  EXPECT_EQ(gpu.renderNode, "/dev/dri/renderD128");
  EXPECT_EQ(gpu.deviceIndex, 0u);
  EXPECT_EQ(gpus.bestIndex(), 0u);
  // For "vaapi" the argument is the render node, so the path set on the fake device has to survive
  // detection unchanged.
  EXPECT_EQ(GPU::GetHardwareDeviceArgument(gpu, "vaapi"), "/dev/dri/renderD128");
  EXPECT_EQ(log.count("[GPU] Got device: Intel IvyBridge GT2 [HD Graphics 4000], intel@builtin, default true, best "
                      "true, ID 8086:0162@0000:00:02.0, DevID [8086:0162], flags 0x15be7"),
            1u)
      << log.text();
}

TEST_F(GpuDetectorTest, TheSameIdAgainGetsACountedSuffix) {
  const DrmDeviceInfo card = FakePciDevice(0x10de, 0x1c82, 1, 0, 0x1458, 0x3fbe);
  const DrmDeviceInfo twin = FakePciDevice(0x10de, 0x1c82, 2, 0);
  // The count belongs to one ID: the twin on bus 2 has an ID of its own and gets no suffix, and
  // the card after it continues with #3. Without the suffix three entries would share one ID.
  const std::vector<GPU> list = detector({card, card, twin, card}).computeList();
  EXPECT_EQ(IdsOf(list), (std::vector<std::string>{"10de:1c82:1458:3fbe@0000:01:00.0",
                                                    "10de:1c82:1458:3fbe@0000:01:00.0#2", "10de:1c82@0000:02:00.0",
                                                    "10de:1c82:1458:3fbe@0000:01:00.0#3"}));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[0].isDefault);
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_FALSE(list[i].isDefault);
    EXPECT_EQ(list[i].deviceIndex, i);
  }
  // Not on bus 0: location unknown. Equal devices: the first stays best.
  EXPECT_EQ(list[0].location, GPU::kLocationUnknown);
  EXPECT_EQ(detector_->bestIndex(), 0u);
}

TEST_F(GpuDetectorTest, NvidiaDeviceWithoutTheCudaLibraryComesFromLibdrm) {
  const LogCapture log;
  const std::vector<GPU> list = detector({FakePciDevice(0x10de, 0x1401, 1, 0)}).computeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].vendor, GPU::kVendorNvidia);
  // The device's own row gives 0xa8; NVIDIA devices always carry it.
  EXPECT_EQ(list[0].flags, 0xa8u);
  EXPECT_EQ(list[0].model, "NVIDIA GM206 [GeForce GTX 960]");
  // The "nvenc" argument for a device found through libdrm is "pci:" followed by its bus ID.
  EXPECT_EQ(GPU::GetHardwareDeviceArgument(list[0], "nvenc"), "pci:0000:01:00.0");
  EXPECT_EQ(log.count("Cuda library was not found on the system"), 1u) << log.text();
  EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
}

TEST_F(GpuDetectorTest, CudaDeviceAlreadyFoundByLibdrmIsListedOnceIgnoringBusIdCase) {
  DrmDeviceInfo drmCard = FakePciDevice(0x10de, 0x1c82, 0x3b, 0);
  drmCard.renderNode = "/dev/dri/renderD130";
  // The bus ID differs from the DRM one only in the case of "3B". An exact comparison would list
  // the card a second time.
  auto driver = DriverWith({{"NVIDIA GeForce GTX 1050 Ti", "0000:3B:00.0", 0x1c8210de, 0}});
  const std::vector<GPU> list = detector({FakePciDevice(0x8086, 0x3e92, 0, 2), drmCard}, driver).computeList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, "10de:1c82@0000:3b:00.0");
  // Index 1 and the render node show that the libdrm entry is the one kept: the CUDA ordinal of
  // this card is 0.
  EXPECT_EQ(list[1].deviceIndex, 1u);
  EXPECT_EQ(list[1].renderNode, "/dev/dri/renderD130");
}

TEST_F(GpuDetectorTest, CudaOnlyDevicesCarryTheDriversNameOrdinalAndBusId) {
  auto driver = DriverWith({{"Tesla T4", "0000:AF:00.0", 0x1eb810de, 0x12a210de},
                            {"Tesla T4", "0000:D8:00.0", 0x1eb810de, 0x12a210de}});
  const std::vector<GPU> list = detector({}, driver).computeList();
  ASSERT_EQ(list.size(), 2u);
  // The bus ID keeps the spelling the driver uses, so these IDs have upper-case digits while those
  // from libdrm are in lower case.
  EXPECT_EQ(IdsOf(list), (std::vector<std::string>{"10de:1eb8:10de:12a2@0000:AF:00.0", "10de:1eb8:10de:12a2@0000:D8:00.0"}));
  EXPECT_EQ(list[0].model, "Tesla T4");
  EXPECT_TRUE(list[0].isDefault);
  EXPECT_FALSE(list[1].isDefault);
  EXPECT_EQ(list[1].deviceIndex, 1u);
  EXPECT_EQ(list[1].location, GPU::kLocationUnknown);
  EXPECT_EQ(list[1].busId, "0000:D8:00.0");
  EXPECT_TRUE(list[1].renderNode.empty());
  EXPECT_EQ(list[1].flags, 0xe8u);
  // The "cuda" argument is the device's CUDA ordinal, taken from deviceIndex.
  EXPECT_EQ(GPU::GetHardwareDeviceArgument(list[1], "cuda"), "1");
}

TEST_F(GpuDetectorTest, CudaOrdinalIsKeptEvenAfterLibdrmDevices) {
  auto driver = DriverWith({{"Tesla T4", "0000:AF:00.0", 0x1eb810de, 0}});
  const std::vector<GPU> list = detector({FakePciDevice(0x8086, 0x3e92, 0, 2)}, driver).computeList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[1].isDefault);
  // deviceIndex is the CUDA ordinal here and not the position in the list, which is 1. Code that
  // needs the entry itself has to use the list position, as bestIndex does.
  EXPECT_EQ(list[1].deviceIndex, 0u);
  // NVIDIA lacks noRateControl, which the Intel catch-all carries: it ranks higher.
  EXPECT_EQ(detector_->bestIndex(), 1u);
}

TEST_F(GpuDetectorTest, PciIdentityFromTheManagementLibraryWhenCudaAttributesFail) {
  auto driver = DriverWith({{"Quadro P2000", "0000:01:00.0", 0, 0, /*attributesFail=*/true}});
  driver->nvmlInstalled = true;
  // The fake looks the device up by its bus ID and returns the PCI ID and the subsystem ID in the
  // same packed form that CUDA uses.
  driver->nvmlPciIds["0000:01:00.0"] = {0x1c3010de, 0x11b310de};
  const std::vector<GPU> list = detector({}, driver).computeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "10de:1c30:10de:11b3@0000:01:00.0");
  EXPECT_EQ(driver->nvmlInitCalls, 1);
  // One shutdown for the one init, so the library is not left initialised after detection.
  EXPECT_EQ(driver->nvmlShutdownCalls, 1);
}

TEST_F(GpuDetectorTest, ManagementLibraryFailureEndsThePhaseKeepingEarlierDevices) {
  const LogCapture log;
  auto driver = DriverWith({{"Tesla T4", "0000:AF:00.0", 0x1eb810de, 0},
                            {"Quadro P2000", "0000:01:00.0", 0, 0, /*attributesFail=*/true},
                            {"Tesla T4", "0000:D8:00.0", 0x1eb810de, 0}});
  driver->nvmlInstalled = true;  // but knows no device
  // The second device has no identity and ends the phase: the first stays, and the third is not
  // listed although its own attributes would work.
  EXPECT_EQ(detector({}, driver).computeList().size(), 1u);
  EXPECT_EQ(log.count("NVML function failed with error Not Found"), 1u) << log.text();
  // The shutdown happens even though the lookup failed.
  EXPECT_EQ(driver->nvmlShutdownCalls, 1);

  driver->nvmlInstalled = false;
  const LogCapture second;
  // A new detector over the same driver is needed, as the previous one already holds its outcome.
  // The result is the same one device, but the reason logged is now the missing library.
  EXPECT_EQ(detector({}, driver).computeList().size(), 1u);
  EXPECT_EQ(second.count("NVML library was not found on the system"), 1u) << second.text();
}

TEST_F(GpuDetectorTest, CudaFailuresEndThePhaseWithOneError) {
  struct Case {
    const char* name;
    void (*change)(FakeNvidiaDriver&);
    const char* error;
  };
  // Each change breaks a different stage: finding a function, initialising, and querying a device.
  // The last also removes the driver's error text, so the message has to do without it.
  const Case cases[] = {
      {"missing symbol", [](FakeNvidiaDriver& d) { d.missingSymbols.insert("cuDeviceGetLuid"); },
       "Could not Load Cuda Function: cuDeviceGetLuid"},
      {"init fails", [](FakeNvidiaDriver& d) { d.initResult = 100; }, "Cuda function failed with error fake failure"},
      {"no error text",
       [](FakeNvidiaDriver& d) {
         d.deviceGetNameResult = 999;
         d.errorText.reset();
       },
       "Cuda function failed with unknown error"},
  };
  for (const Case& c : cases) {
    const LogCapture log;
    auto driver = DriverWith({{"Tesla T4", "0000:AF:00.0", 0x1eb810de, 0}});
    c.change(*driver);
    // The one entry left is the libdrm device, which shows that the CUDA failure does not discard
    // it.
    EXPECT_EQ(detector({FakePciDevice(0x1002, 0x743f, 3)}, driver).computeList().size(), 1u) << c.name;
    EXPECT_EQ(log.count(c.error), 1u) << c.name << "\n" << log.text();
    // Counting all errors makes sure that the first failure ends the phase instead of being
    // followed by further messages.
    EXPECT_EQ(log.count("ERROR"), 1u) << c.name << "\n" << log.text();
  }
}

TEST_F(GpuDetectorTest, MissingManagementFunctionIsLoggedByName) {
  const LogCapture log;
  auto driver = DriverWith({{"Quadro P2000", "0000:01:00.0", 0, 0, /*attributesFail=*/true}});
  driver->nvmlInstalled = true;
  driver->missingSymbols.insert("nvmlDeviceGetPciInfo_v2");
  EXPECT_TRUE(detector({}, driver).computeList().empty());
  EXPECT_EQ(log.count("Could not Load NVML Function: nvmlDeviceGetPciInfo_v2"), 1u) << log.text();
  // The functions are looked up before the library is initialised, so a missing one leaves nothing
  // to shut down.
  EXPECT_EQ(driver->nvmlInitCalls, 0);
}

TEST_F(GpuDetectorTest, OnlyPciDevicesWithRenderNodeAndPciInformationCount) {
  // Each of the first three devices fails a single condition and is otherwise complete, so
  // dropping one check from the detector would lengthen the list.
  DrmDeviceInfo platform = FakePciDevice(0x8086, 0x3e92, 0, 2);
  platform.isPci = false;
  DrmDeviceInfo displayOnly = FakePciDevice(0x8086, 0x3e92, 0, 3);
  displayOnly.hasRenderNode = false;
  DrmDeviceInfo noPciInfo = FakePciDevice(0x8086, 0x3e92, 0, 4);
  noPciInfo.hasPciInfo = false;
  const std::vector<GPU> list =
      detector({platform, displayOnly, noPciInfo, FakePciDevice(0x1002, 0x73bf, 5)}).computeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "1002:73bf@0000:05:00.0");
  // The first accepted device is the default, whatever was skipped before it.
  EXPECT_TRUE(list[0].isDefault);
  EXPECT_EQ(list[0].flags, 0xc0025u);
}

TEST_F(GpuDetectorTest, FailedFetchEndsDetectionWithoutTheNvidiaPhase) {
  GpuDetector& gpus = detector({FakePciDevice(0x8086, 0x3e92, 0, 2)}, DriverWith({{"Tesla T4", "0000:AF:00.0", 0x1eb810de, 0}}));
  // Has to follow detector(), which creates the source, and precede computeList(), which runs
  // detection.
  drm_->fetchResult = 0;
  EXPECT_TRUE(gpus.computeList().empty());
  // Unlike an empty device list, after which libcuda is still tried, a failed fetch stops before
  // any library is opened.
  EXPECT_TRUE(loader_->opened().empty());
  EXPECT_TRUE(gpus.computeList().empty());
  // The failure is remembered too: the second computeList call does not try again.
  EXPECT_EQ(drm_->countCalls, 1);
}

TEST_F(GpuDetectorTest, BestDeviceRanking) {
  struct Case {
    const char* name;
    std::vector<DrmDeviceInfo> devices;
    std::size_t best;
  };
  // Nearly all winners stand second, so simply keeping the first device would not pass; with equal
  // devices the first has to stay. The vendor number in the tie-break is not the PCI one, as
  // 0x8086 wins over the smaller 0x1002.
  const std::vector<Case> cases = {
      {"tone mapping beats its lack", {FakePciDevice(0x8086, 0x2a42, 0, 2), FakePciDevice(0x10de, 0x2204, 1)}, 1},
      {"lacking noRateControl is better", {FakePciDevice(0x8086, 0x9a49, 0, 2), FakePciDevice(0x10de, 0x2204, 1)}, 1},
      {"hevc10Bit beats its lack", {FakePciDevice(0x10de, 0x1401, 1), FakePciDevice(0x10de, 0x2204, 2)}, 1},
      {"zeroCopy beats its lack", {FakePciDevice(0x1af4, 0x1050, 0, 1), FakePciDevice(0x8086, 0x2a42, 0, 2)}, 1},
      {"lower vendor number", {FakePciDevice(0x1002, 0x73bf, 3), FakePciDevice(0x8086, 0x2a42, 0, 2)}, 1},
      {"equal devices keep the first", {FakePciDevice(0x1002, 0x73bf, 3), FakePciDevice(0x1002, 0x73bf, 4)}, 0},
      {"Apple has only hevc10Bit", {FakePciDevice(0x106b, 0x0001, 0, 1), FakePciDevice(0x1af4, 0x1050, 0, 2)}, 0},
  };
  // bestIndex is called without computeList before it, so it has to start detection itself.
  for (const Case& c : cases) EXPECT_EQ(detector(c.devices).bestIndex(), c.best) << c.name;
}

TEST_F(GpuDetectorTest, ConcurrentFirstCallsDetectOnce) {
  GpuDetector& gpus = detector({FakePciDevice(0x8086, 0x3e92, 0, 2)});
  std::vector<std::thread> threads;
  std::vector<std::size_t> sizes(8);
  // The vector already has its full size, so each thread writes to an element of its own and no
  // lock is needed. The index is captured by value because the loop goes on changing it.
  for (std::size_t i = 0; i < sizes.size(); ++i) threads.emplace_back([&, i] { sizes[i] = gpus.computeList().size(); });
  for (std::thread& thread : threads) thread.join();
  // Eight times 1: a thread that arrives during detection has to wait for the finished list and
  // must not see an empty one.
  EXPECT_EQ(sizes, std::vector<std::size_t>(8, 1));
  EXPECT_EQ(drm_->countCalls, 1);
}

TEST_F(GpuDetectorTest, ProcessWideListCanBeFakedForTests) {
  InstallFakeGpus({FakePciDevice(0x8086, 0x3e92, 0, 2)});
  ASSERT_EQ(GPU::ComputeList().size(), 1u);
  EXPECT_EQ(GPU::ComputeList()[0].id, "8086:3e92@0000:00:02.0");
  // The second call shows that the process-wide list is replaced rather than kept from its first
  // use, and it leaves an empty list behind instead of the fake device.
  InstallFakeGpus({});
  EXPECT_TRUE(GPU::ComputeList().empty());
}

TEST(GpuDetectorSystemTest, RealLibrariesRunOnAnyMachine) {
  // Whatever this machine has (often nothing): detection must finish and
  // describe every device it lists.
  GpuDetector gpus(MakeLibdrmDeviceSource(), SystemSharedLibraryLoader());
  // The loop passes without a single check when the list is empty, so a machine with no GPU
  // succeeds as long as detection returns.
  for (const GPU& gpu : gpus.computeList()) {
    EXPECT_FALSE(gpu.model.empty());
    EXPECT_FALSE(gpu.id.empty());
  }
}

}  // namespace
