/*
 * Checks how the client turns document keys into URLs, which requests carry which token, and when
 * a downloaded document is answered again from the cache. A test builds a client from a server
 * record, fetches from a fake HTTP server in the process, then compares three things: the result,
 * the requests the server saw and the syslog lines. The document cache is shared by the clients
 * and outlives a test, so download tests mostly use fresh URL paths, and those that move the
 * cache's clock rely on the fixture to put it back. A status of -1 together with a document means
 * that the cache answered and no request was made.
 */
#include "server_client/TarnClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/system/IdleMemoryReturn.h"
#include "foundation/url/Url.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "server_client/ClientCapabilities.h"
#include "server_client/TimedCache.h"
#include "support/FakeMainServer.h"
#include "support/MainServerTestSettings.h"
#include "support/ServerRecord.h"
#include "support/SyslogCapture.h"
#include "support/UniqueUrlPath.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kRemoteIdentifier = "1111111111111111111111111111111111111111";
constexpr const char* kDocument = "<MediaContainer size=\"0\"/>";

// A DLNA client as the main-server client sees it: its capability string.
class FixedCapabilities : public ClientCapabilities {
 public:
  // DocumentHeadersTest compares the header the server receives with this same string, so it has
  // to arrive unaltered, braces and semicolon included.
  std::string getCapabilities() const override { return "protocols=http-video;videoDecoders=h264{profile:high}"; }
};

// The headers this client adds (and the caller's, named "X-..."), without
// the ones the HTTP layer adds to every request.
HttpTestHeaders OwnHeaders(const HttpTestRequest& request) {
  // The copy keeps the order and any repeated names, so a comparison with an expected list also
  // catches a header that moved, doubled or went missing.
  HttpTestHeaders own;
  for (const auto& header : request.headers) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. It is case-sensitive: a header spelled "x-caller" would be left out.
    if (header.first.rfind("X-", 0) == 0) own.push_back(header);
  }
  return own;
}

// Fixture for tests that download: it installs the test settings, captures the syslog and runs one
// fake server. Tests that need a second origin create another FakeMainServer themselves.
class TarnClientTest : public ::testing::Test {
 protected:
  // Settings are installed before the test body creates a client, so a test can still change them
  // through settings_ first.
  void SetUp() override { settings_ = &MainServerTestSettings::Install(); }
  // The cache lives longer than the test. Without this, a later test would run on a clock left
  // standing at some fixed time, and its entries would never age.
  void TearDown() override { DocumentCache().setClockForTesting(TimedCacheNow); }

  // The cache's clock stands at `time` from now on; a full sweep period of
  // lookups removes whatever is stale then.
  static void SweepCacheAt(int64_t time) {
    // The lambda holds its own copy of the time, because the cache goes on calling it after this
    // function has returned.
    DocumentCache().setClockForTesting([time] { return time; });
    // A single lookup need not sweep, so a full period of them is made to be sure that one sweep
    // falls at the new time. Callers then assert exact sizes and byte counts.
    for (int i = 0; i < DocumentCache().sweepPeriod(); ++i) DocumentCache().lookup("");
  }

  // Makes a client whose record points at the given fake server. The 10-second timeout suits
  // replies that come at once; the test of slow replies passes 1 instead.
  std::shared_ptr<TarnClient> remoteClient(const FakeMainServer& fake, std::string token = "remote-token",
                                           std::shared_ptr<const ClientCapabilities> profile = nullptr,
                                           int32_t timeout = 10) {
    return TarnClient::Create(ServerRecord(kRemoteIdentifier, fake.baseUrl(), std::move(token)), std::move(profile),
                              timeout);
  }

  // Sends no body, which makes the request a GET and lets the cache take part. It blocks until the
  // download is done and returns the document with its status; an exception from a malformed reply
  // passes through to the test.
  static DocumentDownload Get(TarnClient& client, const std::string& url, PagingRequest paging = {},
                              HttpHeaders headers = {}) {
    return client.downloadDocument(url, paging, "", {}, std::move(headers))->wait();
  }

  // Declared before fake_, so it is constructed first and destroyed last, and the capture spans
  // the server's whole life.
  SyslogCapture log_;
  // Borrowed from Install() and not owned. It is null until SetUp() runs, so a derived fixture
  // must not use it in its constructor.
  MainServerTestSettings* settings_ = nullptr;
  FakeMainServer fake_;
};

// ---------------------------------------------------------------- URLs

TEST(JoinUrlTest, ResolvesKeyAgainstBase) {
  struct Case {
    std::string base, key, expected;
  };
  const Case cases[] = {
      {"http://h:1/a/", "b", "http://h:1/a/b"},
      {"http://h:1/a", "b", "http://h:1/a/b"},
      {"http://h:1/a/", "/x", "http://h:1/x"},
      {"https://h/a/b?q=1", "/x?y=2", "https://h/x?y=2"},
      {"http://u:p@h:1/a", "/x", "http://h:1/x"},
      {"http://[::1]:5/a", "/x", "http://[::1]:5/x"},
      {"http://h:1/a", "/x%2Fy z", "http://h:1/x%2Fy z"},
      {"a/b", "/x", "/x"},
      {"a/b", "c", "a/b/c"},
      {"", "/x", "/x"},
      {"http://h/a", "", "http://h/a"},
      {"http://h/a", "rtmpe://s/p", "rtmpe://s/p"},
      {"http://h/a", "https://o/p", "https://o/p"},
      {"http://h/a", "tarn://x?url=y", "tarn://x?url=y"},
      {"http://h/a", "HTTP://o/p", "http://h/a/HTTP://o/p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinUrl(c.base, c.key), c.expected) << c.base << " + " << c.key;
    // The form that gives the key itself when the join leaves it as it is.
    std::string joined;
    // The result must be read through the returned reference. For base "a/b" and key "/x" it
    // refers to the key, not to the buffer, so the key has to live as long as the reference is
    // used.
    const std::string& into = JoinUrlInto(c.base, c.key, joined);
    EXPECT_EQ(into, c.expected) << c.base << " + " << c.key;
    // Compares addresses, not text: when the join changes nothing, the caller must get the very
    // key it passed in, without a copy.
    EXPECT_EQ(&into == &c.key, c.expected == c.key && !c.key.empty()) << c.base << " + " << c.key;
  }
}

// A client joins keys starting with "/" to its origin worked out once; over
// odd bases and keys that is what JoinUrl gives with the base parsed each
// time, and such a key never parses as a URL of its own.
TEST(JoinUrlTest, RootedKeysJoinToTheOriginWorkedOutOnce) {
  // This is a plain TEST without the fixture, so it installs the settings itself before creating
  // clients.
  MainServerTestSettings::Install();
  // The bases cover what could make a precomputed origin differ from a fresh parse: a default port
  // written out, a mixed-case host, user info, an IPv6 address, a space in the host, a missing
  // host and schemes other than HTTP.
  const std::string bases[] = {"http://remote.test:8080/base/", "https://h/a/b?q=1", "http://H.Example:80/",
                               "http://u:p@h:1/a",              "http://[::1]:5/a",  "http://127.0.0.1:32400",
                               "a/b",                            "",                  "ftp://h/x",
                               "http://h h/",                    "http:///p",         "tarn://x/y"};
  const std::string keys[] = {"/",       "/library/metadata/1", "/a/../b", "/./a",   "/a%2Fb c", "/x?y=%zz#f",
                              "//h2/p", "/http://o/p",         "/:/x",    "/a?b=1", "/\xC3\xA9"};
  for (const std::string& base : bases) {
    const auto client = TarnClient::Create(ServerRecord(kRemoteIdentifier, base, ""), {}, 60);
    for (const std::string& key : keys) {
      EXPECT_EQ(client->urlForKey(key), JoinUrl(base, key)) << base << " + " << key;
      // Old content longer than some results shows up both a missing clear and a leftover tail.
      std::string into = "stale text longer than some of the joined keys";
      client->urlForKeyInto(key, false, into);
      EXPECT_EQ(into, JoinUrl(base, key)) << base << " + " << key;
      // This identity is what allows the origin to be worked out once: for a rooted key the join
      // is plain concatenation. If JoinUrl ever rewrote such keys, the client's shortcut would
      // give different URLs.
      EXPECT_EQ(JoinUrl(base, key), RootedKeyOrigin(base) + key) << base << " + " << key;
      std::string joined;
      EXPECT_EQ(JoinUrlInto(base, key, joined), JoinUrl(base, key)) << base << " + " << key;
      EXPECT_FALSE(Url(key).valid()) << key;
    }
  }
}

// The check looks only at the prefix and does not validate the rest.
TEST(IsAbsoluteUrlTest, KnowsTheSchemesOfKeys) {
  for (const char* text : {"http://h", "https://h/p", "tarn://x", "rtmp://s/p", "rtmpe://s/p"}) {
    EXPECT_TRUE(IsAbsoluteUrl(text)) << text;
  }
  // A bare scheme with nothing after it still counts as absolute, so a true result does not
  // promise that there is a host.
  for (const char* text : {"http://", "https://", "tarn://", "rtmp://", "rtmpe://"}) {
    EXPECT_TRUE(IsAbsoluteUrl(text)) << text;
  }
  // Near misses: other letter case, one slash instead of two, a longer scheme name such as "httpx"
  // or "rtmps", and text in front of the scheme. Schemes outside the known five, such as "file"
  // and "ftp", are refused even when well formed.
  for (const char* text : {"HTTP://h", "file:///etc/passwd", "ftp://h/", "/library", "http:/h", "", "h", "http",
                           "httpx://h", "https:/h", "tarn:/x", "Tarn://x", "rtmps://s", "rtmpe:/s", "xhttp://h",
                           " http://h"}) {
    EXPECT_FALSE(IsAbsoluteUrl(text)) << text;
  }
}

struct UrlForKeyCase {
  const char* name;
  std::string key;
  bool withToken;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failure would show the struct's raw bytes instead of the case name.
void PrintTo(const UrlForKeyCase& c, std::ostream* os) { *os << c.name; }

class UrlForKeyTest : public ::testing::TestWithParam<UrlForKeyCase> {};

// Runs each case through both forms, urlForKey and urlForKeyInto, so that the two cannot drift
// apart.
TEST_P(UrlForKeyTest, MakesFullUrl) {
  MainServerTestSettings::Install();
  const auto client = TarnClient::Create(ServerRecord(kRemoteIdentifier, "http://remote.test:8080/base/", "rt"), {}, 60);
  EXPECT_EQ(client->urlForKey(GetParam().key, GetParam().withToken), GetParam().expected);
  std::string into = "stale text, longer than most of the URLs made here";
  client->urlForKeyInto(GetParam().key, GetParam().withToken, into);
  EXPECT_EQ(into, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, UrlForKeyTest,
    ::testing::Values(
        UrlForKeyCase{"RootedPath", "/library/sections", false, "http://remote.test:8080/library/sections"},
        UrlForKeyCase{"RootedPathWithToken", "/library/sections", true,
                      "http://remote.test:8080/library/sections?X-Tarn-Token=rt"},
        UrlForKeyCase{"QueryGetsTokenWithAmpersand", "/a?b=1", true, "http://remote.test:8080/a?b=1&X-Tarn-Token=rt"},
        UrlForKeyCase{"RelativePath", "children", true, "http://remote.test:8080/base/children?X-Tarn-Token=rt"},
        UrlForKeyCase{"AbsoluteUrlKeepsNoToken", "http://other.test/x", true, "http://other.test/x"},
        UrlForKeyCase{"TarnUrlDecoded", "tarn://x?url=http%3A%2F%2Fh%2Fp", true, "http://h/p"},
        UrlForKeyCase{"TarnUrlPlusStays", "tarn://x?a=1&url=http%3A%2F%2Fh%2Fp%3Fq%3Da+b", false, "http://h/p?q=a+b"},
        UrlForKeyCase{"TarnUrlUndecodable", "tarn://x?url=%zz", true, "tarn://x?url=%zz"},
        UrlForKeyCase{"TarnSchemeIgnoresCase", "TARN://x", true, "TARN://x"},
        UrlForKeyCase{"TarnUrlNameInsideOtherName", "tarn://x?myurl=http%3A%2F%2Fh", false,
                      "tarn://x?myurl=http%3A%2F%2Fh"},
        UrlForKeyCase{"RtmpeUnchanged", "rtmpe://s/p", true, "rtmpe://s/p"},
        UrlForKeyCase{"FileUrlUnchanged", "file:///etc/passwd", true, "file:///etc/passwd"},
        UrlForKeyCase{"FileKeyUnchanged", "file:relative", true, "file:relative"}),
    [](const auto& info) { return info.param.name; });

// A parameter that cannot be decoded is no error for the caller: the key comes back as it was, and
// the only sign is one debug line with the raw value.
TEST_F(TarnClientTest, UndecodableTarnUrlIsLogged) {
  const auto client = remoteClient(fake_);
  EXPECT_EQ(client->urlForKey("tarn://x?url=%zz"), "tarn://x?url=%zz");
  EXPECT_EQ(log_.count(LOG_DEBUG, "TarnClient: failed to decode invalid url parameter: %zz"), 1u);
}

// Which token a path key gets: the record's own for its origin, the account
// token only for the online service's origin.
TEST_F(TarnClientTest, UrlForKeyAttachesTokenOnlyForItsOrigin) {
  settings_->set("TarnOnlineUrl", "https://online.test");
  // The space and the "&" are deliberate. Put into a query unescaped, the "&" would end the token
  // early; the expected text is "account%20token%261".
  settings_->set("TarnOnlineToken", "account token&1");
  struct Case {
    const char* name;
    ServerConnection server;
    std::string expected;
  };
  // The flag changes only the parameter's name, to X-Tarn-Api-Token; the value is still the
  // record's token.
  ServerConnection apiToken = ServerRecord(kRemoteIdentifier, "http://remote.test/", "rt");
  apiToken.useApiToken = true;
  const Case cases[] = {
      {"OnlineService", ServerRecord(std::string(kOnlineServerIdentifier), "https://online.test/", ""),
       "https://online.test/x?X-Tarn-Token=account%20token%261"},
      {"OnlineServiceDefaultPortSpelledOut", ServerRecord(std::string(kOnlineServerIdentifier), "https://ONLINE.test:443/", ""),
       "https://ONLINE.test:443/x?X-Tarn-Token=account%20token%261"},
      {"OnlineIdentifierElsewhere", ServerRecord(std::string(kOnlineServerIdentifier), "http://elsewhere.test/", ""),
       "http://elsewhere.test/x"},
      {"OnlineIdentifierPlainHttp", ServerRecord(std::string(kOnlineServerIdentifier), "http://online.test/", ""),
       "http://online.test/x"},
      {"OnlineServiceOwnTokenWins", ServerRecord(std::string(kOnlineServerIdentifier), "https://online.test/", "own"),
       "https://online.test/x?X-Tarn-Token=own"},
      {"RemoteWithoutToken", ServerRecord(kRemoteIdentifier, "http://remote.test/", ""), "http://remote.test/x"},
      {"ApiToken", apiToken, "http://remote.test/x?X-Tarn-Api-Token=rt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TarnClient::Create(c.server, {}, 60)->urlForKey("/x", true), c.expected) << c.name;
  }
  settings_->set("TarnOnlineUrl", "");
  EXPECT_EQ(TarnClient::Create(ServerRecord(std::string(kOnlineServerIdentifier), "https://online.test/", ""), {}, 60)
                ->urlForKey("/x", true),
            "https://online.test/x");
}

// ---------------------------------------------------------------- headers

struct HeaderCase {
  const char* name;
  PagingRequest paging;
  bool withProfile;
  std::string query;
  HttpHeaders callerHeaders;
  HttpTestHeaders expected;  // "{capabilities}" stands for the profile's string
};

// Prints the case name in failures, as for UrlForKeyCase.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// TarnClientTest already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class DocumentHeadersTest : public TarnClientTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(DocumentHeadersTest, FakeSeesHeadersInOrder) {
  const HeaderCase& c = GetParam();
  const auto profile = std::make_shared<const FixedCapabilities>();
  const std::string path = UniqueUrlPath("doc", "headers");
  fake_.serveXml(path, kDocument);
  const auto client = remoteClient(fake_, "remote-token", c.withProfile ? profile : nullptr);

  const auto [document, status] = Get(*client, fake_.url(path) + c.query, c.paging, c.callerHeaders);
  ASSERT_TRUE(document);
  EXPECT_EQ(status, 200);

  HttpTestHeaders expected = c.expected;
  // Fills in the placeholder from the same profile object that the client was given, so the
  // capability string is written down in one place only.
  for (auto& header : expected) {
    if (header.second == "{capabilities}") header.second = profile->getCapabilities();
  }
  const auto requests = fake_.requestsFor(path);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Compares whole lists, so an extra X- header, a changed order or a lost duplicate fails as well
  // as a wrong value.
  EXPECT_EQ(OwnHeaders(requests[0]), expected);
}

// The caller's headers come first, with both X-Caller values kept, and the client's own follow in
// a fixed order. Default paging adds no container headers, but a size of 7 alone also sends a
// start of 0. When the URL's query already names X-Tarn-Client-Capabilities, the profile's header
// is left out, so the server does not get two competing values.
INSTANTIATE_TEST_SUITE_P(
    Requests, DocumentHeadersTest,
    ::testing::Values(
        HeaderCase{"Plain", {}, false, "", {{"X-Caller", "a"}},
                   {{"X-Caller", "a"}, {"X-Tarn-Token", "remote-token"}, {"X-Tarn-Internal-Request", "1"}}},
        HeaderCase{"Paging",
                   {5, 10},
                   false,
                   "",
                   {},
                   {{"X-Tarn-Token", "remote-token"},
                    {"X-Tarn-Container-Start", "5"},
                    {"X-Tarn-Container-Size", "10"},
                    {"X-Tarn-Internal-Request", "1"}}},
        HeaderCase{"PagingSizeOnly",
                   {0, 7},
                   false,
                   "",
                   {},
                   {{"X-Tarn-Token", "remote-token"},
                    {"X-Tarn-Container-Start", "0"},
                    {"X-Tarn-Container-Size", "7"},
                    {"X-Tarn-Internal-Request", "1"}}},
        HeaderCase{"ProfileAndPaging",
                   {3, 4},
                   true,
                   "",
                   {{"X-Caller", "a"}, {"X-Caller", "b"}},
                   {{"X-Caller", "a"},
                    {"X-Caller", "b"},
                    {"X-Tarn-Token", "remote-token"},
                    {"X-Tarn-Container-Start", "3"},
                    {"X-Tarn-Container-Size", "4"},
                    {"X-Tarn-Internal-Request", "1"},
                    {"X-Tarn-Client-Capabilities", "{capabilities}"}}},
        HeaderCase{"UrlAlreadyNamesCapabilities", {}, true, "?X-Tarn-Client-Capabilities=mine", {},
                   {{"X-Tarn-Token", "remote-token"}, {"X-Tarn-Internal-Request", "1"}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(TarnClientTest, DownloadsFixtureDocument) {
  fake_.serveFixture("/library/sections", "library_sections.xml");
  const auto client = remoteClient(fake_);
  const auto [document, status] = Get(*client, client->urlForKey("/library/sections"));
  ASSERT_TRUE(document);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(document->getRootElement()->getName(), "MediaContainer");
  EXPECT_EQ(document->getRootElement()->getChildElements().size(), 3u);
  // A main server's reply is held in the packed form, not as a libxml2 tree.
  EXPECT_TRUE(document->isPacked());
  EXPECT_EQ(log_.count(LOG_DEBUG, "Downloading document " + fake_.url("/library/sections")), 1u);
}

// The header token goes only to the origin of the server it belongs to.
TEST_F(TarnClientTest, TokenHeaderOnlyForItsOrigin) {
  // A second fake server is a second origin: it has the same host but its own port.
  FakeMainServer other;
  // fake_ now stands for the online service as well as the record's server, so the same requests
  // can test the account token.
  settings_->set("TarnOnlineUrl", fake_.url(""));
  settings_->set("TarnOnlineToken", "account-token");
  struct Case {
    const char* name;
    ServerConnection server;
    bool toOther;
    std::optional<std::string> expected;
  };
  // In the last case the record itself points at the other server. The request goes to the
  // record's own address, and still the account token must stay behind, since that address is not
  // the online service's.
  const Case cases[] = {
      {"OwnTokenToOwnServer", ServerRecord(kRemoteIdentifier, fake_.baseUrl(), "rt"), false, "rt"},
      {"OwnTokenNotElsewhere", ServerRecord(kRemoteIdentifier, fake_.baseUrl(), "rt"), true, std::nullopt},
      {"AccountTokenToOnlineService", ServerRecord(std::string(kOnlineServerIdentifier), fake_.baseUrl(), ""), false,
       "account-token"},
      {"AccountTokenNotElsewhere", ServerRecord(std::string(kOnlineServerIdentifier), fake_.baseUrl(), ""), true,
       std::nullopt},
      {"AccountTokenNotToRecordElsewhere", ServerRecord(std::string(kOnlineServerIdentifier), other.baseUrl(), ""), true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMainServer& target = c.toOther ? other : fake_;
    // A new path for each case gives exactly one recorded request, and no document cached by an
    // earlier case can answer in its place.
    const std::string path = UniqueUrlPath("doc", c.name);
    target.serveXml(path, kDocument);
    Get(*TarnClient::Create(c.server, {}, 10), target.url(path));
    const auto requests = target.requestsFor(path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-Tarn-Token"), c.expected);
  }
}

// Redirects keep the token on its origin only (the HTTP client drops the
// suite's headers when a redirect leaves the origin).
TEST_F(TarnClientTest, RedirectElsewhereLosesTokenHeader) {
  FakeMainServer other;
  other.serveXml("/moved", kDocument);
  fake_.serveXml("/moved", kDocument);
  fake_.serve("/away", HttpTestResponse::Redirect(other.url("/moved")));
  // The redirect within the origin is the control: it shows that tokens survive redirects as such,
  // so the missing header at the other server is due to the change of origin.
  fake_.serve("/here", HttpTestResponse::Redirect(fake_.url("/moved")));
  const auto client = remoteClient(fake_, "rt");

  // The status reported is that of the final reply, not of the redirect.
  EXPECT_EQ(Get(*client, fake_.url("/away")).second, 200);
  EXPECT_EQ(Get(*client, fake_.url("/here")).second, 200);
  ASSERT_EQ(other.requestsFor("/moved").size(), 1u);
  EXPECT_EQ(other.requestsFor("/moved")[0].header("X-Tarn-Token"), std::nullopt);
  ASSERT_EQ(fake_.requestsFor("/moved").size(), 1u);
  EXPECT_EQ(fake_.requestsFor("/moved")[0].header("X-Tarn-Token"), "rt");
}

// A key or redirect from a document never makes the client read a local file.
TEST_F(TarnClientTest, OnlyHttpIsSpoken) {
  const std::string path = std::string(::testing::TempDir()) + "/tarn-client-secret.xml";
  // The file holds well-formed XML on purpose. If the client did read it, a document would come
  // back and the test would fail; an unparsable file could hide that.
  std::ofstream(path) << "<MediaContainer secret=\"1\"/>";
  fake_.serve("/to-file", HttpTestResponse::Redirect("file://" + path));
  const auto client = remoteClient(fake_);
  // Two ways to reach the file: urlForKey passes a file URL through unchanged, so the download has
  // to refuse it, and an HTTP reply can redirect to one.
  for (const std::string& url : {client->urlForKey("file://" + path), fake_.url("/to-file")}) {
    SCOPED_TRACE(url);
    const auto [document, status] = Get(*client, url);
    EXPECT_FALSE(document);
    // There was no HTTP reply to take a status from. A negative status alone does not tell a
    // failure from a cache hit, which is -1; the missing document does.
    EXPECT_LT(status, 0);
  }
  std::remove(path.c_str());
}

// ---------------------------------------------------------------- cache

TEST_F(TarnClientTest, RepeatedGetIsAnsweredFromCache) {
  const std::string path = UniqueUrlPath("doc", "cached");
  fake_.serveXml(path, kDocument);
  const auto client = remoteClient(fake_);
  const auto first = Get(*client, fake_.url(path));
  const auto second = Get(*client, fake_.url(path));
  ASSERT_TRUE(first.first);
  EXPECT_EQ(first.second, 200);
  // Pointer equality: both callers share one parsed document, so neither may rely on having a
  // private copy.
  EXPECT_EQ(second.first, first.first);
  EXPECT_EQ(second.second, -1);
  EXPECT_EQ(fake_.requestsFor(path).size(), 1u);
  EXPECT_EQ(log_.count(LOG_DEBUG, "Cache hit for document " + fake_.url(path)), 1u);
  EXPECT_EQ(log_.count(LOG_DEBUG, "Caching document " + fake_.url(path) + " as "), 1u);
}

// A large document is held parsed: every use reads the one packed tree, and
// the cache counts its memory until it ages out. One the packed form cannot
// hold (it declares a document type) stays text, parsed for each use: its
// libxml2 tree would take many times the text.
TEST_F(TarnClientTest, LargeDocumentIsCachedParsedUnlessOnlyALibxmlTreeHoldsIt) {
  struct Case {
    const char* name;
    std::string prologue;
    bool packed;
  };
  constexpr int kChildren = 15000;
  std::string listing = "<MediaContainer size=\"" + std::to_string(kChildren) + "\">";
  for (int i = 0; i < kChildren; ++i) {
    listing += "<Video ratingKey=\"" + std::to_string(i) + "\" title=\"A title long enough to pass a megabyte\"/>";
  }
  listing += "</MediaContainer>";
  // Each Video element takes 68 bytes plus the digits of its key, so 15000 of them with the
  // enclosing element come to 1,083,936 bytes, against the 1,048,576 needed. Shortening the title
  // by three characters would already fall below that.
  ASSERT_GE(listing.size(), std::size_t{1} << 20);
  const auto client = remoteClient(fake_);
  // Has to be later than the times at which other tests stored entries; otherwise the sweep would
  // keep those, and the byte counts below would include them.
  constexpr int64_t kNow = 1'900'000'000;
  for (const Case& c : {Case{"Packed", "", true}, Case{"DocumentType", "<!DOCTYPE MediaContainer>", false}}) {
    SCOPED_TRACE(c.name);
    SweepCacheAt(kNow);  // everything stored before is stale by then
    ASSERT_EQ(DocumentCache().heldBytes(), 0u);
    const std::string path = UniqueUrlPath("doc", "large");
    fake_.serveXml(path, c.prologue + listing);

    const auto first = Get(*client, fake_.url(path));
    const auto second = Get(*client, fake_.url(path));
    ASSERT_TRUE(first.first);
    ASSERT_TRUE(second.first);
    EXPECT_EQ(first.second, 200);
    EXPECT_EQ(second.second, -1);
    EXPECT_EQ(fake_.requestsFor(path).size(), 1u);
    EXPECT_EQ(first.first->isPacked(), c.packed);
    // The packed tree is shared by both calls, while the document kept as text is parsed anew and
    // gives a different object for each.
    EXPECT_EQ(second.first == first.first, c.packed);
    // Both results are read to the last child, so a tree rebuilt from cached text is checked as
    // fully as the first one.
    for (const auto& document : {first.first, second.first}) {
      const auto children = document->getRootElement()->getChildElements();
      ASSERT_EQ(children.size(), static_cast<std::size_t>(kChildren));
      EXPECT_EQ(children.back().getAttribute("ratingKey"), std::to_string(kChildren - 1));
    }
    // The packed case is exact: the cache entry plus what the document says it holds, which is
    // more than the text itself. For the text case only bounds are given, from one to just under
    // two times the listing, enough to show that no libxml2 tree is kept.
    if (c.packed) {
      EXPECT_EQ(DocumentCache().heldBytes(), sizeof(CachedDocument) + first.first->heldBytes());
      EXPECT_GT(first.first->heldBytes(), listing.size());
    } else {
      EXPECT_GE(DocumentCache().heldBytes(), sizeof(CachedDocument) + listing.size());
      EXPECT_LT(DocumentCache().heldBytes(), 2 * listing.size());
    }
    // The documents were last used at kNow, so 31 seconds later they are just past the 30 they may
    // stay unused.
    SweepCacheAt(kNow + 31);
    EXPECT_EQ(DocumentCache().heldBytes(), 0u);
    EXPECT_EQ(DocumentCache().size(), 0u);
  }
}

// A quiet server makes no lookups: the idle memory check drops the
// documents past their age, keeps the fresh ones, and gives the memory back.
TEST_F(TarnClientTest, IdleCheckDropsAgedDocumentsWithoutALookup) {
  constexpr int64_t kNow = 1'900'000'000;
  SweepCacheAt(kNow);  // everything stored before is stale by then
  const auto client = remoteClient(fake_);
  const std::string agedPath = UniqueUrlPath("doc", "aged");
  const std::string freshPath = UniqueUrlPath("doc", "fresh");
  fake_.serveXml(agedPath, kDocument);
  fake_.serveXml(freshPath, kDocument);
  // Weak pointers leave the cache as the only owner, so expired() tells whether the cache let go.
  // A shared pointer here would keep the document alive and hide it.
  const std::weak_ptr<PackedXmlDocument> aged = Get(*client, fake_.url(agedPath)).first;
  // By the check at kNow + 31, the first document has been unused for 31 seconds and the second
  // for 11, which puts them on either side of the 30-second limit.
  DocumentCache().setClockForTesting([] { return kNow + 20; });
  const std::weak_ptr<PackedXmlDocument> fresh = Get(*client, fake_.url(freshPath)).first;
  DocumentCache().setClockForTesting([] { return kNow + 31; });
  // Moving the clock alone removes nothing: the aged document is still held until something
  // sweeps.
  ASSERT_EQ(DocumentCache().size(), 2u);
  ASSERT_FALSE(aged.expired());

  // The reading never changes, so to the idle check the process appears to use no processor time
  // between ticks.
  std::chrono::nanoseconds processorTime{std::chrono::seconds(1)};
  int returns = 0;
  // The second callback counts how often memory is given back, and DropAgedDocuments is the real
  // hook under test.
  IdleMemoryReturn idle(
      IdleMemoryReturn::Options{}, [&processorTime] { return processorTime; }, [&returns] { ++returns; }, [] {},
      DropAgedDocuments);
  EXPECT_TRUE(idle.tick());
  EXPECT_EQ(returns, 1);
  EXPECT_TRUE(aged.expired());
  EXPECT_FALSE(fresh.expired());
  EXPECT_EQ(DocumentCache().size(), 1u);
  EXPECT_EQ(DocumentCache().heldBytes(), sizeof(CachedDocument) + fresh.lock()->heldBytes());

  EXPECT_FALSE(idle.tick()) << "nothing aged out since: nothing to give back";
  // The clock still stands at kNow + 31, so a hit here proves that the idle check left the fresh
  // document usable, not merely counted.
  const auto again = Get(*client, fake_.url(freshPath));
  EXPECT_EQ(again.second, -1);
  EXPECT_EQ(again.first, fresh.lock());
  EXPECT_EQ(fake_.requestsFor(freshPath).size(), 1u);
}

TEST_F(TarnClientTest, CacheKeyCoversUrlPagingTokenAndHeaders) {
  const std::string path = UniqueUrlPath("doc", "variants");
  fake_.serveXml(path, kDocument);
  // All three clients talk to the same server and share one cache. If token or capabilities were
  // missing from the key, one client could be handed a reply made for another.
  const auto client = remoteClient(fake_);
  const auto otherToken = remoteClient(fake_, "other-token");
  const auto withProfile = remoteClient(fake_, "remote-token", std::make_shared<const FixedCapabilities>());
  struct Variant {
    const char* name;
    TarnClient* client;
    std::string query;
    PagingRequest paging;
    HttpHeaders headers;
  };
  // Each variant differs from Base in one respect only, so a failure names the part that the key
  // lacks. Start 1 with size 0 and start 0 with size 1 also check that the two paging numbers are
  // not mixed up.
  const Variant variants[] = {
      {"Base", client.get(), "", {}, {}},
      {"PagingStart", client.get(), "", {1, 0}, {}},
      {"PagingSize", client.get(), "", {0, 1}, {}},
      {"OtherToken", otherToken.get(), "", {}, {}},
      {"Profile", withProfile.get(), "", {}, {}},
      {"CallerHeader", client.get(), "", {}, {{"X-Caller", "1"}}},
      {"Query", client.get(), "?a=1", {}, {}},
  };
  std::size_t expectedRequests = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Get(*v.client, fake_.url(path) + v.query, v.paging, v.headers).second, 200);
    // The count rises by one per variant, the one with a query included, as requests are counted
    // by path. Had a variant shared an earlier one's key, its first Get would return -1 and the
    // count would stand still.
    EXPECT_EQ(fake_.requestsFor(path).size(), ++expectedRequests);
    EXPECT_EQ(Get(*v.client, fake_.url(path) + v.query, v.paging, v.headers).second, -1);
    EXPECT_EQ(fake_.requestsFor(path).size(), expectedRequests);
  }
}

TEST_F(TarnClientTest, PostSendsBodyAndIsNeverCached) {
  struct Case {
    const char* name;
    std::string body;
    HttpHeaders bodyHeaders;
    std::string method, sent;
  };
  // Body headers do not become request headers here: they are written into the body as "Name:
  // value" lines, followed by a blank line and then the text. Without a body the request turns
  // into a GET and the body headers are dropped.
  const Case cases[] = {
      {"Body", "hello", {}, "POST", "hello"},
      {"BodyWithHeaders", "hello", {{"Content-Type", "text/plain"}, {"X-A", "b"}}, "POST",
       "Content-Type: text/plain\r\nX-A: b\r\n\r\nhello"},
      {"NoBodyIsGet", "", {{"X-A", "b"}}, "GET", ""},
  };
  const auto client = remoteClient(fake_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = UniqueUrlPath("doc", c.name);
    fake_.serveXml(path, kDocument);
    const auto [document, status] = client->downloadDocument(fake_.url(path), {}, c.body, c.bodyHeaders, {})->wait();
    ASSERT_TRUE(document);
    EXPECT_EQ(status, 200);
    const auto requests = fake_.requestsFor(path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].body, c.sent);
  }

  // Neither read nor written by a POST: a second POST and a GET both ask.
  const std::string path = UniqueUrlPath("doc", "post-then-get");
  fake_.serveXml(path, kDocument);
  for (int post = 0; post < 2; ++post) {
    EXPECT_EQ(client->downloadDocument(fake_.url(path), {}, "x", {}, {})->wait().second, 200);
  }
  // The third request shows that the POSTs stored nothing a GET could find: two POSTs and one GET
  // make three requests.
  EXPECT_EQ(Get(*client, fake_.url(path)).second, 200);
  EXPECT_EQ(fake_.requestsFor(path).size(), 3u);
  EXPECT_EQ(log_.count(LOG_DEBUG, "Cache hit for document"), 0u);
}

TEST_F(TarnClientTest, CachedDocumentExpiresThirtySecondsAfterLastUse) {
  // Static, so that the clock lambda needs no capture and the value outlives the test body while
  // the cache may still call it.
  static std::atomic<int64_t> now{1'700'000'000};
  DocumentCache().setClockForTesting([] { return now.load(); });
  const std::string path = UniqueUrlPath("doc", "expiry");
  fake_.serveXml(path, kDocument);
  const auto client = remoteClient(fake_);

  EXPECT_EQ(Get(*client, fake_.url(path)).second, 200);
  // Exactly 30 seconds is still fresh. Counted from the first download, there are hits at 30 and
  // 60, because each hit restarts the period, and a new request at 91, which is 31 after the last
  // use. If hits did not renew the entry, the one at 60 would already fail.
  now += 30;
  EXPECT_EQ(Get(*client, fake_.url(path)).second, -1);  // renews the entry
  now += 30;
  EXPECT_EQ(Get(*client, fake_.url(path)).second, -1);
  now += 31;
  EXPECT_EQ(Get(*client, fake_.url(path)).second, 200);
  EXPECT_EQ(fake_.requestsFor(path).size(), 2u);
}

// An error reply that parses is this call's answer, with its real status;
// only 2xx replies are kept.
TEST_F(TarnClientTest, CachesOnlySuccessfulReplies) {
  struct Case {
    int status;
    bool cached;
  };
  const auto client = remoteClient(fake_);
  // 203 is there to show that the rule covers more than plain 200. The error replies carry
  // well-formed XML, so it is their status, not their content, that keeps them out of the cache.
  for (const Case& c : {Case{200, true}, Case{203, true}, Case{401, false}, Case{404, false}, Case{503, false}}) {
    SCOPED_TRACE(c.status);
    const std::string path = UniqueUrlPath("doc", std::to_string(c.status));
    fake_.serveXml(path, "<Response code=\"" + std::to_string(c.status) + "\"/>", c.status);
    const auto [document, status] = Get(*client, fake_.url(path));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->getRootElement()->getName(), "Response");
    EXPECT_EQ(status, c.status);
    // An error reply must give its real status again the second time, which needs a second
    // request; a cached one gives -1.
    EXPECT_EQ(Get(*client, fake_.url(path)).second, c.cached ? -1 : c.status);
    EXPECT_EQ(fake_.requestsFor(path).size(), c.cached ? 1u : 2u);
  }
}

TEST_F(TarnClientTest, ReplyShorterThanTwoBytesYieldsNoDocument) {
  struct Case {
    int status;
    std::string body;
  };
  const auto client = remoteClient(fake_);
  // The one-byte body "<" shows that the length decides before any parsing: it would be malformed
  // XML, yet it gives no document instead of an exception.
  for (const Case& c : {Case{200, ""}, Case{200, "<"}, Case{404, ""}}) {
    SCOPED_TRACE(c.status);
    const std::string path = UniqueUrlPath("doc", "short");
    fake_.serveXml(path, c.body, c.status);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto [document, status] = Get(*client, fake_.url(path));
      EXPECT_FALSE(document);
      EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(fake_.requestsFor(path).size(), 2u);
    // Logged at error level once per attempt, even when the status is 200, because the caller got
    // nothing usable.
    EXPECT_EQ(log_.count(LOG_ERR, "HTTP " + std::to_string(c.status) + " downloading url " + fake_.url(path)), 2u);
  }
}

TEST_F(TarnClientTest, MalformedReplyRejectsAndIsNotCached) {
  const std::string path = UniqueUrlPath("doc", "malformed");
  fake_.serveXml(path, "<MediaContainer size=");
  const auto client = remoteClient(fake_);
  // Unlike a reply that is too short, text that fails to parse comes out as an exception, so
  // callers have to handle both a null document and a throw. The second call throws again after
  // asking the server again, since nothing was stored.
  EXPECT_THROW(Get(*client, fake_.url(path)), std::runtime_error);
  EXPECT_THROW(Get(*client, fake_.url(path)), std::runtime_error);
  EXPECT_EQ(fake_.requestsFor(path).size(), 2u);
}

TEST_F(TarnClientTest, GzipReplyIsDecoded) {
  HttpTestResponse response = FakeMainServer::Xml(FakeMainServer::Fixture("server_root.xml"));
  // Has the fake server compress the body. Reading an attribute afterwards proves that the text
  // was unpacked before it reached the parser.
  response.gzip = true;
  fake_.serve("/", response);
  const auto client = remoteClient(fake_);
  const auto [document, status] = Get(*client, client->urlForKey("/"));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->getRootElement()->getAttribute("serverClass"), "secondary");
}

TEST_F(TarnClientTest, TransportFailuresYieldStatusWithoutDocument) {
  struct Case {
    const char* name;
    HttpTestResponse response;
    int64_t status;  // 0: any negative status
  };
  HttpTestResponse slow = FakeMainServer::Xml(kDocument);
  // Three seconds against the client's timeout of one below leaves a wide margin, so the time-out
  // does not depend on the machine's speed.
  slow.delay = 3s;
  HttpTestResponse dropped;
  dropped.mode = HttpTestResponse::Mode::kClose;
  const auto client = remoteClient(fake_, "remote-token", nullptr, 1);
  // A time-out is reported as 408 although the server never sent that status, while a connection
  // closed without a reply gives a negative one. Neither yields a document nor throws.
  for (const Case& c : {Case{"TimeOut", slow, 408}, Case{"Dropped", dropped, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string path = UniqueUrlPath("doc", c.name);
    fake_.serve(path, c.response);
    const auto [document, status] = Get(*client, fake_.url(path));
    EXPECT_FALSE(document);
    if (c.status != 0) {
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_LT(status, 0);
    }
  }
}

}  // namespace
