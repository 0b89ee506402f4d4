// Which URLs forwards may reach and which token they carry: the local main
// server (at its loopback URL) and the online service, by scheme, host and
// port, always with the live token.
#include "dlna_server/MainServerOrigins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dlna_server/OnlineServer.h"
#include "foundation/files/AppPaths.h"
#include "foundation/url/Url.h"
#include "server_client/ServerConnection.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// SetUp puts this identifier into the settings and then looks for it in the local record, which
// tells whether that record was built from this test's settings.
constexpr const char* kOriginsLocalIdentifier = "5a4b3c2d1e0f5a4b3c2d1e0f5a4b3c2d1e0f5a4b";
constexpr const char* kOriginsAdminToken = "admin-token-77e1";

// The exact URL expected back for url is in fetched; no value means that no main server has this
// origin, so nothing may be fetched.
struct OriginCase {
  const char* name;
  std::string url;
  std::optional<std::string> fetched;
};

void PrintTo(const OriginCase& origin, std::ostream* out) { *out << origin.url; }

// Both strings must stay above kOriginCases: globals of one source file are initialized in the
// order of their definitions, and the table joins these into its URLs.
const std::string kOriginsLocal = "http://127.0.0.1:32400";
const std::string kOriginsOnline = "https://online.example";

// A token already in the URL is dropped and the live one appended at the end:
// ?x-tarn-token=old&sort=1 becomes ?sort=1&X-Tarn-Token=online%2Flive. The slash of online/live is
// escaped once there, and its percent sign once more inside url=, where the whole source is
// encoded again.
const std::vector<OriginCase> kOriginCases = {
    {"LocalGetsTheLiveToken", kOriginsLocal + "/library/parts/1/file.mkv?X-Tarn-Token=stale",
     kOriginsLocal + "/library/parts/1/file.mkv?X-Tarn-Token=admin-token-77e1"},
    {"OnlineTokenOfAnyCaseIsReplaced", kOriginsOnline + "/library/sections?x-tarn-token=old&sort=1",
     kOriginsOnline + "/library/sections?sort=1&X-Tarn-Token=online%2Flive"},
    {"DefaultPortGivenOrNot", kOriginsOnline + ":443/a", kOriginsOnline + "/a?X-Tarn-Token=online%2Flive"},
    {"NestedSourceOnAMainServerGetsItsLiveToken",
     kOriginsLocal + "/photo/:/transcode?url=" + UrlEncode(kOriginsOnline + "/art?X-Tarn-Token=old") +
         "&width=64&X-Tarn-Token=old",
     kOriginsLocal + "/photo/:/transcode?url=" + UrlEncode(kOriginsOnline + "/art?X-Tarn-Token=online%2Flive") +
         "&width=64&X-Tarn-Token=admin-token-77e1"},
    {"NestedSourceElsewhereLosesItsToken",
     kOriginsLocal + "/photo/:/transcode?url=" + UrlEncode("http://10.0.0.9:32400/art?a=1&X-Tarn-Token=old"),
     kOriginsLocal + "/photo/:/transcode?url=" + UrlEncode("http://10.0.0.9:32400/art?a=1") +
         "&X-Tarn-Token=admin-token-77e1"},
    {"NestedSourceWithoutTokenStaysAsSent", kOriginsLocal + "/photo/:/transcode?url=http%3a%2f%2f10.0.0.9%2fart",
     kOriginsLocal + "/photo/:/transcode?url=http%3a%2f%2f10.0.0.9%2fart&X-Tarn-Token=admin-token-77e1"},
    {"AnotherHost", "http://10.0.0.9:32400/library/sections?X-Tarn-Token=old", std::nullopt},
    {"AnotherScheme", "http://online.example:443/a", std::nullopt},
    {"AnotherPort", "http://127.0.0.1:32401/a", std::nullopt},
    {"NotHttp", "file:///etc/passwd", std::nullopt},
    {"NotAUrl", "/library/sections", std::nullopt},
};

class MainServerOriginsTest : public ::testing::TestWithParam<OriginCase> {
 protected:
  void SetUp() override {
    TestSettings::Install({{"ProcessedMachineIdentifier", kOriginsLocalIdentifier}});
    // The identifier and this file have to be in place before the GetLocalServer call below, since
    // the record is built once for the whole process.
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << kOriginsAdminToken;
    if (GetLocalServer().machineIdentifier != kOriginsLocalIdentifier) {
      GTEST_SKIP() << "the local record was built by an earlier test of this process";
    }
    SetOnlineServer(ServerRecord(std::string(kOnlineServerIdentifier), kOriginsOnline + "/", "online/live"));
  }
  // Runs after a skipped SetUp too. The online record outlives the fixture, so it is emptied here
  // and the next test starts without one.
  void TearDown() override { SetOnlineServer(ServerConnection()); }

  TempEnvironment environment_;
};

TEST_P(MainServerOriginsTest, KeepsForwardsOnMainServersWithLiveTokens) {
  EXPECT_EQ(MainServerUrlWithLiveToken(GetParam().url), GetParam().fetched);
}

TEST_P(MainServerOriginsTest, WithoutOnlineRecordOnlyTheLocalServerIsReached) {
  SetOnlineServer(ServerConnection());
  const std::optional<std::string> fetched = MainServerUrlWithLiveToken(GetParam().url);
  if (GetParam().url.starts_with(kOriginsOnline)) {
    EXPECT_EQ(fetched, std::nullopt);
  } else {
    EXPECT_EQ(fetched.has_value(), GetParam().fetched.has_value());
  }
}

// An item of a server shared through the online service names that server:
// its requests reach it with the item's token, and nothing else does.
TEST_F(MainServerOriginsTest, TheItemsOwnServerIsReachedWithItsToken) {
  const ServerConnection shared = ServerRecord("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", "http://10.0.0.9:32400/", "shared-1");
  const std::string url = "http://10.0.0.9:32400/video/:/transcode/universal/session/abc/0.ts?X-Tarn-Token=stale";

  EXPECT_EQ(MainServerUrlWithLiveToken(url, &shared),
            "http://10.0.0.9:32400/video/:/transcode/universal/session/abc/0.ts?X-Tarn-Token=shared-1");
  // The same URL is refused once the item's server is not passed, so the extra origin holds for
  // that one call and is not remembered.
  EXPECT_EQ(MainServerUrlWithLiveToken(url), std::nullopt);
  EXPECT_EQ(MainServerUrlWithLiveToken("http://10.0.0.10:32400/x", &shared), std::nullopt);
  // The live local record wins over a stale record of the same origin.
  const ServerConnection staleLocal = ServerRecord(kOriginsLocalIdentifier, kOriginsLocal + "/", "stale");
  EXPECT_EQ(MainServerUrlWithLiveToken(kOriginsLocal + "/library/parts/1/file.mkv", &staleLocal),
            kOriginsLocal + "/library/parts/1/file.mkv?X-Tarn-Token=admin-token-77e1");
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Urls, MainServerOriginsTest, ::testing::ValuesIn(kOriginCases),
                         [](const ::testing::TestParamInfo<OriginCase>& info) { return info.param.name; });

}  // namespace
