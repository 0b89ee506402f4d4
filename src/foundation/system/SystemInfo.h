// Facts about this server and the machine it runs on: the device description,
// platform name and version, friendly name, distribution, machine identifier,
// and the start-up lines on platform, language and processor.
//
// Threading: every function may be called from any thread; none keeps state,
// each reads its files, preferences and environment anew on every call.
#pragma once

#include <string>
#include <string_view>

// The device description. Vendor and model come from the build platform text
// ("unknown" unless it carries them); the device from the DMI board files, the
// device-tree model, the vendor's model file or "PC". The variables
// TARN_MEDIA_SERVER_INFO_VENDOR, _DEVICE and _MODEL, when set (also to ""),
// replace the detected values.
void GetDeviceInfo(std::string& vendor, std::string& device, std::string& model);

// GetDeviceInfo for the build platform text `platform` ("os-cpu[-vendor[-model]]");
// GetDeviceInfo passes GetBuildPlatform().
void GetDeviceInfoForPlatform(std::string_view platform, std::string& vendor, std::string& device, std::string& model);

// "Linux".
std::string GetPlatformName();

// TARN_MEDIA_SERVER_INFO_PLATFORM_VERSION when set, else the kernel's
// "release (version)"; "" when the kernel cannot be asked.
std::string GetPlatformVersion();

// The preference FriendlyName when not empty, else the host name with its last
// ".local" removed.
std::string GetFriendlyName();

// The trimmed contents of "distribution.txt" in the resources folder when that
// file exists (possibly ""), else "unknown".
std::string GetDistributionName();

// The preference ProcessedMachineIdentifier.
std::string GetProcessedMachineIdentifier();

// The language written in the start-up line for a locale name: the name up to
// its first '.', with '_' turned into '-'; "en-US" when that is "" or "*".
std::string LanguageFromLocaleName(std::string_view localeName);

// Logs at INFO "<platform> version: <version>, language: <language>" for the
// user's preferred locale (en-US, with an ERROR line, when it cannot be made).
void LogPlatformAndLanguage();

// The processor model: the last "model name" of the first processor block of
// /proc/cpuinfo, else the processor's brand string, else "Unknown".
std::string GetProcessorModel();

// Logs at INFO "Processor: <hardware threads>-core <model>".
void LogProcessorInfo();
