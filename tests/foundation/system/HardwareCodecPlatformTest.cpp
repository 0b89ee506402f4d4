#include "foundation/system/HardwareCodecPlatform.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/Eventually.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

TEST(HardwareCodecPlatformTest, FollowsDistributionAndEnvironmentOnEveryCall) {
  struct Case {
    std::optional<std::string> distribution;  // contents of distribution.txt, none: no file
    std::optional<std::string> torvel;        // TARN_MEDIA_SERVER_IS_TORVEL, none: unset
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"debian", std::nullopt, false},
      {"nb-ks", std::nullopt, true},
      {"  vendor-nb-ks-2\n", std::nullopt, true},
      {"NB-KS", std::nullopt, false},  // case-sensitive
      {std::nullopt, "", true},        // set to empty still counts
      {std::nullopt, "0", true},
      {"debian", "1", true},
  };
  TempEnvironment env;
  const std::string file = env.path("resources/distribution.txt");
  boost::filesystem::create_directories(env.path("resources"));
  for (const Case& c : cases) {
    boost::filesystem::remove(file);
    if (c.distribution) std::ofstream(file) << *c.distribution;
    env.set("TARN_MEDIA_SERVER_IS_TORVEL", c.torvel);
    EXPECT_EQ(IsHardwareCodecPlatform(), c.expected)
        << "distribution " << c.distribution.value_or("(none)") << ", variable " << c.torvel.value_or("(unset)");
  }
}

// The answer asked many times a second: the distribution file's change is
// seen within about a second, the variable and the preference at once.
TEST(HardwareCodecPlatformTest, RecentAnswerFollowsTheFileWithinASecondAndTheRestAtOnce) {
  TempEnvironment env;
  TestSettings::Install({{"HardwareAcceleratedCodecs", "1"}});
  const std::string file = env.path("resources/distribution.txt");
  boost::filesystem::create_directories(env.path("resources"));
  std::ofstream(file) << "nb-ks";
  EXPECT_TRUE(Eventually([] { return IsHardwareCodecPlatformRecently(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(HardwareCodecsEnabledRecently());
  TestSettings::Install({{"HardwareAcceleratedCodecs", "0"}});
  EXPECT_FALSE(HardwareCodecsEnabledRecently());
  TestSettings::Install({{"HardwareAcceleratedCodecs", "1"}});

  std::ofstream(file) << "debian";
  EXPECT_TRUE(Eventually([] { return !IsHardwareCodecPlatformRecently(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(HardwareCodecsEnabledRecently());
  env.set("TARN_MEDIA_SERVER_IS_TORVEL", "1");
  EXPECT_TRUE(IsHardwareCodecPlatformRecently());
  EXPECT_TRUE(HardwareCodecsEnabledRecently());
  env.set("TARN_MEDIA_SERVER_IS_TORVEL", std::nullopt);
  EXPECT_FALSE(IsHardwareCodecPlatformRecently());
}

namespace {

// The caller's answer for the variable, and how often it was asked.
bool gKeptVariable = false;
int gKeptVariableAsked = 0;

bool KeptVariable() {
  ++gKeptVariableAsked;
  return gKeptVariable;
}

}  // namespace

// For a caller that keeps the variable's answer: the preference, the
// platform, and only when those leave it open, the caller's answer (never
// the environment).
TEST(HardwareCodecPlatformTest, RecentAnswerAsksTheCallerForTheVariableOnlyWhenItDecides) {
  struct Case {
    const char* preference;  // HardwareAcceleratedCodecs
    const char* distribution;
    bool keptVariable;
    bool expected;
    bool asked;
  };
  const Case cases[] = {
      {"0", "nb-ks", true, false, false},
      {"1", "nb-ks", false, true, false},
      {"1", "debian", true, true, true},
      {"1", "debian", false, false, true},
      {"0", "debian", true, false, false},
  };
  TempEnvironment env;
  // Set in the environment: only the caller's answer counts.
  env.set("TARN_MEDIA_SERVER_IS_TORVEL", "1");
  const std::string file = env.path("resources/distribution.txt");
  boost::filesystem::create_directories(env.path("resources"));
  for (const Case& c : cases) {
    TestSettings::Install({{"HardwareAcceleratedCodecs", "1"}});
    std::ofstream(file) << c.distribution;
    const bool hardwareDistribution = std::string(c.distribution) == "nb-ks";
    ASSERT_TRUE(Eventually(
        [&] {
          gKeptVariable = false;
          return HardwareCodecsEnabledRecently(&KeptVariable) == hardwareDistribution;
        },
        std::chrono::seconds(5)));
    TestSettings::Install({{"HardwareAcceleratedCodecs", c.preference}});
    gKeptVariable = c.keptVariable;
    gKeptVariableAsked = 0;
    EXPECT_EQ(HardwareCodecsEnabledRecently(&KeptVariable), c.expected)
        << c.preference << " " << c.distribution << " " << c.keptVariable;
    EXPECT_EQ(gKeptVariableAsked > 0, c.asked) << c.preference << " " << c.distribution << " " << c.keptVariable;
  }
}
