// Runs in a private network namespace: a name that is not pinned is looked up
// there, and the lookup fails without reaching any resolver.
#include "foundation/http/DynamicDns.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpContext.h"
#include "support/HttpClientTestSupport.h"
#include "support/HttpTestServer.h"
#include "support/TempEnvironment.h"

namespace {

// Members are built in the order they are declared, so the temporary environment exists before the
// settings are installed and the server starts last.
class DynamicDnsTest : public ::testing::Test {
 protected:
  DynamicDnsTest() : settings_(HttpClientTestSettings::Install()) {
    const char* inNamespace = std::getenv("TMS_IN_NETNS");
    if (!inNamespace || std::string(inNamespace) != "1") {
      // Never look names up against the machine's real resolver.
      skip_ = true;
      // GTEST_SKIP returns from a void function and cannot be used in a constructor, so the
      // decision is stored for SetUp.
      return;
    }
    settings_.set(kDynamicDnsDomainSetting, "dyn.test");
    server_.route("GET", "/x", HttpTestResponse::Text(200, "pinned"));
  }

  void SetUp() override {
    if (skip_) GTEST_SKIP() << "needs the private network namespace (tests/support/netns-run.sh)";
  }

  // The host goes into the URL as a name, and the flag decides whether its spelled address may be
  // used.
  HttpContextPtr Fetch(const std::string& host, bool resolveDynamicDns) {
    auto context = std::make_shared<HttpContext>("http://" + host + ":" + std::to_string(server_.port()) + "/x", "GET");
    context->resolveDynamicDns = resolveDynamicDns;
    const HttpContextPromisePtr promise = HttpClient::Submit(context);
    EXPECT_TRUE(WaitSettled(promise));
    return context;
  }

  bool skip_ = false;
  TempEnvironment env_;
  TestSettings& settings_;
  HttpTestServer server_{HttpTestServerOptions{{HttpTestListener{"127.0.0.2", 0, false}}}};
};

TEST_F(DynamicDnsTest, PinnedHostConnectsToItsSpelledAddressWithoutLookup) {
  const HttpContextPtr context = Fetch("127-0-0-2.home.dyn.test", true);
  EXPECT_EQ(context->httpCode, 200);
  EXPECT_EQ(context->body, "pinned");
  ASSERT_EQ(server_.requestCount(), 1u);
  // Pinning changes where the connection goes, not the Host header, which keeps the full name and
  // port.
  EXPECT_EQ(server_.requests()[0].header("Host"), "127-0-0-2.home.dyn.test:" + std::to_string(server_.port()));
}

TEST_F(DynamicDnsTest, UnpinnedNamesAreLookedUpAndFail) {
  // The same name that connects above fails with the flag off; -6 is curl's "could not resolve
  // host", negated.
  EXPECT_EQ(Fetch("127-0-0-2.home.dyn.test", false)->httpCode, -6);
  settings_.set(kDynamicDnsDomainSetting, "");
  EXPECT_EQ(Fetch("127-0-0-2.home.dyn.test", true)->httpCode, -6);
  EXPECT_EQ(Fetch("no-such-host.invalid", true)->httpCode, -6);
  // No failed lookup may end in a connection to the listener.
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
