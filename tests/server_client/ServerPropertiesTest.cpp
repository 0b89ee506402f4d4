/*
 * Checks how a main server's root document becomes a ServerProperties record and how long that
 * record lasts. The fixture runs a fake server that expects a fixed token; a test serves a
 * document at "/", calls ServerProperties::Get with the server's address and a token, then looks
 * at the record, the log and the number of requests that arrived. Two caches outside the fixture
 * sit between the call and the server, one for records and one for documents, so tests about age
 * put both on a clock of their own and TearDown puts the real clock back.
 */
#include "server_client/ServerProperties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "server_client/TarnClient.h"
#include "server_client/TimedCache.h"
#include "support/FakeMainServer.h"
#include "support/MainServerTestSettings.h"
#include "support/SyslogCapture.h"

namespace {

constexpr const char* kPropertiesToken = "properties-token";

class ServerPropertiesTest : public ::testing::Test {
 protected:
  ServerPropertiesTest() : fake_(FakeMainServerOptions{0, kPropertiesToken}) {}
  void SetUp() override { MainServerTestSettings::Install(); }
  // Both caches outlive the test, while the clock set by useClock refers to a local variable of
  // the test body. That variable is gone when this runs, so the clock has to be replaced before
  // another test reads the time.
  void TearDown() override {
    ServerPropertiesCache().setClockForTesting(TimedCacheNow);
    DocumentCache().setClockForTesting(TimedCacheNow);
  }

  // Both caches on the test's clock: the root document stays 30 seconds in
  // the document cache as well.
  void useClock(int64_t& now) {
    // The lambda holds the caller's variable by reference, so a plain "now += 31" in a test moves
    // the time of both caches at once.
    ServerPropertiesCache().setClockForTesting([&now] { return now; });
    DocumentCache().setClockForTesting([&now] { return now; });
  }

  SyslogCapture log_;
  FakeMainServer fake_;
};

TEST_F(ServerPropertiesTest, ReadsTheRootDocumentWithTheToken) {
  fake_.serveFixture("/", "server_root.xml");

  const auto properties = ServerProperties::Get(fake_.baseUrl(), kPropertiesToken);

  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->url, fake_.baseUrl());
  EXPECT_EQ(properties->token, kPropertiesToken);
  EXPECT_EQ(properties->myTarnUsername, "tester@example.invalid");
  EXPECT_TRUE(properties->multiuser);
  EXPECT_TRUE(properties->secondary);
  const auto requests = fake_.requestsFor("/");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Tarn-Token"), kPropertiesToken);
}

TEST_F(ServerPropertiesTest, IsReadOnceAndKeptWhileInUse) {
  int64_t now = 1'000'000;
  useClock(now);
  fake_.serveFixture("/", "server_root.xml");

  // The steps of 590 s show that age counts from the last use: the third call comes 1180 s after
  // the download and still gets the first record. By then the root document has left the document
  // cache, so the single request is owed to the record cache alone.
  const auto first = ServerProperties::Get(fake_.baseUrl(), kPropertiesToken);
  now += 590;
  const auto second = ServerProperties::Get(fake_.baseUrl(), kPropertiesToken);
  now += 590;  // 1180 s after the download, 590 s after the last use
  const auto third = ServerProperties::Get(fake_.baseUrl(), kPropertiesToken);
  ASSERT_TRUE(first);
  EXPECT_EQ(second, first);
  EXPECT_EQ(third, first);
  EXPECT_EQ(fake_.requestsFor("/").size(), 1u);

  // 601 s without use is past the limit, so a new record is made from a second download.
  now += 601;
  const auto fourth = ServerProperties::Get(fake_.baseUrl(), kPropertiesToken);
  ASSERT_TRUE(fourth);
  EXPECT_NE(fourth, first);
  EXPECT_EQ(fake_.requestsFor("/").size(), 2u);
}

struct RootCase {
  const char* name;
  std::string attributes;
  std::string username;
  bool multiuser;
  bool secondary;
  std::string error;  // an ERROR line expected, or ""
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class ServerPropertiesRootTest : public ServerPropertiesTest, public ::testing::WithParamInterface<RootCase> {};

TEST_P(ServerPropertiesRootTest, ReadsTheFacts) {
  const RootCase& c = GetParam();
  // The attributes follow the element name directly, so a non-empty value has to begin with a
  // space.
  fake_.serveXml("/", "<MediaContainer" + c.attributes + "/>");
  const auto properties = ServerProperties::Get(fake_.baseUrl(), kPropertiesToken);
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->myTarnUsername, c.username);
  EXPECT_EQ(properties->multiuser, c.multiuser);
  EXPECT_EQ(properties->secondary, c.secondary);
  // An empty error makes no statement about the log; a case that expects a line expects it exactly
  // once.
  if (!c.error.empty()) {
    EXPECT_EQ(log_.count(LOG_ERR, c.error), 1u);
  }
}

// A multiuser value that is no number counts as false and is logged, but the record is still made.
// The class has to match "secondary" in its exact case.
INSTANTIATE_TEST_SUITE_P(
    Roots, ServerPropertiesRootTest,
    ::testing::Values(RootCase{"Bare", "", "", false, false, ""},
                      RootCase{"MultiUser", R"( multiuser="1" myTarnUsername="ann")", "ann", true, false, ""},
                      RootCase{"MultiUserZero", R"( multiuser="0")", "", false, false, ""},
                      RootCase{"MultiUserNotANumber", R"( multiuser="abc")", "", false, false,
                               "get - invalid multiuser value: abc"},
                      RootCase{"Secondary", R"( serverClass="secondary")", "", false, true, ""},
                      RootCase{"SecondaryOtherCase", R"( serverClass="Secondary")", "", false, false, ""},
                      RootCase{"OtherClass", R"( serverClass="primary")", "", false, false, ""}));

TEST_F(ServerPropertiesTest, UnreadableServerIsNotCached) {
  int64_t now = 1'000'000;
  useClock(now);
  // The wrong root element is refused even though it carries a readable multiuser attribute.
  fake_.serveXml("/", R"(<Directory multiuser="1"/>)");
  EXPECT_FALSE(ServerProperties::Get(fake_.baseUrl(), kPropertiesToken));
  EXPECT_EQ(log_.count(LOG_ERR, "downloadContainer: expected MediaContainer element, found Directory"), 1u);
  EXPECT_EQ(log_.count(LOG_ERR, "Unable to contact server " + fake_.baseUrl()), 1u);

  // 31 s is far less than the 590 s a good record lasts, so a remembered failure would still
  // answer the next call.
  now += 31;  // past the document cache's age
  fake_.serveXml("/", R"(<MediaContainer multiuser="1"/>)");
  const auto properties = ServerProperties::Get(fake_.baseUrl(), kPropertiesToken);
  ASSERT_TRUE(properties);
  EXPECT_TRUE(properties->multiuser);
  EXPECT_EQ(fake_.requestsFor("/").size(), 2u);
}

TEST_F(ServerPropertiesTest, WrongTokenGivesNoRecord) {
  fake_.serveFixture("/", "server_root.xml");
  EXPECT_FALSE(ServerProperties::Get(fake_.baseUrl(), "not-the-token"));
  EXPECT_EQ(log_.count(LOG_ERR, "Unable to contact server"), 1u);
}

// Text that cannot be parsed reaches the caller as an exception, unlike a wrong root element,
// which gives an empty result. The clock stands on real time here, so the second call also shows
// that the broken text was not kept.
TEST_F(ServerPropertiesTest, MalformedRootIsRaisedAndNotCached) {
  fake_.serveXml("/", "<MediaContainer multiuser=");
  EXPECT_THROW(ServerProperties::Get(fake_.baseUrl(), kPropertiesToken), std::runtime_error);
  fake_.serveXml("/", R"(<MediaContainer myTarnUsername="bo"/>)");
  const auto properties = ServerProperties::Get(fake_.baseUrl(), kPropertiesToken);
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->myTarnUsername, "bo");
}

}  // namespace
