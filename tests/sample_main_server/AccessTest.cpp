// The access token: every request must carry it; it is made once and kept
// owner-only.
#include "sample_main_server/AccessToken.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sample_main_server/SampleServerTestSupport.h"
#include "server_client/TarnClient.h"
#include "support/MainServerTestSettings.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"

namespace {

// One way of presenting the token, or of failing to. The query is appended to the path as it
// stands, so it brings its own question mark. A status of 200 here means just "not refused", as
// the loop compares accepted cases against 401 alone.
struct TokenCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string query;
  int status;
};

TEST(SampleAccessTest, EveryPathChecksTheToken) {
  InProcessSampleServer server(PlaceholderMediaFolder());
  // The near misses matter most: a token that differs at its end and one that is a mere prefix
  // would pass a comparison that stops early. Header names are case-insensitive in HTTP, so the
  // lower-case spelling has to work too.
  const std::vector<TokenCase> cases = {
      {"none", {}, "", 401},
      {"wrong header", {{"X-Tarn-Token", "sample-test-token-0124"}}, "", 401},
      {"prefix of the token", {{"X-Tarn-Token", "sample-test-token"}}, "", 401},
      {"wrong query", {}, "?X-Tarn-Token=nope", 401},
      {"header", {{"X-Tarn-Token", kSampleToken}}, "", 200},
      {"header in another case", {{"x-tarn-token", kSampleToken}}, "", 200},
      {"query", {}, std::string("?X-Tarn-Token=") + kSampleToken, 200},
      {"query after others", {}, std::string("?a=1&X-Tarn-Token=") + kSampleToken, 200},
  };
  for (const std::string path : {"/", "/library/sections", "/library/parts/101/1/file.mp4", "/:/timeline",
                                 "/video/:/transcode/universal/ping", "/photo/:/transcode"}) {
    for (const TokenCase& c : cases) {
      const SampleHttpReply reply = SampleHttpExchange(server.port(), path + c.query, c.headers);
      // Once the token is accepted, a path asked without its own parameters may still answer with
      // another error, so the accepted cases cannot demand 200.
      if (c.status == 401) {
        EXPECT_EQ(reply.status, 401) << path << " " << c.name;
      } else {
        EXPECT_NE(reply.status, 401) << path << " " << c.name;
      }
    }
  }
  // The refusal is an XML page, as the client expects of the main server.
  EXPECT_EQ(SampleHttpExchange(server.port(), "/library/sections").body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response code=\"401\" status=\"Unauthorized\"/>\n");
}

TEST(SampleAccessTest, ClientWithWrongTokenGetsNoContainer) {
  MainServerTestSettings::Install();
  InProcessSampleServer server(PlaceholderMediaFolder());
  const auto client = TarnClient::Create(
      ServerRecord("8888888888888888888888888888888888888888", server.baseUrl(), "other"), nullptr, 10);
  // The container is null on a refusal, but the status still reaches the caller, who can tell a
  // refused token from other failures.
  const auto [container, status] = client->getContainer("/library/sections");
  EXPECT_FALSE(container);
  EXPECT_EQ(status, 401);
}

TEST(SampleAccessTest, TokenIsMadeOnceAndKeptOwnerOnly) {
  TempEnvironment environment;
  const std::filesystem::path file = environment.path("data/access-token");
  const std::string token = LoadOrCreateToken(file);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_TRUE(IsUsableToken(token));
  // The second call must return the stored token; a new one would shut out every client that still
  // holds the first.
  EXPECT_EQ(LoadOrCreateToken(file), token);
  // The struct keyword is needed because stat is also the name of a function.
  struct stat facts {};
  ASSERT_EQ(::stat(file.c_str(), &facts), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to be
  // compared exactly.
  EXPECT_EQ(facts.st_mode & 0777, 0600u);

  // The DLNA server's copy: in its data folder, owner-only, the bare token.
  EXPECT_EQ(DefaultAdminTokenFile(), environment.path("support") + "/Tarn Media Server/.LocalAdminToken");
  WriteOwnerOnlyFile(DefaultAdminTokenFile(), token);
  EXPECT_EQ(ReadWholeFile(DefaultAdminTokenFile()), token);
  ASSERT_EQ(::stat(DefaultAdminTokenFile().c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
}

TEST(SampleAccessTest, UnusableStoredTokenIsRefused) {
  TempEnvironment environment;
  const std::filesystem::path file = environment.path("access-token");
  // A stored text that cannot serve as a token makes the load throw; it does not quietly return a
  // fresh token in its place.
  WriteOwnerOnlyFile(file, "two words");
  EXPECT_THROW(LoadOrCreateToken(file), std::runtime_error);
}

}  // namespace
