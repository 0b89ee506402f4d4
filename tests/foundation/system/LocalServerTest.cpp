/*
 * Checks how a URL for the server on this machine is put together, and that the admin token read
 * from a file in the data directory is remembered from the first call, even when that call found
 * nothing.
 */
#include "foundation/system/LocalServer.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/files/AppPaths.h"
#include "support/TempEnvironment.h"

namespace {

TEST(LocalServerUrlTest, JoinsPortAndPath) {
  EXPECT_EQ(LocalServerUrl("/library/sections", 32400), "http://127.0.0.1:32400/library/sections");
  // An empty path still gives the root slash, the same as "/".
  EXPECT_EQ(LocalServerUrl("", 32400), "http://127.0.0.1:32400/");
  EXPECT_EQ(LocalServerUrl("/", 8080), "http://127.0.0.1:8080/");
  EXPECT_EQ(LocalServerUrl("/:/timeline?time=5", 1), "http://127.0.0.1:1/:/timeline?time=5");
}

// The stream is a temporary, closed at the end of the statement, so the contents are written
// before the next call reads them.
void WriteToken(const std::string& contents) {
  std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << contents;
}

// The token is read once per process: these tests run each in a process of
// their own (tms_tests_in_own_processes in tests/CMakeLists.txt).
TEST(LocalAdminTokenTest, KeepsTokenReadByFirstCall) {
  TempEnvironment env;
  WriteToken("admin-token-1");
  EXPECT_EQ(GetLocalAdminToken(), "admin-token-1");
  WriteToken("admin-token-2");
  EXPECT_EQ(GetLocalAdminToken(), "admin-token-1");
}

TEST(LocalAdminTokenTest, MissingAtFirstCallStaysEmpty) {
  TempEnvironment env;
  EXPECT_EQ(GetLocalAdminToken(), "");
  WriteToken("late-token");
  EXPECT_EQ(GetLocalAdminToken(), "");
}

}  // namespace
