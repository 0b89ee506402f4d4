/*
 * Keeps one atomic function pointer, loaded once per call so the null test and the call use the
 * same value.
 */
#include "foundation/logging/StartupBanner.h"

#include <atomic>

namespace {

std::atomic<StartupBannerFunction> gBanner{nullptr};

}  // namespace

void SetStartupBanner(StartupBannerFunction banner) { gBanner.store(banner); }

void WriteStartupBanner() {
  if (const StartupBannerFunction banner = gBanner.load()) banner();
}
