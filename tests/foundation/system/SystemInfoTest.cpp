/*
 * Checks how device, host, distribution, platform, language and processor details are derived from
 * machine files, environment variables and settings. The fixture redirects the system root to a
 * temporary folder and installs its own settings, so a test first writes files or sets variables
 * and then calls the function under test. Those redirections are shared by the whole process, so
 * the destructor undoes them after each test. The startup log lines are checked last, through
 * captured log text.
 */
#include "foundation/system/SystemInfo.h"

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging/SettingsSource.h"
#include "foundation/system/SystemRoot.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestFiles.h"
#include "support/TestSettings.h"

namespace {

// A fresh environment whose machine files live below a fixture root.
class SystemInfoTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so env_ can already supply the root path and
  // settings_ can already be pointed to.
  SystemInfoTest() {
    SetSystemRootForTesting(machineRoot());
    SetSettingsSource(&settings_);
  }
  // The body runs before the members are destroyed, so the settings pointer is withdrawn while
  // settings_ still exists. The host name is reset here too because tests may replace it, although
  // the constructor does not.
  ~SystemInfoTest() override {
    SetSystemRootForTesting("");
    SetHostNameForTesting(std::nullopt);
    SetSettingsSource(nullptr);
  }

  std::string machineRoot() const { return env_.path("machine"); }
  // The path is appended to the root as it stands, so it must begin with a slash.
  void writeMachineFile(const std::string& absolutePath, const std::string& contents) {
    WriteWholeFile(machineRoot() + absolutePath, contents);
  }

  TempEnvironment env_;
  TestSettings settings_;
};

constexpr const char* kBoardVendor = "/sys/devices/virtual/dmi/id/board_vendor";
constexpr const char* kBoardName = "/sys/devices/virtual/dmi/id/board_name";
constexpr const char* kDeviceTreeModel = "/sys/firmware/devicetree/base/model";
constexpr const char* kVendorModel = "/tmp/sysinfo/model";

struct DeviceCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::string device;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from SystemInfoTest.
class DeviceDetectionTest : public SystemInfoTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceDetectionTest, DetectsDeviceFromMachineFiles) {
  for (const auto& [path, contents] : GetParam().files) writeMachineFile(path, contents);
  std::string vendor, device, model;
  GetDeviceInfo(vendor, device, model);
  EXPECT_EQ(device, GetParam().device);
  // The files decide only the device; vendor and model stay unknown even when a board vendor file
  // exists.
  EXPECT_EQ(vendor, "unknown");
  EXPECT_EQ(model, "unknown");
}

// The sources rank as board vendor with board name, device tree model, vendor model, then the
// fixed text PC; a blank one falls through to the next. Only the first line counts, trimmed, so "
// ACME Corp\nsecond line\n" gives "ACME Corp". A missing or blank board name becomes Unknown and
// does not discard the vendor. The explicit lengths, such as 14 for the Pi text, keep the trailing
// zero byte that a plain literal would lose.
INSTANTIATE_TEST_SUITE_P(
    Files, DeviceDetectionTest,
    ::testing::Values(
        DeviceCase{"BoardVendorWithoutName", {{kBoardVendor, "ACME \n"}}, "ACME Unknown"},
        DeviceCase{
            "BoardVendorAndNameTrimmed",
            {{kBoardVendor, "  ACME Corp\nsecond line\n"}, {kBoardName, "\tX570 Board \n"}, {kDeviceTreeModel, "no"}},
            "ACME Corp X570 Board"},
        DeviceCase{"BlankBoardNameIsUnknown", {{kBoardVendor, "ACME"}, {kBoardName, "   \n"}}, "ACME Unknown"},
        DeviceCase{
            "EmptyBoardVendorFallsToDeviceTree",
            {{kBoardVendor, "\n"}, {kBoardName, "Ignored"}, {kDeviceTreeModel, std::string(" Pi 4 Model B\0", 14)}},
            "Pi 4 Model B"},
        DeviceCase{"BlankDeviceTreeFallsToVendorModel",
                   {{kDeviceTreeModel, "  \n"}, {kVendorModel, " NAS-2000 \nrev 3\n"}},
                   "NAS-2000"},
        DeviceCase{"NothingGivesPC", {}, "PC"},
        DeviceCase{"BlankFilesGivePC", {{kDeviceTreeModel, std::string("\0", 1)}, {kVendorModel, " \n"}}, "PC"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlatformCase {
  const char* platform;
  const char* vendor;
  const char* device;
  const char* model;
};

TEST_F(SystemInfoTest, SplitsVendorAndModelFromPlatformText) {
  writeMachineFile(kBoardVendor, "ACME");
  // With three or four parts between hyphens, the last two are vendor and model:
  // linux-armv7-synology-ds218 gives synology and ds218. Two or five parts give unknown for both.
  // A vendor with a known device name, such as synology, beats the board files, but the match is
  // case-sensitive, so ReadyNAS falls back to them.
  const std::vector<PlatformCase> cases = {
      {"linux-x86_64", "unknown", "ACME Unknown", "unknown"},
      {"linux-x86_64-synology", "x86_64", "ACME Unknown", "synology"},
      {"linux-armv7-synology-ds218", "synology", "DiskStation", "ds218"},
      {"linux-readynas-rn104", "readynas", "ReadyNAS", "rn104"},
      {"linux-arm-ReadyNAS-rn104", "ReadyNAS", "ACME Unknown", "rn104"},
      {"linux-arm-acme-box-extra", "unknown", "ACME Unknown", "unknown"},
  };
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.platform);
    std::string vendor, device, model;
    GetDeviceInfoForPlatform(c.platform, vendor, device, model);
    EXPECT_EQ(vendor, c.vendor);
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(model, c.model);
  }
}

TEST_F(SystemInfoTest, EnvironmentOverridesDeviceInfoEvenWhenEmpty) {
  writeMachineFile(kBoardVendor, "ACME");
  env_.set("TARN_MEDIA_SERVER_INFO_VENDOR", "Vendor X");
  // A variable that is set but empty still counts as an override, so the device is empty and
  // neither DiskStation nor the board vendor shows through.
  env_.set("TARN_MEDIA_SERVER_INFO_DEVICE", "");
  env_.set("TARN_MEDIA_SERVER_INFO_MODEL", "Model Y");
  std::string vendor, device, model;
  GetDeviceInfoForPlatform("linux-armv7-synology-ds218", vendor, device, model);
  EXPECT_EQ(vendor, "Vendor X");
  EXPECT_EQ(device, "");
  EXPECT_EQ(model, "Model Y");
}

TEST_F(SystemInfoTest, FriendlyNameIsPreferenceElseHostNameWithoutLastLocal) {
  struct Case {
    const char* preference;
    const char* hostName;
    const char* expected;
  };
  // A non-empty preference wins outright. Otherwise the last ".local" is removed wherever it
  // stands, once and case-sensitively: a.localnet becomes anet, box.local.local keeps its first
  // one, and BOX.LOCAL is unchanged.
  const std::vector<Case> cases = {
      {"Den", "box.local", "Den"},           {"", "box.local", "box"},
      {"", "a.localnet", "anet"},            {"", "box.local.local", "box.local"},
      {"", "BOX.LOCAL", "BOX.LOCAL"},        {"", "plain", "plain"},
      {"", ".local", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostName);
    settings_.set("FriendlyName", c.preference);
    SetHostNameForTesting(c.hostName);
    EXPECT_EQ(GetFriendlyName(), c.expected);
  }
}

// No preference or substitute host name is set here, so both calls work from the name of the
// machine running the test.
TEST_F(SystemInfoTest, FriendlyNameFallsBackToRealHostName) {
  EXPECT_FALSE(GetSystemHostName().empty());
  EXPECT_EQ(GetFriendlyName().find(".local"), std::string::npos);
}

TEST_F(SystemInfoTest, DistributionNameFromResourcesFile) {
  // The resources file does not exist yet. A missing file gives unknown, whereas the empty file
  // written further down gives an empty name.
  EXPECT_EQ(GetDistributionName(), "unknown");

  const std::string file = env_.path("resources/distribution.txt");
  WriteWholeFile(file, " \tnb-ks 12\n\n");
  EXPECT_EQ(GetDistributionName(), "nb-ks 12");

  WriteWholeFile(file, "");
  EXPECT_EQ(GetDistributionName(), "");
}

TEST_F(SystemInfoTest, PlatformVersionFromEnvironmentElseKernel) {
  EXPECT_EQ(GetPlatformName(), "Linux");
  // The kernel's version must be one word, a space and a bracketed part, as in "6.1.0 (#1 SMP)".
  EXPECT_TRUE(std::regex_match(GetPlatformVersion(), std::regex(R"(\S+ \(.+\))"))) << GetPlatformVersion();

  env_.set("TARN_MEDIA_SERVER_INFO_PLATFORM_VERSION", "7.0 (custom)");
  EXPECT_EQ(GetPlatformVersion(), "7.0 (custom)");
  // Empty but set is an override here as well, so the kernel is not consulted.
  env_.set("TARN_MEDIA_SERVER_INFO_PLATFORM_VERSION", "");
  EXPECT_EQ(GetPlatformVersion(), "");
}

// The setting changes between two calls; a value cached by the first would still give abc.
TEST_F(SystemInfoTest, MachineIdentifierIsReadOnEveryCall) {
  settings_.set("ProcessedMachineIdentifier", "abc");
  EXPECT_EQ(GetProcessedMachineIdentifier(), "abc");
  settings_.set("ProcessedMachineIdentifier", "def");
  EXPECT_EQ(GetProcessedMachineIdentifier(), "def");
}

TEST(LanguageFromLocaleNameTest, MapsLocaleNames) {
  // The name is cut at the dot and its underscore becomes a hyphen, so sr_RS.UTF-8@latin gives
  // sr-RS. If nothing is left, as with .UTF-8, or the name is "*", the result is en-US.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"en_GB.UTF-8", "en-GB"}, {"C", "C"},           {"", "en-US"},           {"*", "en-US"},
      {".UTF-8", "en-US"},      {"de_DE", "de-DE"},   {"POSIX", "POSIX"},      {"sr_RS.UTF-8@latin", "sr-RS"},
  };
  for (const auto& [name, language] : cases) EXPECT_EQ(LanguageFromLocaleName(name), language) << name;
}

TEST_F(SystemInfoTest, ProcessorModelFromFirstProcessorBlock) {
  // What the machine answers when /proc/cpuinfo names no model.
  const std::string fallback = GetProcessorModel();
  EXPECT_FALSE(fallback.empty());

  struct Case {
    const char* cpuinfo;
    std::string expected;
  };
  // Reading ends at the first blank or malformed line, so a model name after either is not seen.
  // Within the block the last model name wins, and just one space after the colon is dropped,
  // which leaves " Last: with colon". An empty model name is a valid answer and does not trigger
  // the fallback. The key must be followed by tabs, not a space, before its colon.
  const std::vector<Case> cases = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Xeon @ 2.20GHz\nflags\t\t: fpu\n\n"
       "processor\t: 1\nmodel name\t: Second\n",
       "Xeon @ 2.20GHz"},
      {"model name\t: First\nmodel name\t\t:  Last: with colon\n", " Last: with colon"},
      {"model name\t:\n", ""},
      {"processor\t: 0\n\nmodel name\t: Second block\n", fallback},
      {"processor\t: 0\ngarbage line\nmodel name\t: After garbage\n", fallback},
      {"model name : Space before colon\n", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpuinfo);
    writeMachineFile("/proc/cpuinfo", c.cpuinfo);
    EXPECT_EQ(GetProcessorModel(), c.expected);
  }
}

TEST_F(SystemInfoTest, StartupLinesNamePlatformLanguageAndProcessor) {
  const LogCapture log;
  env_.set("TARN_MEDIA_SERVER_INFO_PLATFORM_VERSION", "6.1.0 (#1 SMP)");
  env_.set("LC_ALL", "C");
  LogPlatformAndLanguage();
  // No such locale is expected to exist, so the second call has to log an error and then report
  // en-US.
  env_.set("LC_ALL", "xx_NOWHERE.UTF-8");
  LogPlatformAndLanguage();
  writeMachineFile("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 3000\n\n");
  LogProcessorInfo();

  const std::string text = log.text();
  EXPECT_EQ(log.count("INFO - Linux version: 6.1.0 (#1 SMP), language: C\n"), 1u) << text;
  EXPECT_EQ(log.count("ERROR - Failed to determine system locale: "), 1u) << text;
  EXPECT_EQ(log.count(". Defaulting to en-US."), 1u) << text;
  EXPECT_EQ(log.count("INFO - Linux version: 6.1.0 (#1 SMP), language: en-US\n"), 1u) << text;
  // The core count is taken from the running machine so that the expected line holds on any
  // hardware.
  const std::string processor =
      "INFO - Processor: " + std::to_string(std::thread::hardware_concurrency()) + "-core Test CPU 3000\n";
  EXPECT_EQ(log.count(processor), 1u) << text;
}

}  // namespace
