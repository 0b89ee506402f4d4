/*
 * Checks the decision whether a server is sent timelines, which depends on who the server is,
 * where it is and whose account it belongs to. Most cases put ready-made properties into the
 * shared cache under the server's URL, so the decision is made without a network request. The
 * remaining tests use the fixed local and online identifiers, or a fake server whose root document
 * has to be read first. The fixture installs the signed-in user name that the account cases are
 * compared with.
 */
#include "dlna_server/ShouldSendTimelines.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server_client/ServerConnection.h"
#include "server_client/ServerProperties.h"
#include "server_client/TimedCache.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

// Serves both as the installed setting and as the user name in the "our account" rows, so the two
// are equal by construction.
constexpr const char* kSignedIn = "me@example.invalid";

struct TimelineTargetCase {
  const char* name;
  std::string url;  // also the properties' cache key
  bool multiuser;
  std::string username;
  bool secondary;
  bool expected;
};

ServerConnection Remote(const std::string& url) {
  ServerConnection server;
  server.machineIdentifier = "0123456789abcdef0123456789abcdef01234567";
  server.url = url;
  server.accessToken = "tok";
  return server;
}

class ShouldSendTimelinesTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install({{"logDebug", "1"}, {"TarnOnlineUsername", kSignedIn}}); }
};

// Servers whose properties are known already (cached), so any address can be
// tried without a server behind it.
TEST_F(ShouldSendTimelinesTest, DecidesByTheServersProperties) {
  const TimelineTargetCase cases[] = {
      {"multi-user server on a public address", "http://8.8.8.1:32400/", true, "someone else", false, true},
      {"multi-user secondary server", "http://8.8.8.2:32400/", true, "someone else", true, true},
      {"private address, another account", "http://192.168.1.20:32400/", false, "someone else", false, true},
      {"private IPv6 address", "http://[fd00::20]:32400/", false, "someone else", false, true},
      {"public address, our account", "http://8.8.8.3:32400/", false, kSignedIn, false, true},
      {"public address, another account", "http://8.8.8.4:32400/", false, "someone else", false, false},
      {"account compared exactly", "http://8.8.8.5:32400/", false, "ME@example.invalid", false, false},
      {"private but secondary", "http://10.1.2.3:32400/", false, kSignedIn, true, false},
      {"loopback is not private", "http://127.0.0.2:32400/", false, "someone else", false, false},
      {"host name is not an address", "http://nas.local:32400/", false, "someone else", false, false},
  };
  for (const TimelineTargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto properties = std::make_shared<ServerProperties>();
    properties->url = c.url;
    properties->multiuser = c.multiuser;
    properties->myTarnUsername = c.username;
    properties->secondary = c.secondary;
    // Has to come before the call and use the same URL that Remote receives, since that is the
    // cache key. The rows use different URLs, so the entry of one row cannot answer for another.
    ServerPropertiesCache().store(c.url, properties);
    EXPECT_EQ(ShouldSendTimelines(Remote(c.url)), c.expected);
  }
}

TEST_F(ShouldSendTimelinesTest, LocalAndOnlineServersAlwaysGetThem) {
  for (const std::string_view identifier : {kLocalServerIdentifier, kOnlineServerIdentifier}) {
    // No properties are stored for this URL, and the table above shows that a loopback address
    // does not qualify by itself, so the identifier must decide.
    ServerConnection server = Remote("http://127.0.0.1:1/");
    server.machineIdentifier = identifier;
    EXPECT_TRUE(ShouldSendTimelines(server)) << identifier;
  }
}

TEST_F(ShouldSendTimelinesTest, ReadsTheRootDocumentOfAServerNotYetKnown) {
  FakeMainServer server;
  // The account is foreign and the fake server is not marked as local, so the expected result
  // rests on the multiuser attribute being read from this document.
  server.serveXml("/", "<MediaContainer multiuser=\"1\" myTarnUsername=\"someone else\"/>");
  EXPECT_TRUE(ShouldSendTimelines(Remote(server.baseUrl())));
  EXPECT_EQ(server.requestsFor("/").size(), 1u);
}

TEST_F(ShouldSendTimelinesTest, AServerThatCannotBeAskedGetsNone) {
  // One answer fails by its status although its XML is well-formed, the other by its XML although
  // its status is 200. The cut-off document already contains multiuser="1", so accepting it in
  // part would wrongly give true.
  const HttpTestResponse answers[] = {
      FakeMainServer::Xml("<Error/>", 500),
      HttpTestResponse::Text(200, "<MediaContainer multiuser=\"1\"", "text/xml"),  // not well-formed
  };
  for (const HttpTestResponse& answer : answers) {
    SCOPED_TRACE(answer.body);
    // Created anew for each answer, so the count of 1 below covers this answer alone.
    const LogCapture log;
    FakeMainServer server;
    server.serve("/", answer);
    EXPECT_FALSE(ShouldSendTimelines(Remote(server.baseUrl())));
    EXPECT_EQ(log.errorCount("ShouldSendTimelines - unable to get server properties for " + server.baseUrl()), 1u);
  }
}

}  // namespace
