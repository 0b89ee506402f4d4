#include "foundation/system/HardwareCodecPlatform.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/files/TimeUtils.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/system/SystemInfo.h"
#include "foundation/system/Version.h"

namespace {

bool BuildPlatformUsesHardwareCodecs() {
  return std::string_view(GetBuildPlatform()).find("android") != std::string_view::npos;
}

bool DistributionUsesHardwareCodecs() { return GetDistributionName().find("nb-ks") != std::string::npos; }

bool HostedByVariable() { return std::getenv("TARN_MEDIA_SERVER_IS_TORVEL") != nullptr; }

// The distribution's verdict and when it was read: (milliseconds << 1) |
// verdict, -1 before the first read. One word, so that readers on every
// thread share the line without a lock; written once a second at most.
alignas(64) std::atomic<int64_t> gDistributionVerdict{-1};
constexpr int64_t kDistributionKeptMilliseconds = 1000;

bool DistributionUsesHardwareCodecsRecently() {
  const int64_t now = CoarseMonotonicMilliseconds();
  const int64_t known = gDistributionVerdict.load(std::memory_order_relaxed);
  if (known >= 0 && now - (known >> 1) < kDistributionKeptMilliseconds) return (known & 1) != 0;
  const bool verdict = DistributionUsesHardwareCodecs();
  gDistributionVerdict.store((now << 1) | (verdict ? 1 : 0), std::memory_order_relaxed);
  return verdict;
}

// The platform's answer with the hosted variable's as `variableSet` gives it.
bool IsHardwareCodecPlatformRecently(bool (*variableSet)()) {
  return BuildPlatformUsesHardwareCodecs() || DistributionUsesHardwareCodecsRecently() || variableSet();
}

}  // namespace

bool IsHardwareCodecPlatform() {
  return BuildPlatformUsesHardwareCodecs() || DistributionUsesHardwareCodecs() || HostedByVariable();
}

bool IsHardwareCodecPlatformRecently() { return IsHardwareCodecPlatformRecently(HostedByVariable); }

bool HardwareCodecsEnabledRecently(bool (*variableSet)()) {
  return GetSettings().getBool("HardwareAcceleratedCodecs") && IsHardwareCodecPlatformRecently(variableSet);
}

bool HardwareCodecsEnabled() {
  return GetSettings().getBool("HardwareAcceleratedCodecs") && IsHardwareCodecPlatform();
}

bool HardwareCodecsEnabledRecently() { return HardwareCodecsEnabledRecently(HostedByVariable); }
