#include "foundation/system/HardwareCodecPlatform.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/logging/SettingsSource.h"
#include "foundation/system/SystemInfo.h"
#include "foundation/system/Version.h"

bool IsHardwareCodecPlatform() {
  if (std::string_view(GetBuildPlatform()).find("android") != std::string_view::npos) return true;
  if (GetDistributionName().find("nb-ks") != std::string::npos) return true;
  return std::getenv("TARN_MEDIA_SERVER_IS_TORVEL") != nullptr;
}

bool HardwareCodecsEnabled() {
  return GetSettings().getBool("HardwareAcceleratedCodecs") && IsHardwareCodecPlatform();
}
