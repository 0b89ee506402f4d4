/*
 * Checks that requests to this machine skip a proxy named in the environment while other hosts
 * still go through it. Two tests compare the no-proxy list as text, with the loopback entries
 * added. The fixture then runs two local servers, one in the proxy's role and one as the target,
 * whose different reply texts show which of them answered.
 */
#include "foundation/http/HttpNoProxy.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "foundation/http/HttpClient.h"
#include "support/HttpClientTestSupport.h"
#include "support/HttpTestServer.h"
#include "support/TempEnvironment.h"

namespace {

using namespace std::chrono_literals;

TEST(NoProxyListTest, AddsLoopbackToTheEnvironmentsList) {
  // A trailing comma is not doubled when the loopback entries are joined on, and "*" stays alone
  // because it already covers every host.
  const struct {
    const char* environment;
    const char* expected;
  } cases[] = {
      {"", "localhost,127.0.0.0/8,::1"},
      {"example.com", "example.com,localhost,127.0.0.0/8,::1"},
      {"a.example, b.example,", "a.example, b.example,localhost,127.0.0.0/8,::1"},
      {"*", "*"},
  };
  for (const auto& c : cases) EXPECT_EQ(NoProxyListFor(c.environment), c.expected) << c.environment;
}

TEST(NoProxyListTest, ReadsLowerCaseVariableFirst) {
  TempEnvironment env;
  env.set("no_proxy", "lower.example");
  env.set("NO_PROXY", "upper.example");
  EXPECT_EQ(NoProxyList(), "lower.example,localhost,127.0.0.0/8,::1");
  env.set("no_proxy", std::nullopt);
  EXPECT_EQ(NoProxyList(), "upper.example,localhost,127.0.0.0/8,::1");
}

// A proxy set in the environment (a loopback listener that records every
// connection) must never see the requests to this machine, and still gets
// those for other hosts.
class ProxyEnvironmentTest : public ::testing::Test {
 protected:
  ProxyEnvironmentTest() {
    HttpClientTestSettings::Install();
    proxy_.setHandler([](const HttpTestRequest&) { return HttpTestResponse::Text(200, "from the proxy"); });
    server_.route("GET", "/direct", HttpTestResponse::Text(200, "from the server"));
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "https_proxy", "all_proxy"}) {
      env_.set(name, proxy_.baseUrl());
    }
    // A value inherited from the machine running the tests could exempt the other host too, so
    // both spellings are cleared.
    env_.set("no_proxy", std::nullopt);
    env_.set("NO_PROXY", std::nullopt);
  }

  TempEnvironment env_;
  HttpTestServer proxy_;
  HttpTestServer server_;
};

TEST_F(ProxyEnvironmentTest, LoopbackRequestsBypassTheProxy) {
  for (const std::string& url : {server_.url("/direct"), "http://localhost:" + std::to_string(server_.port()) + "/direct"}) {
    int64_t status = 0;
    EXPECT_EQ(HttpClient::Get(url, 10, {}, &status), "from the server") << url;
    EXPECT_EQ(status, 200) << url;
  }
  EXPECT_EQ(server_.requestCount(), 2u);
  // Counts connections, not requests, so even one opened and left unused would fail.
  EXPECT_EQ(proxy_.connectionCount(), 0u);
}

TEST_F(ProxyEnvironmentTest, OtherHostsStillUseTheEnvironmentsProxy) {
  int64_t status = 0;
  // Names under .invalid never resolve, so this reply can only come through the proxy.
  EXPECT_EQ(HttpClient::Get("http://media.example.invalid/library", 10, {}, &status), "from the proxy");
  EXPECT_EQ(status, 200);
  ASSERT_EQ(proxy_.requestCount(), 1u);
  // A proxy is sent the whole URL as target, not just the path.
  EXPECT_EQ(proxy_.requests()[0].target, "http://media.example.invalid/library");
}

}  // namespace
