/*
 * Checks how long an answer about the hosted deployment lasts while the environment variable
 * behind it changes. Outside a scope each question reads the variable; a decision scope keeps its
 * first answer, and a request scope keeps one answer across the decision scopes inside it. Scopes
 * live on the stack, so leaving a block ends one and brings back the answer of the scope around
 * it.
 */
#include "media_decisions/HostedDeployment.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/TempEnvironment.h"

namespace {

constexpr const char* kHostedVariable = "TARN_MEDIA_SERVER_IS_TORVEL";

TEST(HostedDeploymentTest, ScopeKeepsItsFirstAnswerAndOutsideOneFollowsTheEnvironment) {
  TempEnvironment env;
  env.set(kHostedVariable, std::nullopt);
  EXPECT_FALSE(IsHostedDeployment());
  env.set(kHostedVariable, "1");
  EXPECT_TRUE(IsHostedDeployment());
  {
    const HostedDeploymentScope decision;
    // Read at the first question, not when the scope starts.
    env.set(kHostedVariable, std::nullopt);
    EXPECT_FALSE(IsHostedDeployment());
    env.set(kHostedVariable, "1");
    EXPECT_FALSE(IsHostedDeployment());
    {
      // With no request around them, the inner scope reads for itself: it sees the "1" while the
      // outer one still holds false.
      const HostedDeploymentScope inner;
      EXPECT_TRUE(IsHostedDeployment());
    }
    EXPECT_FALSE(IsHostedDeployment());
  }
  // The next decision reads the variable afresh.
  EXPECT_TRUE(IsHostedDeployment());
  env.set(kHostedVariable, std::nullopt);
  const HostedDeploymentScope next;
  EXPECT_FALSE(IsHostedDeployment());
}

TEST(HostedDeploymentTest, RequestScopeKeepsOneAnswerForAllItsDecisions) {
  TempEnvironment env;
  env.set(kHostedVariable, "1");
  {
    const HostedDeploymentRequestScope request;
    {
      const HostedDeploymentScope firstDecision;
      EXPECT_TRUE(IsHostedDeployment());
    }
    env.set(kHostedVariable, std::nullopt);
    // The answer was fixed during firstDecision and outlives it, although that scope has ended and
    // the variable is gone.
    EXPECT_TRUE(IsHostedDeployment());
    {
      const HostedDeploymentScope nextDecision;
      EXPECT_TRUE(IsHostedDeployment());
      const HostedDeploymentScope nested;
      EXPECT_TRUE(IsHostedDeployment());
    }
    {
      // A request within a request reads afresh.
      const HostedDeploymentRequestScope inner;
      const HostedDeploymentScope decision;
      EXPECT_FALSE(IsHostedDeployment());
    }
    EXPECT_TRUE(IsHostedDeployment());
  }
  // The next request, and decisions outside any, read the variable afresh.
  EXPECT_FALSE(IsHostedDeployment());
  {
    const HostedDeploymentScope decision;
    EXPECT_FALSE(IsHostedDeployment());
  }
  env.set(kHostedVariable, "1");
  const HostedDeploymentRequestScope next;
  const HostedDeploymentScope decision;
  EXPECT_TRUE(IsHostedDeployment());
}

}  // namespace
