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

}  // namespace
