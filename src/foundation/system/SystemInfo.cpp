/*
 * Gathers facts about the machine from several sources, each with a fallback, so that a missing
 * file or value gives a plain default instead of an error. Machine files are read through
 * SystemFilePath, which lets a test root stand in for the real one. The device description is
 * built in layers: the platform text, then detection on the machine, then the environment, which
 * has the last word. The logging functions only format what the getters return.
 */
#include "foundation/system/SystemInfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/system/SystemRoot.h"
#include "foundation/system/Version.h"

namespace {

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

std::string Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(kWhitespace);
  if (begin == std::string_view::npos) return {};
  // Cannot be npos: a character that is not whitespace was found above.
  const size_t end = text.find_last_not_of(kWhitespace);
  return std::string(text.substr(begin, end - begin + 1));
}

// The first line of a machine file; "" when it cannot be read. Device-tree
// properties end in a NUL byte, which is not part of their text.
std::string ReadFirstLine(std::string_view absolutePath) {
  std::ifstream file(SystemFilePath(absolutePath), std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  if (const size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
  return line;
}

// Empty parts are kept, so n separators give n + 1 parts and "" gives one empty part. The parts
// point into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string DetectDevice() {
  // The sources are tried in order and the first with text wins. A board vendor "Acme" without a
  // board name gives "Acme Unknown", which already counts as found.
  std::string device;
  if (const std::string boardVendor = ReadFirstLine("/sys/devices/virtual/dmi/id/board_vendor"); !boardVendor.empty()) {
    const std::string boardName = Trim(ReadFirstLine("/sys/devices/virtual/dmi/id/board_name"));
    device = Trim(boardVendor) + " " + (boardName.empty() ? "Unknown" : boardName);
  }
  if (device.empty()) device = ReadFirstLine("/sys/firmware/devicetree/base/model");
  device = Trim(device);
  if (device.empty()) device = Trim(ReadFirstLine("/tmp/sysinfo/model"));
  if (device.empty()) device = "PC";
  return device;
}

void OverrideFromEnvironment(const char* name, std::string& value) {
  if (const char* set = std::getenv(name)) value = set;
}

// The processor's brand string from CPUID; "" where there is none.
std::string ProcessorBrandString() {
#if defined(__x86_64__) || defined(__i386__)
  // The brand string is spread over leaves 0x80000002 to 0x80000004, so the processor must support
  // the last of them.
  if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004) return {};
  unsigned int registers[12] = {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    unsigned int* out = registers + 4 * leaf;
    if (!__get_cpuid(0x80000002 + leaf, &out[0], &out[1], &out[2], &out[3])) return {};
  }
  // Three leaves of four 4-byte registers make 48 bytes; the extra zero byte ends a string that
  // fills them all.
  char brand[sizeof(registers) + 1] = {};
  std::memcpy(brand, registers, sizeof(registers));
  return brand;
#else
  return {};
#endif
}

}  // namespace

void GetDeviceInfoForPlatform(std::string_view platform, std::string& vendor, std::string& device, std::string& model) {
  const std::vector<std::string_view> parts = Split(platform, '-');
  // "linux-x86_64-acme-n1" has four parts and gives vendor "acme" and model "n1". "linux-x86_64"
  // has two, so both become "unknown".
  if (parts.size() == 4) {
    vendor = parts[2];
    model = parts[3];
  } else if (parts.size() == 3) {
    vendor = parts[1];
    model = parts[2];
  } else {
    vendor = "unknown";
    model = "unknown";
  }

  // Compares the vendor from the platform text. The environment is applied afterwards, so a vendor
  // set there does not change which device is chosen.
  if (vendor == "readynas") {
    device = "ReadyNAS";
  } else if (vendor == "synology") {
    device = "DiskStation";
  } else {
    device = DetectDevice();
  }

  OverrideFromEnvironment("TARN_MEDIA_SERVER_INFO_VENDOR", vendor);
  OverrideFromEnvironment("TARN_MEDIA_SERVER_INFO_DEVICE", device);
  OverrideFromEnvironment("TARN_MEDIA_SERVER_INFO_MODEL", model);
}

void GetDeviceInfo(std::string& vendor, std::string& device, std::string& model) {
  GetDeviceInfoForPlatform(GetBuildPlatform(), vendor, device, model);
}

std::string GetPlatformName() { return "Linux"; }

std::string GetPlatformVersion() {
  if (const char* version = std::getenv("TARN_MEDIA_SERVER_INFO_PLATFORM_VERSION")) return version;
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return std::string(name.release) + " (" + name.version + ")";
}

std::string GetFriendlyName() {
  if (std::string name = GetSettings().getString("FriendlyName"); !name.empty()) return name;
  std::string hostName = GetSystemHostName();
  // 6 is the length of ".local". The match need not be at the end: "nas.local" gives "nas", and
  // "nas.local.lan" gives "nas.lan".
  if (const size_t at = hostName.rfind(".local"); at != std::string::npos) hostName.erase(at, 6);
  return hostName;
}

std::string GetDistributionName() {
  const auto path = GetResourceFile("distribution.txt");
  if (!FileExists(path)) return "unknown";
  return Trim(ReadFileContents(path));
}

std::string GetProcessedMachineIdentifier() { return GetSettings().getString("ProcessedMachineIdentifier"); }

std::string LanguageFromLocaleName(std::string_view localeName) {
  // "de_DE.UTF-8" is cut to "de_DE" and becomes "de-DE" below. A name without a dot is taken
  // whole, so "C" stays "C".
  std::string language(localeName.substr(0, localeName.find('.')));
  if (language.empty() || language == "*") return "en-US";
  for (char& c : language) {
    if (c == '_') c = '-';
  }
  return language;
}

void LogPlatformAndLanguage() {
  std::string language;
  // std::locale("") throws when the environment names a locale the system does not have; start-up
  // must go on regardless.
  try {
    language = LanguageFromLocaleName(std::locale("").name());
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Failed to determine system locale: %s. Defaulting to en-US.", e.what());
    language = "en-US";
  }
  Log::Printf(LogLevel::Info, "%s version: %s, language: %s", GetPlatformName().c_str(), GetPlatformVersion().c_str(),
              language.c_str());
}

std::string GetProcessorModel() {
  // Optional, so that a "model name" line with an empty value still counts as found and is
  // returned as "".
  std::optional<std::string> model;
  std::ifstream cpuinfo(SystemFilePath("/proc/cpuinfo"));
  std::string line;
  // A blank line ends the first processor's block; the others are not read. A file that cannot be
  // opened skips the loop and leaves the brand string to answer.
  while (std::getline(cpuinfo, line) && !line.empty()) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) break;
    // Keys are padded with tabs before the colon, as in "model name\t: X", so these are stripped
    // before comparing.
    std::string_view key(line.data(), colon);
    while (!key.empty() && key.back() == '\t') key.remove_suffix(1);
    std::string_view value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "model name") model = std::string(value);
  }
  if (model) return *model;
  std::string brand = ProcessorBrandString();
  return brand.empty() ? "Unknown" : brand;
}

void LogProcessorInfo() {
  // hardware_concurrency may return 0 when the count is unknown, and the line then says "0-core".
  Log::Printf(LogLevel::Info, "Processor: %i-core %s", static_cast<int>(std::thread::hardware_concurrency()),
              GetProcessorModel().c_str());
}
