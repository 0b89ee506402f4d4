// The client against a fake local main server at 127.0.0.1:32400; this
// executable runs in its own network namespace.
#include "server_client/TarnClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "foundation/files/AppPaths.h"
#include "foundation/http/HttpClient.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "support/FakeMainServer.h"
#include "support/MainServerTestSettings.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"

namespace {

constexpr const char* kAdminToken = "local-admin-token-0123456789";
constexpr const char* kOwnIdentifier = "3f2a9c0d4e5b6a7c8d9e0f1a2b3c4d5e6f7a8b9c";

// The admin token and the local record are read once per process; every
// test writes the same token before either is first read.
class TarnClientLocalServerTest : public ::testing::Test {
 protected:
  TarnClientLocalServerTest() {
    MainServerTestSettings::Install().set("ProcessedMachineIdentifier", kOwnIdentifier);
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << kAdminToken;
  }

  TempEnvironment environment_;
  FakeMainServer local_{FakeMainServerOptions{FakeMainServer::kLocalPort, kAdminToken}};
};

TEST_F(TarnClientLocalServerTest, LocalRecordDownloadsWithAdminToken) {
  local_.serveFixture("/library/sections", "library_sections.xml");
  const auto client = TarnClient::Create(GetLocalServer(), {}, 60);
  const auto [document, status] =
      client->downloadDocument(client->urlForKey("/library/sections"), {}, "", {}, {})->wait();
  ASSERT_TRUE(document);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(document->getRootElement()->getAttribute("identifier"), "com.tarnapp.plugins.library");
  const auto requests = local_.requestsFor("/library/sections");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Tarn-Token"), kAdminToken);
}

// Path keys of a record that names the local server go to the loopback URL,
// with the admin token when the record has none.
TEST_F(TarnClientLocalServerTest, LocalPathKeysGoToLoopbackWithAdminToken) {
  local_.serveXml("/library/sections", "<MediaContainer/>");
  for (const std::string& identifier : {std::string(kLocalServerIdentifier), std::string(kOwnIdentifier)}) {
    SCOPED_TRACE(identifier);
    const auto client = TarnClient::Create(ServerRecord(identifier, "http://192.0.2.1:9/", ""), {}, 60);
    const std::string url = client->urlForKey("/library/sections", true);
    EXPECT_EQ(url, std::string("http://127.0.0.1:32400/library/sections?X-Tarn-Token=") + kAdminToken);
    EXPECT_EQ(client->urlForKey("/a?b=1", true), std::string("http://127.0.0.1:32400/a?b=1&X-Tarn-Token=") + kAdminToken);
    std::string into = "stale";
    client->urlForKeyInto("/library/sections", false, into);
    EXPECT_EQ(into, "http://127.0.0.1:32400/library/sections");
    int64_t status = 0;
    HttpClient::Get(url, 10, {}, &status);
    EXPECT_EQ(status, 200);
  }
}

// Neither the admin token nor the local record's own token leaves loopback,
// whatever URL a document hands the client.
TEST_F(TarnClientLocalServerTest, AdminTokenNeverLeavesLocalServer) {
  FakeMainServer elsewhere;
  elsewhere.serveXml("/x", "<MediaContainer/>");
  const auto own = TarnClient::Create(GetLocalServer(), {}, 60);
  const auto sentinel = TarnClient::Create(ServerRecord(std::string(kLocalServerIdentifier), "", ""), {}, 60);

  EXPECT_EQ(sentinel->urlForKey(elsewhere.url("/x"), true), elsewhere.url("/x"));
  EXPECT_EQ(own->downloadDocument(elsewhere.url("/x"), {}, "", {}, {})->wait().second, 200);
  EXPECT_EQ(own->downloadDocument(elsewhere.url("/x"), {}, "x", {}, {})->wait().second, 200);
  const auto requests = elsewhere.requestsFor("/x");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("X-Tarn-Token"), std::nullopt);
    EXPECT_EQ(request.target.find(kAdminToken), std::string::npos);
  }
}

// A download itself adds only the record's own token: a record of the local
// server without one is refused, and the refusal is not cached.
TEST_F(TarnClientLocalServerTest, RefusalIsReturnedWithStatusAndNotCached) {
  local_.serveXml("/library/sections", "<MediaContainer/>");
  const auto client = TarnClient::Create(ServerRecord(std::string(kLocalServerIdentifier), "", ""), {}, 60);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto [document, status] =
        client->downloadDocument(client->urlForKey("/library/sections"), {}, "", {}, {})->wait();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->getRootElement()->getName(), "Response");
    EXPECT_EQ(status, 401);
  }
  EXPECT_EQ(local_.requestsFor("/library/sections").size(), 2u);
}

}  // namespace
