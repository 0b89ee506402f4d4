/*
 * Pins down the name and value list that GetIdentityHeaders sends and the rule by which
 * AddHttpHeader accepts, replaces or drops a value. The fixture gives the code a made-up machine
 * through process-wide hooks, environment variables and a settings object, so the lists can be
 * compared exactly. Its destructor puts the hooks back, because later tests in the same process
 * would otherwise read settings that no longer exist. Single tests then change one source and look
 * at the resulting headers, and for bad values at the log as well.
 */
#include "foundation/system/IdentityHeaders.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/logging/SettingsSource.h"
#include "foundation/system/SystemRoot.h"
#include "foundation/system/Version.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

using ::testing::Contains;
using ::testing::Key;
using ::testing::Not;
using Header = std::pair<std::string, std::string>;

// A machine with no device files ("PC"), a fixed platform version and host
// name, and settings for the identifier, friendly name and token.
class IdentityHeadersTest : public ::testing::Test {
 protected:
  // The settings source is handed over as the address of a member, so it must not stay registered
  // beyond this fixture's life.
  IdentityHeadersTest() {
    SetSystemRootForTesting(env_.path("machine"));
    SetHostNameForTesting("host.local");
    env_.set("TARN_MEDIA_SERVER_INFO_PLATFORM_VERSION", "6.1.0 (#1 SMP)");
    settings_.reset({
        {"ProcessedMachineIdentifier", "0123abcd"}, {"FriendlyName", "Den"}, {"TarnOnlineToken", "tok-1"}});
    SetSettingsSource(&settings_);
  }
  // The body runs before the members are destroyed, so the hook lets go of settings_ while it
  // still exists.
  ~IdentityHeadersTest() override {
    SetSystemRootForTesting("");
    SetHostNameForTesting(std::nullopt);
    SetSettingsSource(nullptr);
  }

  // Gives the first match. A missing header records a failure and returns an empty text, so a test
  // that expects an empty value still fails when the header is absent.
  static std::string valueOf(const HttpHeaders& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    ADD_FAILURE() << "no header " << name;
    return {};
  }

  LogCapture log_;  // made first: it starts logging with its own environment
  TempEnvironment env_;
  TestSettings settings_;
};

TEST_F(IdentityHeadersTest, ListsHeadersInOrderWithTokenOnlyWhenAskedAndSet) {
  // The comparison covers order as well as content, so moving a header in the list fails the test
  // too.
  const HttpHeaders base = {
      {"X-Tarn-Client-Identifier", "0123abcd"},
      {"X-Tarn-Version", GetAppVersion()},
      {"X-Tarn-Provides", "server"},
      {"X-Tarn-Platform", "Linux"},
      {"X-Tarn-Product", "Tarn Media Server"},
      {"X-Tarn-Platform-Version", "6.1.0 (#1 SMP)"},
      {"X-Tarn-Device-Name", "Den"},
      {"X-Tarn-Device", "PC"},
      {"X-Tarn-Model", "unknown"},
      {"X-Tarn-Device-Vendor", "unknown"},
  };
  HttpHeaders withToken = base;
  // The token comes last, after the ten headers that are sent either way.
  withToken.emplace_back("X-Tarn-Token", "tok-1");

  EXPECT_EQ(GetIdentityHeaders(false), base);
  EXPECT_EQ(GetIdentityHeaders(true), withToken);
  // An empty token counts as not set: asking for it adds no header, rather than one with an empty
  // value.
  settings_.set("TarnOnlineToken", "");
  EXPECT_EQ(GetIdentityHeaders(true), base);
}

TEST_F(IdentityHeadersTest, EnvironmentOverridesReachTheHeaders) {
  env_.set("TARN_MEDIA_SERVER_INFO_PRODUCT", "Media Box");
  env_.set("TARN_MEDIA_SERVER_INFO_VENDOR", "Acme");
  env_.set("TARN_MEDIA_SERVER_INFO_DEVICE", "");
  env_.set("TARN_MEDIA_SERVER_INFO_MODEL", "MB-1");
  // Set but empty differs from unset: this replaces the version the fixture put there, and the
  // empty device above replaces "PC".
  env_.set("TARN_MEDIA_SERVER_INFO_PLATFORM_VERSION", "");
  const HttpHeaders headers = GetIdentityHeaders(false);
  EXPECT_EQ(valueOf(headers, "X-Tarn-Product"), "Media Box");
  EXPECT_EQ(valueOf(headers, "X-Tarn-Device-Vendor"), "Acme");
  EXPECT_EQ(valueOf(headers, "X-Tarn-Model"), "MB-1");
  // Empty texts are printable: their headers are still sent.
  EXPECT_EQ(valueOf(headers, "X-Tarn-Device"), "");
  EXPECT_EQ(valueOf(headers, "X-Tarn-Platform-Version"), "");
  EXPECT_EQ(headers.size(), 10u);
}

TEST_F(IdentityHeadersTest, FriendlyNameFallsBackToHostName) {
  settings_.set("FriendlyName", "");
  // Only the part of "host.local" before the dot is sent.
  EXPECT_EQ(valueOf(GetIdentityHeaders(false), "X-Tarn-Device-Name"), "host");
}

// Values that are not printable ASCII never reach a request: the product
// falls back to its default with a WARN line, every other header is left out
// with an ERROR line. The token is a secret and stays out of the log.
TEST_F(IdentityHeadersTest, UnprintableValuesAreReplacedOrDropped) {
  // One bad value, brought in through either the environment or a setting, with the other pointer
  // null.
  struct Case {
    const char* what;
    const char* variable;  // environment variable to set, or null
    const char* setting;   // setting to set, or null
    std::string value;
    const char* header;
    std::optional<std::string> sent;  // value sent, or nullopt for no header
    // A part of the expected log text; the token rows stop before the value, which must not be
    // logged.
    std::string logged;
  };
  // Literals such as "\xBC" "che" are split because a hex escape takes every hex digit that
  // follows, and the c would become part of it.
  const std::vector<Case> cases = {
      {"product above 0x7F", "TARN_MEDIA_SERVER_INFO_PRODUCT", nullptr, "Tarn\x80", "X-Tarn-Product",
       "Tarn Media Server",
       "WARN - [HttpHeader] invalid 'X-Tarn-Product' header value (Tarn\x80), falling back to provided default "
       "(Tarn Media Server)"},
      {"product with tab", "TARN_MEDIA_SERVER_INFO_PRODUCT", nullptr, "a\tb", "X-Tarn-Product", "Tarn Media Server",
       "WARN - [HttpHeader] invalid 'X-Tarn-Product' header value (a\tb)"},
      {"device name above 0x7F", nullptr, "FriendlyName", "K\xC3\xBC" "che", "X-Tarn-Device-Name", std::nullopt,
       "ERROR - [HttpHeader] invalid 'X-Tarn-Device-Name' header value (K\xC3\xBC" "che)"},
      {"model with newline", "TARN_MEDIA_SERVER_INFO_MODEL", nullptr, "M\n", "X-Tarn-Model", std::nullopt,
       "ERROR - [HttpHeader] invalid 'X-Tarn-Model' header value"},
      {"identifier with CR LF", nullptr, "ProcessedMachineIdentifier", "id\r\nX-Evil: 1", "X-Tarn-Client-Identifier",
       std::nullopt, "ERROR - [HttpHeader] invalid 'X-Tarn-Client-Identifier' header value"},
      {"token with CR LF", nullptr, "TarnOnlineToken", "secret\r\nX-Evil: 1", "X-Tarn-Token", std::nullopt,
       "ERROR - [HttpHeader] invalid 'X-Tarn-Token' header value"},
      {"token with DEL", nullptr, "TarnOnlineToken", "secret\x7F", "X-Tarn-Token", std::nullopt,
       "ERROR - [HttpHeader] invalid 'X-Tarn-Token' header value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LogCapture log;
    // A copy, so that a bad setting in one row does not carry over into the next.
    TestSettings settings = settings_;
    if (c.setting) settings.set(c.setting, c.value);
    SetSettingsSource(&settings);
    if (c.variable) env_.set(c.variable, c.value);

    const HttpHeaders headers = GetIdentityHeaders(true);
    // Must come before the end of the loop body, where the local settings object is destroyed.
    SetSettingsSource(&settings_);
    if (c.variable) env_.set(c.variable, std::nullopt);

    for (const auto& [name, value] : headers) {
      // Works whether char is signed or not: byte 0x80 is either negative and below 0x20, or 128
      // and above 0x7E.
      EXPECT_TRUE(std::all_of(value.begin(), value.end(), [](char b) { return b >= 0x20 && b <= 0x7E; }))
          << name << ": " << value;
    }
    if (c.sent) {
      EXPECT_EQ(valueOf(headers, c.header), *c.sent);
      // Ten headers plus the token, as each row asks for it; a dropped header leaves ten.
      EXPECT_EQ(headers.size(), 11u);
    } else {
      EXPECT_THAT(headers, Not(Contains(Key(c.header))));
      EXPECT_EQ(headers.size(), 10u);
    }
    const std::string text = log.text();
    EXPECT_EQ(log.count("[HttpHeader]"), 1u) << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

TEST(AddHttpHeaderTest, AppendsValueDefaultOrNothing) {
  HttpHeaders headers = {{"A", "1"}};
  AddHttpHeader(headers, "B", "two words ~", "");
  // An empty value is valid, so the default is not used.
  AddHttpHeader(headers, "C", "", "unused");
  AddHttpHeader(headers, "D", "bad\x01", "fallback");
  // With an empty default there is nothing to fall back to, and no header is added.
  AddHttpHeader(headers, "E", "bad\xFF", "");
  // A repeated name is appended as a second entry; the first B keeps its value.
  AddHttpHeader(headers, "B", "again", "");
  EXPECT_EQ(headers, (HttpHeaders{{"A", "1"}, {"B", "two words ~"}, {"C", ""}, {"D", "fallback"}, {"B", "again"}}));
}

}  // namespace
