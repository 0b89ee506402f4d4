#include "media_decisions/HostedDeployment.h"

#include <cstdlib>

namespace {

constexpr signed char kNoScope = -2;
constexpr signed char kNotReadYet = -1;

// kNoScope, kNotReadYet, or the kept answer (0 or 1).
thread_local signed char tKeptHostedAnswer = kNoScope;

bool ReadHostedDeployment() { return std::getenv("TARN_MEDIA_SERVER_IS_TORVEL") != nullptr; }

}  // namespace

bool IsHostedDeployment() {
  if (tKeptHostedAnswer == kNoScope) return ReadHostedDeployment();
  if (tKeptHostedAnswer == kNotReadYet) tKeptHostedAnswer = ReadHostedDeployment() ? 1 : 0;
  return tKeptHostedAnswer != 0;
}

HostedDeploymentScope::HostedDeploymentScope() : previous_(tKeptHostedAnswer) { tKeptHostedAnswer = kNotReadYet; }

HostedDeploymentScope::~HostedDeploymentScope() { tKeptHostedAnswer = previous_; }
