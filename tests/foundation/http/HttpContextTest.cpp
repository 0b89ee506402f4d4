/*
 * Tests the parts of an HTTP exchange that need no server: context construction, status and
 * libcurl error checks, transfer callbacks, origin comparison, dynamic-DNS pins and the TLS key
 * log. The callbacks are called directly with a context as user data, the way libcurl would, and
 * their effects are read from that context's fields or from the captured log. The fixture supplies
 * a temporary folder and settings that a test may change first.
 */
#include "foundation/http/HttpContext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/files/Files.h"
#include "foundation/http/DynamicDns.h"
#include "foundation/http/HttpCallbacks.h"
#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpExceptions.h"
#include "foundation/http/TlsKeyLog.h"
#include "support/HttpClientTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class HttpContextTest : public ::testing::Test {
 protected:
  HttpContextTest() : settings_(HttpClientTestSettings::Install()) {}

  TempEnvironment env_;
  TestSettings& settings_;
};

Pairs Received(const HttpContext& context) {
  return Pairs(context.receivedHeaders.begin(), context.receivedHeaders.end());
}

std::size_t Feed(HttpContext& context, const std::string& line) {
  std::string copy = line;
  return HeaderReceived(copy.data(), 1, copy.size(), &context);
}

TEST_F(HttpContextTest, ConstructorsFillTheirArgumentsAndKeepTheOtherDefaults) {
  const HttpContext plain("http://h/a", "GET");
  EXPECT_EQ(plain.url, "http://h/a");
  EXPECT_EQ(plain.verb, "GET");
  EXPECT_EQ(plain.timeout, 90);
  EXPECT_EQ(plain.connectTimeout, 15);
  EXPECT_TRUE(plain.closeFiles);
  EXPECT_TRUE(plain.followRedirects);
  EXPECT_TRUE(plain.resolveDynamicDns);
  EXPECT_EQ(plain.cacert, GetCertificateFile());
  EXPECT_EQ(GetCertificateFile(), env_.path("resources/cacert.pem"));

  // This constructor takes the verb before the URL, the reverse of the short one above; both are
  // strings, so swapped arguments would still compile.
  const HttpContext full("POST", "http://h/b", 7, HttpHeaders{{"A", "1"}}, "x=1", 99);
  EXPECT_EQ(full.verb, "POST");
  EXPECT_EQ(full.url, "http://h/b");
  EXPECT_EQ(full.timeout, 7);
  EXPECT_EQ(full.headers, (HttpHeaders{{"A", "1"}}));
  EXPECT_EQ(full.postData, "x=1");
  EXPECT_EQ(full.maxDownloadSize, 99);
  EXPECT_EQ(full.connectTimeout, 15);
  EXPECT_GT(full.requestId, plain.requestId);
}

TEST_F(HttpContextTest, ThrowIfFailedAcceptsOnly2xx) {
  for (const int64_t code : {200, 204, 299}) {
    HttpContext context("http://h/", "GET");
    context.httpCode = code;
    EXPECT_NO_THROW(context.throwIfFailed()) << code;
  }
  // 199 and 300 lie just outside the accepted range; zero and negative codes must fail too and
  // appear unchanged in status() and the message.
  for (const int64_t code : {0, 199, 300, 404, 408, -7}) {
    HttpContext context("http://h/x", "GET");
    context.httpCode = code;
    try {
      context.throwIfFailed();
      ADD_FAILURE() << code << " did not throw";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.status(), code);
      EXPECT_EQ(std::string(e.what()), "Request to 'http://h/x' failed with code " + std::to_string(code));
    }
  }
}

TEST_F(HttpContextTest, CurlExceptionCarriesLibcurlText) {
  try {
    ThrowIfCurlEasyError(CURLE_COULDNT_CONNECT);
    FAIL();
  } catch (const CURLException& e) {
    EXPECT_EQ(e.kind(), CURLException::Kind::kEasy);
    EXPECT_EQ(e.code(), CURLE_COULDNT_CONNECT);
    EXPECT_STREQ(e.what(), curl_easy_strerror(CURLE_COULDNT_CONNECT));
  }
  EXPECT_NO_THROW(ThrowIfCurlMultiError(0));
  EXPECT_THROW(ThrowIfCurlShareError(CURLSHE_INVALID), CURLException);
}

// ---------------------------------------------------------------------------
// Response header lines

struct HeaderLineCase {
  // Also the suffix of the generated test name, so it must be unique in the suite and hold nothing
  // but letters, digits and underscores.
  const char* name;
  std::string line;
  std::optional<std::pair<std::string, std::string>> stored;  // nullopt: ignored
};

void PrintTo(const HeaderLineCase& c, std::ostream* os) { *os << c.name; }

class HeaderLineTest : public HttpContextTest, public ::testing::WithParamInterface<HeaderLineCase> {};

TEST_P(HeaderLineTest, ParsesOneLine) {
  const HeaderLineCase& c = GetParam();
  auto context = std::make_shared<HttpContext>("http://h/", "GET");
  // An ignored line must also report its full size, because libcurl takes a different count as a
  // write error and ends the transfer.
  EXPECT_EQ(Feed(*context, c.line), c.line.size());
  if (c.stored) {
    EXPECT_EQ(Received(*context), Pairs{*c.stored});
  } else {
    EXPECT_TRUE(context->receivedHeaders.empty());
  }
}

// The first colon splits the line: "Name:\t a: b \t\r\n" gives the name "Name" and the value "a:
// b", with blanks, tabs and line end stripped from the value alone. Lines without a colon are
// ignored, while a leading colon stores an empty name.
INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderLineTest,
    ::testing::Values(HeaderLineCase{"BlanksTrimmed", "X-Foo:   bar  \r\n", std::pair{"X-Foo", "bar"}},
                      HeaderLineCase{"EmptyName", ": value\r\n", std::pair{"", "value"}},
                      HeaderLineCase{"StatusLine", "HTTP/1.1 200 OK\r\n", std::nullopt},
                      HeaderLineCase{"BlockEnd", "\r\n", std::nullopt},
                      HeaderLineCase{"SplitAtFirstColon", "Name:\t a: b \t\r\n", std::pair{"Name", "a: b"}},
                      HeaderLineCase{"NameKeptAsSent", " Spaced :v\n", std::pair{" Spaced ", "v"}},
                      HeaderLineCase{"EmptyValue", "Empty:\r\n", std::pair{"Empty", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that differ just in case count as equal and keep their order of arrival, so the cookies
// come out as 1, 2, 3 although other headers came between them. "Set" precedes them because it is
// a prefix of their name.
TEST_F(HttpContextTest, ReceivedHeadersOrderByNameIgnoringCaseAndKeepArrivalOrder) {
  auto context = std::make_shared<HttpContext>("http://h/", "GET");
  for (const char* line : {"set-cookie: 1\r\n", "Content-Type: a\r\n", "Set-Cookie: 2\r\n", "Set: x\r\n",
                           "SET-COOKIE: 3\r\n", "[: y\r\n"}) {
    Feed(*context, line);
  }
  // '[' lies between 'Z' and 'a': after lower-casing it sorts before every letter.
  EXPECT_EQ(Received(*context), (Pairs{{"[", "y"},
                                      {"Content-Type", "a"},
                                      {"Set", "x"},
                                      {"set-cookie", "1"},
                                      {"Set-Cookie", "2"},
                                      {"SET-COOKIE", "3"}}));
}

TEST_F(HttpContextTest, CallbacksRejectMissingContextWithAWriteError) {
  const LogCapture log;
  char data[] = "abc";
  EXPECT_EQ(HeaderReceived(data, 1, 3, nullptr), 0u);
  EXPECT_EQ(simple_write_callback(data, 1, 3, nullptr), 0u);
  EXPECT_EQ(simple_download_file_callback(data, 1, 3, nullptr), 0u);
  // A failing progress callback lets the exchange go on.
  EXPECT_EQ(ProgressCallback(nullptr, 1, 1, 0, 0), 0);
  EXPECT_EQ(log.count("HttpClient: Exception thrown in HeaderReceived: Missing userdata"), 3u) << log.text();
  EXPECT_EQ(log.count("HttpClient: Exception thrown in HeaderReceived: Missing clientData"), 1u) << log.text();

  auto context = std::make_shared<HttpContext>("http://h/", "GET");
  // The product would wrap to SIZE_MAX - 1, far beyond the four-byte buffer, so the callback has
  // to refuse it.
  EXPECT_EQ(HeaderReceived(data, SIZE_MAX, 2, context.get()), 0u);
  EXPECT_EQ(log.count("HttpClient: Exception thrown in HeaderReceived: Overflow in nmemb * size"), 1u);
  // Zero here equals the number of bytes offered, so this empty write is no error.
  EXPECT_EQ(simple_write_callback(data, 0, 3, context.get()), 0u);
  EXPECT_TRUE(context->body.empty());
}

TEST_F(HttpContextTest, BodySinkStopsPastTheSizeLimit) {
  auto context = std::make_shared<HttpContext>("http://h/", "GET");
  context->maxDownloadSize = 5;
  char data[] = "abcdef";
  EXPECT_EQ(simple_write_callback(data, 1, 3, context.get()), 3u);
  EXPECT_EQ(simple_write_callback(data + 3, 1, 2, context.get()), 2u);
  // 3 + 2 bytes reach the limit of 5 exactly, which is still allowed; the sixth byte sets the
  // flag, returns 0 to stop the transfer and is not stored.
  EXPECT_FALSE(context->bodyLimitExceeded);
  EXPECT_EQ(simple_write_callback(data + 5, 1, 1, context.get()), 0u);
  EXPECT_TRUE(context->bodyLimitExceeded);
  EXPECT_EQ(context->body, "abcde");
}

TEST_F(HttpContextTest, ProgressAddsTheResumeOffsetAndAbortsOnFalse) {
  auto context = std::make_shared<HttpContext>("http://h/", "GET");
  context->resumeOffset = 100;
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  bool goOn = true;
  // Captures context by reference: a shared pointer copied into the context's own progress member
  // would keep the context alive for good.
  context->progress = [&](const HttpContextPtr& owner, uint64_t total, uint64_t done) {
    EXPECT_EQ(owner, context);
    seen.emplace_back(total, done);
    return goOn;
  };
  // Fractions are cut off and the offset added: 10.9 and 4.2 become 110 and 104, and the upload
  // figures are passed over. With no download figures the next call reports the upload, 150 and
  // 120. When both are zero the offset is left out.
  EXPECT_EQ(ProgressCallback(context.get(), 10.9, 4.2, 50, 50), 0);
  EXPECT_EQ(ProgressCallback(context.get(), 0, 0, 50, 20), 0);
  goOn = false;
  EXPECT_EQ(ProgressCallback(context.get(), 0, 0, 0, 0), 1);
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{110, 104}, {150, 120}, {0, 0}}));
}

// ---------------------------------------------------------------------------
// Origins and the dynamic-DNS pin

struct OriginCase {
  const char* a;
  const char* b;
  bool same;
};

// Ports are compared as written, so an https URL with :443 differs from one without a port
// although 443 is the default. Path and query play no part.
TEST_F(HttpContextTest, SameOriginNeedsSchemeHostAndExplicitPort) {
  const OriginCase cases[] = {
      {"http://127.0.0.1:81/a", "http://127.0.0.1:81/b?x", true},
      {"http://127.0.0.1:81/a", "http://127.0.0.2:81/a", false},
      {"http://127.0.0.1:81/a", "http://127.0.0.1:82/a", false},
      {"http://h/a", "https://h/a", false},
      {"https://h/a", "https://h:443/a", false},
      {"https://h/a", "https://h/b", true},
  };
  for (const OriginCase& c : cases) EXPECT_EQ(IsSameOrigin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

struct PinCase {
  const char* domain;
  const char* url;
  const char* entry;  // "" = no pin
};

// A pin has the host:port:address form of libcurl's resolve list. The first label supplies the
// address: four groups joined by dashes become IPv4, eight become IPv6, so 10-0-0-7 turns into
// 10.0.0.7. An explicit port wins, otherwise the scheme gives 443 or 80.
TEST_F(HttpContextTest, DynamicDnsPinTable) {
  // The rows without a pin cover three and six groups, a domain in other letter case, a domain
  // that does not end the host, a scheme other than http or https, and an empty domain setting.
  const PinCase cases[] = {
      {"dyn.test", "https://10-0-0-7.abc.dyn.test/x", "10-0-0-7.abc.dyn.test:443:10.0.0.7"},
      {"dyn.test", "http://127-0-0-1.dyn.test/x", "127-0-0-1.dyn.test:80:127.0.0.1"},
      {"dyn.test", "http://127-0-0-1.dyn.test:8080/x", "127-0-0-1.dyn.test:8080:127.0.0.1"},
      {"dyn.test", "https://fd00-0-0-0-0-0-0-1.dyn.test/", "fd00-0-0-0-0-0-0-1.dyn.test:443:fd00:0:0:0:0:0:0:1"},
      {"dyn.test", "https://10-0-7.dyn.test/", ""},
      {"dyn.test", "https://10-0-0-0-0-7.dyn.test/", ""},
      {"dyn.test", "https://10-0-0-7.DYN.test/", ""},
      {"dyn.test", "https://10-0-0-7.dyn.test.example/", ""},
      {"dyn.test", "ftp://10-0-0-7.dyn.test/", ""},
      {"", "https://10-0-0-7.dyn.test/", ""},
  };
  for (const PinCase& c : cases) {
    settings_.set(kDynamicDnsDomainSetting, c.domain);
    EXPECT_EQ(DynamicDnsResolveEntry(c.url), c.entry) << c.url;
  }
  settings_.set(kDynamicDnsDomainSetting, "dyn.test");
  EXPECT_EQ(DecodeDynamicDnsHost("10-0-0-7.dyn.test"), "10.0.0.7");
  EXPECT_EQ(DecodeDynamicDnsHost("dyn.test"), "");
}

TEST_F(HttpContextTest, ConfigureHandleKeepsThePinEntryOnlyWhenAsked) {
  settings_.set(kDynamicDnsDomainSetting, "dyn.test");
  auto pinned = std::make_shared<HttpContext>("https://10-0-0-7.dyn.test/", "GET");
  HttpClient::ConfigureHandle(pinned);
  ASSERT_TRUE(pinned->slistResolve);
  // The list stays in the context because libcurl does not copy it and reads it during the
  // transfer.
  EXPECT_STREQ(pinned->slistResolve->data, "10-0-0-7.dyn.test:443:10.0.0.7");
  EXPECT_EQ(pinned->slistResolve->next, nullptr);

  auto unpinned = std::make_shared<HttpContext>("https://10-0-0-7.dyn.test/", "GET");
  unpinned->resolveDynamicDns = false;
  HttpClient::ConfigureHandle(unpinned);
  EXPECT_FALSE(unpinned->slistResolve);
  EXPECT_TRUE(unpinned->handle);
}

// ---------------------------------------------------------------------------
// TLS key log file

TEST_F(HttpContextTest, KeyLogFileIsCreatedOwnerOnlyAndAppended) {
  const std::string path = env_.path("keys.log");
  for (const char* line : {"first", "second"}) {
    UniqueFile file = OpenTlsKeyLogFile(path);
    ASSERT_TRUE(file);
    std::fputs(line, file.get());
  }
  EXPECT_EQ(ReadFileContents(path), "firstsecond");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(HttpContextTest, KeyLogFileRefusesLinksSharedFilesAndNonFiles) {
  const std::string shared = env_.path("shared.log");
  ASSERT_TRUE(SafelyWriteFile(shared, "old", 3, 0644));
  // chmod ignores the umask, so the group read bit that makes this file shared is surely set.
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  const std::string target = env_.path("target.log");
  const std::string link = env_.path("link.log");
  // The target does not exist, so an open that followed the link could create it; the check on
  // target below would notice.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = env_.path("fifo.log");
  // Opening a FIFO for writing without a reader normally blocks, so the test also shows that the
  // open does not wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const LogCapture log;
  for (const std::string& path : {shared, link, fifo, env_.root()}) {
    EXPECT_FALSE(OpenTlsKeyLogFile(path)) << path;
  }
  EXPECT_EQ(ReadFileContents(shared), "old");
  EXPECT_FALSE(FileExists(target));
  // The shared file is refused after a look; the link, the FIFO (no reader)
  // and the folder do not even open.
  EXPECT_EQ(log.count("refused"), 1u) << log.text();
  EXPECT_EQ(log.count("cannot be opened"), 3u) << log.text();
}

}  // namespace
