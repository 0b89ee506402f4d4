#include "media_decisions/HostedDeployment.h"

#include <cstdlib>

namespace {

constexpr signed char kNoScope = -2;
constexpr signed char kNotReadYet = -1;

// kNoScope, kNotReadYet, or the kept answer (0 or 1).
thread_local signed char tKeptHostedAnswer = kNoScope;
// A request scope is the innermost scope that set tKeptHostedAnswer.
thread_local bool tInRequestScope = false;

bool ReadHostedDeployment() { return std::getenv("TARN_MEDIA_SERVER_IS_TORVEL") != nullptr; }

}  // namespace

bool IsHostedDeployment() {
  if (tKeptHostedAnswer == kNoScope) return ReadHostedDeployment();
  if (tKeptHostedAnswer == kNotReadYet) tKeptHostedAnswer = ReadHostedDeployment() ? 1 : 0;
  return tKeptHostedAnswer != 0;
}

HostedDeploymentScope::HostedDeploymentScope() : previous_(tKeptHostedAnswer) {
  if (!tInRequestScope) tKeptHostedAnswer = kNotReadYet;
}

// The request's answer, read within this scope, stays for its next ones.
HostedDeploymentScope::~HostedDeploymentScope() {
  if (!tInRequestScope) tKeptHostedAnswer = previous_;
}

HostedDeploymentRequestScope::HostedDeploymentRequestScope()
    : previous_(tKeptHostedAnswer), previousInRequest_(tInRequestScope) {
  tKeptHostedAnswer = kNotReadYet;
  tInRequestScope = true;
}

HostedDeploymentRequestScope::~HostedDeploymentRequestScope() {
  tKeptHostedAnswer = previous_;
  tInRequestScope = previousInRequest_;
}
