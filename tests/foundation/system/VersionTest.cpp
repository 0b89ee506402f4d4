/*
 * Checks that the version is four dotted numbers, a hyphen and lowercase hex digits, and that the
 * platform is linux-x86_64.
 */
#include "foundation/system/Version.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

TEST(VersionTest, FullVersionHasReleaseBuildAndRevision) {
  EXPECT_TRUE(std::regex_match(std::string(GetAppVersion()), std::regex(R"(\d+\.\d+\.\d+\.\d+-[0-9a-f]+)")));
  EXPECT_STREQ(GetBuildPlatform(), "linux-x86_64");
}
