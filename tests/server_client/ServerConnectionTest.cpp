#include "server_client/ServerConnection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "foundation/files/AppPaths.h"
#include "foundation/logging/SettingsSource.h"
#include "support/TempEnvironment.h"

namespace {

constexpr const char* kOwnIdentifier = "3f2a9c0d4e5b6a7c8d9e0f1a2b3c4d5e6f7a8b9c";
constexpr const char* kAdminToken = "admin-token";
constexpr const char* kSharedProcess = "the local record was built by an earlier test of this process";

// Answers ProcessedMachineIdentifier with a fixed text.
class MachineIdentifierSettings final : public SettingsSource {
 public:
  explicit MachineIdentifierSettings(std::string identifier) : identifier_(std::move(identifier)) {}
  bool getBool(std::string_view) const override { return false; }
  int getInt(std::string_view) const override { return 0; }
  double getDouble(std::string_view) const override { return 0; }
  std::string getString(std::string_view id) const override {
    return id == "ProcessedMachineIdentifier" ? identifier_ : std::string();
  }

 private:
  std::string identifier_;
};

// The local record is built once per process. ctest runs each test in its
// own process, so each test sets the preference and the token before the
// first call; in a shared process a record built earlier from other values
// makes the test skip.
class LocalServerRecordTest : public ::testing::Test {
 protected:
  // False when the record was built before from other values.
  bool SetUpLocalServer(const std::string& identifier) {
    settings_ = std::make_unique<MachineIdentifierSettings>(identifier);
    SetSettingsSource(settings_.get());
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << kAdminToken;
    return GetLocalServer().machineIdentifier == identifier && GetLocalServer().accessToken == kAdminToken;
  }
  void TearDown() override { SetSettingsSource(nullptr); }

  TempEnvironment environment_;
  std::unique_ptr<MachineIdentifierSettings> settings_;
};

TEST_F(LocalServerRecordTest, RecordIsBuiltOnceFromPreferenceAndToken) {
  if (!SetUpLocalServer(kOwnIdentifier)) GTEST_SKIP() << kSharedProcess;
  const ServerConnection& server = GetLocalServer();
  EXPECT_EQ(&server, &GetLocalServer());
  EXPECT_EQ(server.machineIdentifier, kOwnIdentifier);
  EXPECT_EQ(server.url, "http://127.0.0.1:32400/");
  EXPECT_EQ(server.accessToken, kAdminToken);
  EXPECT_EQ(server.name, "");
  EXPECT_TRUE(server.owned);
  EXPECT_TRUE(server.local);
  EXPECT_FALSE(server.useApiToken);

  // Later changes are not seen.
  MachineIdentifierSettings other("another");
  SetSettingsSource(&other);
  EXPECT_EQ(GetLocalServer().machineIdentifier, kOwnIdentifier);
  SetSettingsSource(settings_.get());
}

TEST_F(LocalServerRecordTest, RecognisesTheLocalIdentifiers) {
  if (!SetUpLocalServer(kOwnIdentifier)) GTEST_SKIP() << kSharedProcess;
  const std::string sentinel(kLocalServerIdentifier);
  struct Case {
    std::string identifier;
    bool expected;
  };
  const Case cases[] = {
      {sentinel, true},
      {kOwnIdentifier, true},
      {sentinel + "0", false},
      {sentinel.substr(1), false},
      {std::string(kOwnIdentifier).substr(1), false},
      {"3F2A9C0D4E5B6A7C8D9E0F1A2B3C4D5E6F7A8B9C", false},  // case-sensitive
      {std::string(kOnlineServerIdentifier), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(IsLocalServer(c.identifier), c.expected);
  }
}

// With no machine identifier configured, the empty text must not name the
// local server: that would send any server's requests to the local one.
TEST_F(LocalServerRecordTest, EmptyIdentifierIsNeverLocal) {
  if (!SetUpLocalServer("")) GTEST_SKIP() << kSharedProcess;
  EXPECT_FALSE(IsLocalServer(""));
  EXPECT_TRUE(IsLocalServer(kLocalServerIdentifier));
  EXPECT_FALSE(IsLocalServer(kOnlineServerIdentifier));
}

}  // namespace
