#include "foundation/system/HardwareCodecPlatform.h"

#include <fstream>
#include <optional>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/TempEnvironment.h"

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
