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
