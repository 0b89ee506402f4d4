/*
 * Runs HttpClient against a scripted local server and checks both ends: what the caller gets back
 * and what the server received. A test registers a route, fills an HttpContext, submits it and
 * waits a bounded time for its promise; results are then read from that same context. Its httpCode
 * holds an HTTP status, a simulated 408 or 400, or a negated curl error. Later tests submit from
 * several threads, nest exchanges inside coroutines and repeat fetches over TLS. Settings and the
 * TLS key log outlive a single exchange, so tests that change them do so before fetching.
 */
#include "foundation/http/HttpClient.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/files/Files.h"
#include "foundation/http/HttpContext.h"
#include "foundation/http/TlsKeyLog.h"
#include "foundation/system/Version.h"
#include "foundation/text/StringUtils.h"
#include "support/HttpClientTestSupport.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestCertificates.h"
#include "support/ThreadName.h"

namespace {

using namespace std::chrono_literals;
using Mode = HttpTestResponse::Mode;

class HttpClientTest : public ::testing::Test {
 protected:
  // Declaration order builds the temporary environment before Install runs and the server last;
  // destruction goes the other way, so the server is gone before the environment.
  HttpClientTest() : settings_(HttpClientTestSettings::Install()) {}

  // Runs one exchange to its end (bounded).
  static HttpContextPtr Run(const HttpContextPtr& context) {
    const HttpContextPromisePtr promise = HttpClient::Submit(context);
    if (!WaitSettled(promise)) {
      // Returns without calling get(), which could block for good on an unsettled promise; the
      // recorded failure still marks the test as failed.
      ADD_FAILURE() << "exchange with " << context->url << " never completed";
      return context;
    }
    // The promise resolves to the very context that was submitted, so callers may read results
    // through either pointer.
    EXPECT_EQ(promise->get(), context);
    return promise->get();
  }

  HttpContextPtr Get(const std::string& path) { return Run(std::make_shared<HttpContext>(server_.url(path), "GET")); }

  TempEnvironment env_;
  TestSettings& settings_;
  HttpTestServer server_;
};

// ---------------------------------------------------------------------------
// Outcomes

struct OutcomeCase {
  const char* name;
  HttpTestResponse response;
  // Positive values are HTTP statuses, real or simulated; negative ones are curl error codes with
  // the sign turned, such as -52 for an empty reply.
  int64_t code;
  const char* line;                        // logged at least once for this exchange
  std::optional<std::string> body = {};    // the collected body, when it matters
  // In seconds. Cases that must time out use 1 to keep the run short.
  int32_t timeout = 10;
  // When set, the timeout limits the time without progress instead of the length of the whole
  // exchange.
  bool stallTimeout = false;
  int64_t maxDownloadSize = 0;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Takes the response by value and returns the changed copy, so a table entry can adjust a response
// inside one expression.
HttpTestResponse With(HttpTestResponse response, const std::function<void(HttpTestResponse&)>& change) {
  change(response);
  return response;
}

// Twice the 1000-byte limit used in the table, so the body must be cut off whether or not its
// length is announced.
const std::string kLong(2000, 'a');
// Sent one byte every 250 ms, these eight bytes take close to 2 s: longer than a 1 s timeout,
// though no single gap comes near it.
const std::string kSlow = "abcdefgh";

std::vector<OutcomeCase> OutcomeCases() {
  return {
      {"Ok", HttpTestResponse::Text(200, "hello"), 200, "200 response from GET", "hello"},
      {"NotFoundIsATransferSuccess", HttpTestResponse::Text(404, "nope"), 404, "404 response from GET", "nope"},
      {"NoReplyTimesOutAs408", With({}, [](auto& r) { r.mode = Mode::kNoReply; }), 408,
       "HTTP simulating 408 after curl timeout", std::nullopt, 1},
      {"ClosedWithoutReply", With({}, [](auto& r) { r.mode = Mode::kClose; }), -52,
       "Network appears to be configured for jumbo frames."},
      {"ClosedMidBody", With(HttpTestResponse::Text(200, "0123456789"), [](auto& r) {
         r.mode = Mode::kCloseMidBody;
         // Three of the ten announced bytes arrive before the close, which curl reports as error
         // 18, a partial file.
         r.partialBody = 3;
       }),
       -18, "HTTP error requesting GET"},
      {"AnnouncedBodyOverLimit", HttpTestResponse::Text(200, kLong), 400,
       "HTTP simulating 400 after max file size exceeded", std::nullopt, 10, false, 1000},
      {"ChunkedBodyOverLimit", With(HttpTestResponse::Text(200, kLong), [](auto& r) { r.chunked = true; }), 400,
       "HTTP simulating 400 after max file size exceeded", std::nullopt, 10, false, 1000},
      {"GzipBodyOverLimit", With(HttpTestResponse::Text(200, std::string(50000, 'z')), [](auto& r) { r.gzip = true; }),
       400, "HTTP simulating 400 after max file size exceeded", std::nullopt, 10, false, 1000},
      {"GzipChunkedBodyOverLimit", With(HttpTestResponse::Text(200, std::string(50000, 'z')), [](auto& r) {
         // 50000 equal bytes compress to far less than 1000, so the limit can only trip if it
         // counts decoded bytes. Chunking also removes the announced length.
         r.gzip = true;
         r.chunked = true;
       }),
       400, "HTTP simulating 400 after max file size exceeded", std::nullopt, 10, false, 1000},
      {"BodyAtLimit", With(HttpTestResponse::Text(200, std::string(1000, 'b')), [](auto& r) { r.chunked = true; }), 200,
       "200 response from GET", std::string(1000, 'b'), 10, false, 1000},
      {"GzipBodyDecodedWithinLimit", With(HttpTestResponse::Text(200, std::string(900, 'c')), [](auto& r) { r.gzip = true; }),
       200, "200 response from GET", std::string(900, 'c'), 10, false, 1000},
      {"MovingBodyOutlastsStallTimeout", With(HttpTestResponse::Text(200, kSlow), [](auto& r) {
         r.pieceSize = 1;
         // With stallTimeout set, each 250 ms gap is measured against the 1 s limit, so the
         // transfer may run past 1 s and still end with 200.
         r.pieceInterval = 250ms;
       }),
       200, "200 response from GET", kSlow, 1, true},
      {"MovingBodyHitsOverallTimeout", With(HttpTestResponse::Text(200, kSlow), [](auto& r) {
         r.pieceSize = 1;
         // The same pacing without stallTimeout: the limit now covers the whole transfer and ends
         // it with 408 after about half the body.
         r.pieceInterval = 250ms;
       }),
       408, "HTTP simulating 408 after curl timeout", std::nullopt, 1},
      {"StalledBodyHitsStallTimeout", With(HttpTestResponse::Text(200, kSlow), [](auto& r) {
         r.mode = Mode::kStallBody;
         // Two bytes arrive and then nothing more, so even the stall form of the timeout must
         // fire.
         r.partialBody = 2;
       }),
       408, "HTTP simulating 408 after curl timeout", std::nullopt, 1, true},
  };
}

class HttpOutcomeTest : public HttpClientTest, public ::testing::WithParamInterface<OutcomeCase> {};

// One body for the whole table: the limits are copied from the case into the context, the exchange
// runs to its end, and code, body and log are compared.
TEST_P(HttpOutcomeTest, ScriptedServerBehaviourGivesItsCode) {
  const OutcomeCase& c = GetParam();
  server_.route("GET", "/r", c.response);
  const LogCapture log;
  auto context = std::make_shared<HttpContext>(server_.url("/r"), "GET");
  context->timeout = c.timeout;
  context->stallTimeout = c.stallTimeout;
  context->maxDownloadSize = c.maxDownloadSize;
  Run(context);

  EXPECT_EQ(context->httpCode, c.code);
  // Cases that are cut short leave this unset, because how much of the body was collected by then
  // is not fixed.
  if (c.body) {
    EXPECT_EQ(context->body, *c.body);
  }
  if (c.maxDownloadSize > 0) {
    // Holds for failed exchanges too: the collected part must not pass the limit before the
    // transfer is stopped.
    EXPECT_LE(static_cast<int64_t>(context->body.size()), c.maxDownloadSize);
  }
  // The context must have let go of its transfer handle by the time the promise settles.
  EXPECT_FALSE(context->handle);
  const std::string text = log.text();
  EXPECT_THAT(text, ::testing::HasSubstr(c.line));
  // The request id is logged in lower-case hex and ties the line to this one exchange.
  EXPECT_THAT(text, ::testing::HasSubstr(fmt::format("HCl#{:x}] HTTP requesting GET {}", context->requestId, context->url)));
  // HTTP error statuses, time-outs and the size limit are no transport errors.
  if (c.code > 0) {
    EXPECT_EQ(log.count("HTTP error requesting"), 0u) << text;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so case names must stay free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, HttpOutcomeTest, ::testing::ValuesIn(OutcomeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, AnnouncedLengthReservesNoMoreThanABound) {
  // A lying server: 1 TiB announced, 5 bytes sent.
  server_.route("GET", "/lie", With(HttpTestResponse::Text(200, "hello world"), [](auto& r) {
                  // 1099511627776 is 2 to the power of 40. Reserving that much on the server's
                  // word would exhaust memory before a byte arrived.
                  r.headers.emplace_back("Content-Length", "1099511627776");
                  r.mode = Mode::kCloseMidBody;
                  r.partialBody = 5;
                }));
  const HttpContextPtr context = Get("/lie");
  EXPECT_EQ(context->httpCode, -18);  // partial file
  EXPECT_EQ(context->body, "hello");
  // 4 << 20 is 4194304 bytes, so the announced length may lead to a reservation of at most 4 MiB.
  EXPECT_LE(context->body.capacity(), std::size_t{4} << 20);

  auto limited = std::make_shared<HttpContext>(server_.url("/lie"), "GET");
  limited->maxDownloadSize = 1000;
  // The five bytes sent are far below the limit of 1000, so the 400 has to come from the announced
  // length alone, before any body is kept.
  EXPECT_EQ(Run(limited)->httpCode, 400);
  EXPECT_EQ(limited->body, "");
}

// A large body grows past the first bound; with its size announced it ends in
// a block of that size, not in one up to twice as large (which it would keep
// while the caller parses it).
TEST_F(HttpClientTest, LargeBodyArrivesWholeInABlockOfItsAnnouncedSize) {
  // 9 << 20 is 9437184 bytes, more than twice the 4 MiB bound, so the buffer has to grow while the
  // body arrives.
  std::string large(9 << 20, 'x');
  // Marks every 4093rd byte with a letter taken from its position: offset 0 gets 'a', and 4093
  // gets 'l', as 4093 % 26 is 11. A lost or swapped block then breaks the comparison.
  for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>('a' + i % 26);
  server_.route("GET", "/announced", HttpTestResponse::Text(200, large));
  server_.route("GET", "/chunked", With(HttpTestResponse::Text(200, large), [](auto& r) { r.chunked = true; }));
  for (const char* path : {"/announced", "/chunked"}) {
    SCOPED_TRACE(path);
    const HttpContextPtr context = Get(path);
    EXPECT_EQ(context->httpCode, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 9 MiB strings.
    EXPECT_TRUE(context->body == large);
    if (std::string_view(path) == "/announced") {
      // Checked for the announced body alone; a chunked one gives no size in advance, so its final
      // capacity is left open.
      EXPECT_EQ(context->body.capacity(), large.size());
    }
  }
}

TEST_F(HttpClientTest, RefusedConnectionGivesMinus7) {
  // A bound socket that does not listen refuses connections.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zero initialization leaves the port at 0, which lets the kernel pick a free one; getsockname
  // reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const LogCapture log;
  auto context = std::make_shared<HttpContext>(fmt::format("http://127.0.0.1:{}/", ntohs(address.sin_port)), "GET");
  // The socket stays open during the exchange, so no other process can take the port and accept
  // the connection.
  Run(context);
  ::close(fd);
  EXPECT_EQ(context->httpCode, -7);
  // Exactly one error line, carrying curl's code 7, for the one refused attempt.
  EXPECT_EQ(log.count("HTTP error requesting GET " + context->url + " (7, "), 1u) << log.text();
}

TEST_F(HttpClientTest, QuietUrlsLogNothingButResolve) {
  // A comma-separated list of URL fragments; "/quiet-" matches the path of the first request and
  // nothing in the second.
  settings_.set("HttpClientQuietUrls", "metadata.example,/quiet-");
  server_.route("GET", "/quiet-one", HttpTestResponse::Text(200, "q"));
  server_.route("GET", "/loud", HttpTestResponse::Text(500, "l"));
  const LogCapture log;
  EXPECT_EQ(Get("/quiet-one")->httpCode, 200);
  EXPECT_EQ(Get("/loud")->httpCode, 500);
  // Covers the request line as well as the response line, while the status and promise work as for
  // other URLs.
  EXPECT_EQ(log.count("quiet-one"), 0u) << log.text();
  EXPECT_EQ(log.count("HTTP requesting GET " + server_.url("/loud")), 1u) << log.text();
  EXPECT_EQ(log.count("500 response from GET " + server_.url("/loud")), 1u) << log.text();
}

// ---------------------------------------------------------------------------
// What goes over the wire

struct VerbCase {
  const char* verb;
  std::string postData;
  std::string sentBody;
  // Unset means the header must be absent, which differs from a header with the value 0, as PUT
  // without data sends.
  std::optional<std::string> contentLength;
  std::string receivedBody;
};

TEST_F(HttpClientTest, VerbsSendTheirMethodAndBody) {
  // Registered without a method, so this one route answers the five verbs. HEAD gets the same
  // response, but no body reaches the caller.
  server_.route("", "/verb", HttpTestResponse::Text(200, "abc"));
  const VerbCase cases[] = {
      {"GET", "", "", std::nullopt, "abc"},
      {"DELETE", "", "", std::nullopt, "abc"},
      {"HEAD", "", "", std::nullopt, ""},
      {"PUT", "", "", "0", "abc"},
      {"POST", "a=1", "a=1", "3", "abc"},
  };
  for (const VerbCase& c : cases) {
    auto context = std::make_shared<HttpContext>(server_.url("/verb"), c.verb);
    context->postData = c.postData;
    Run(context);
    EXPECT_EQ(context->httpCode, 200) << c.verb;
    EXPECT_EQ(context->body, c.receivedBody) << c.verb;
    // Exchanges run one after another here, so the last recorded request belongs to the current
    // case.
    const HttpTestRequest request = server_.requests().back();
    EXPECT_EQ(request.method, c.verb);
    EXPECT_EQ(request.body, c.sentBody) << c.verb;
    EXPECT_EQ(request.header("Content-Length"), c.contentLength) << c.verb;
    EXPECT_EQ(request.header("User-Agent"), std::string("TarnMediaServer/") + GetAppVersion());
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
  }
}

TEST_F(HttpClientTest, RequestHeadersAndMultipartFormAreSent) {
  server_.route("POST", "/form", HttpTestResponse::Text(200, "ok"));
  auto context = std::make_shared<HttpContext>(server_.url("/form"), "POST");
  context->headers = {{"Accept", "text/xml"}, {"X-Tarn-Token", "t0ken"}};
  // Three parts are queued but two are sent: the third must leave no trace in the body, and the
  // exchange succeeds without it.
  context->formParts = {std::make_shared<HttpFormPart>(HttpFormPart{"field", "value", "text/plain", "", "", false, 0}),
                        std::make_shared<HttpFormPart>(
                            HttpFormPart{"upload", "file body", "application/octet-stream", "a.txt", "", false, 0}),
                        std::make_shared<HttpFormPart>(HttpFormPart{"skipped", "x", "", "b.txt", "", false, 0})};
  Run(context);
  EXPECT_EQ(context->httpCode, 200);
  const HttpTestRequest request = server_.requests().back();
  EXPECT_EQ(request.header("Accept"), "text/xml");
  EXPECT_EQ(request.header("X-Tarn-Token"), "t0ken");
  // The boundary after the type differs between requests, so only the start of the header is
  // fixed.
  EXPECT_THAT(request.header("Content-Type").value_or(""), ::testing::StartsWith("multipart/form-data"));
  EXPECT_THAT(request.body, ::testing::HasSubstr("name=\"field\""));
  // The blank line ends the part's own headers, and the line break after the value belongs to the
  // next boundary.
  EXPECT_THAT(request.body, ::testing::HasSubstr("\r\n\r\nvalue\r\n"));
  EXPECT_THAT(request.body, ::testing::HasSubstr("name=\"upload\"; filename=\"a.txt\""));
  EXPECT_THAT(request.body, ::testing::HasSubstr("file body"));
  EXPECT_THAT(request.body, ::testing::Not(::testing::HasSubstr("skipped")));
}

struct RedirectCase {
  const char* name;
  // Index of the server listener that the redirect points to.
  std::size_t targetListener;
  bool keepsTarnHeaders;
};

TEST_F(HttpClientTest, CrossOriginRedirectDropsOnlyTarnHeaders) {
  // Listener 0 and 2 share the host but not the port; 1 is another host.
  server_.addListener({"127.0.0.2", 0, false});
  // Becomes listener 2: the same address as listener 0 but a port of its own, which is enough to
  // make it another origin.
  server_.addListener({"127.0.0.1", 0, false});
  server_.route("GET", "/end", HttpTestResponse::Text(200, "done"));
  const RedirectCase cases[] = {{"same origin", 0, true}, {"other host", 1, false}, {"other port", 2, false}};
  for (const RedirectCase& c : cases) {
    // Registers the route again in each round, so one path redirects to a different listener each
    // time.
    server_.route("GET", "/start", HttpTestResponse::Redirect(server_.url("/end", c.targetListener)));
    const LogCapture log;
    auto context = std::make_shared<HttpContext>(server_.url("/start"), "GET");
    // The lower-case spelling checks that the header prefix is matched without regard to case.
    // Accept must survive every redirect.
    context->headers = {{"x-tarn-token", "secret"}, {"Accept", "*/*"}, {"X-Tarn-Client-Identifier", "me"}};
    Run(context);
    EXPECT_EQ(context->httpCode, 200) << c.name;
    const std::vector<HttpTestRequest> requests = server_.requests();
    // Guards the index size() - 2 below. Each round adds two requests, so the last two are the
    // redirect and its target.
    ASSERT_GE(requests.size(), 2u);
    const HttpTestRequest& first = requests[requests.size() - 2];
    const HttpTestRequest& second = requests.back();
    EXPECT_EQ(first.header("X-Tarn-Token"), "secret") << c.name;
    EXPECT_EQ(second.path(), "/end");
    EXPECT_EQ(second.listener, c.targetListener);
    EXPECT_EQ(second.header("Accept"), "*/*") << c.name;
    EXPECT_EQ(second.header("X-Tarn-Token").has_value(), c.keepsTarnHeaders) << c.name;
    EXPECT_EQ(second.header("X-Tarn-Client-Identifier").has_value(), c.keepsTarnHeaders) << c.name;
    // The notice must appear once when headers are dropped, and not at all on the same origin.
    EXPECT_EQ(log.count("Dropping X-Tarn-* headers due to cross-origin redirect"), c.keepsTarnHeaders ? 0u : 1u)
        << c.name;
  }
}

TEST_F(HttpClientTest, RedirectsAreNotFollowedWhenSwitchedOff) {
  server_.route("GET", "/start", HttpTestResponse::Redirect(server_.url("/end")));
  auto context = std::make_shared<HttpContext>(server_.url("/start"), "GET");
  context->followRedirects = false;
  Run(context);
  // The redirect itself becomes the result, and the single recorded request shows that its target
  // was not contacted.
  EXPECT_EQ(context->httpCode, 302);
  EXPECT_EQ(server_.requestCount(), 1u);
}

// ---------------------------------------------------------------------------
// Download into an open file

struct ResumeCase {
  const char* name;
  HttpTestResponse response;
  int64_t code;
  std::string fileAfter;
};

// The file holds five bytes, so the client must ask for "bytes=5-". A 206 is appended and gives
// "helloworld". A 200 carries the whole body again and would give "hellohelloworld", so it fails
// with -33, curl's range error. The 404 keeps its status, and its text stays out of the file.
TEST_F(HttpClientTest, DownloadFileResumesAndTakesOnly2xxBodies) {
  const ResumeCase cases[] = {
      {"partial content appended",
       With(HttpTestResponse::Text(206, "world"), [](auto& r) { r.headers.emplace_back("Content-Range", "bytes 5-9/10"); }),
       206, "helloworld"},
      {"range ignored", HttpTestResponse::Text(200, "helloworld"), -33, "hello"},
      {"not found", HttpTestResponse::Text(404, "missing"), 404, "hello"},
  };
  for (const ResumeCase& c : cases) {
    server_.route("GET", "/file", c.response);
    const std::string path = env_.path("download");
    // Written afresh for each case, because the first one leaves ten bytes behind and would shift
    // the offset of the next.
    ASSERT_TRUE(SafelyWriteFile(path, "hello", 5, 0644));
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    auto context = std::make_shared<HttpContext>(server_.url("/file"), "GET");
    // The client takes over the open file: it closes it and clears the pointer at completion, so
    // the test must not call fclose after Run.
    context->downloadFile = file;
    Run(context);
    EXPECT_EQ(context->httpCode, c.code) << c.name;
    EXPECT_EQ(context->resumeOffset, 5) << c.name;
    EXPECT_EQ(context->downloadFile, nullptr) << c.name << ": closed at completion";
    EXPECT_EQ(server_.requests().back().header("Range"), "bytes=5-") << c.name;
    EXPECT_EQ(ReadFileContents(path), c.fileAfter) << c.name;
  }
}

TEST_F(HttpClientTest, DownloadSinkStopsPastTheSizeLimit) {
  server_.route("GET", "/big", With(HttpTestResponse::Text(200, kLong), [](auto& r) { r.chunked = true; }));
  const std::string path = env_.path("big");
  auto context = std::make_shared<HttpContext>(server_.url("/big"), "GET");
  context->downloadFile = std::fopen(path.c_str(), "wb");
  context->maxDownloadSize = 100;
  Run(context);
  EXPECT_EQ(context->httpCode, 400);
  // The size limit holds for bytes written to a file as it does for a collected body: at most 100
  // of the 2000 may land on disk.
  EXPECT_LE(GetFileSize(path), 100);
}

TEST_F(HttpClientTest, ProgressSeesTheWholeBodyAndCanAbort) {
  // In pieces, so that an abort lands while the body still moves.
  server_.route("GET", "/p", With(HttpTestResponse::Text(200, std::string(100000, 'p')), [](auto& r) {
                  r.pieceSize = 10000;
                  r.pieceInterval = 20ms;
                }));
  auto context = std::make_shared<HttpContext>(server_.url("/p"), "GET");
  // The callback writes to these locals by reference, so they must outlive the exchange; Run waits
  // for its end before they are read.
  uint64_t lastTotal = 0;
  uint64_t lastDone = 0;
  context->progress = [&](const HttpContextPtr&, uint64_t total, uint64_t done) {
    lastTotal = total;
    lastDone = done;
    // True lets the transfer go on; false aborts it.
    return true;
  };
  Run(context);
  EXPECT_EQ(context->httpCode, 200);
  EXPECT_EQ(lastTotal, 100000u);
  EXPECT_EQ(lastDone, 100000u);

  auto aborted = std::make_shared<HttpContext>(server_.url("/p"), "GET");
  // Goes on while the total is still unknown and reported as 0, then aborts at the first call that
  // knows the length.
  aborted->progress = [](const HttpContextPtr&, uint64_t total, uint64_t) { return total == 0; };
  Run(aborted);
  EXPECT_EQ(aborted->httpCode, -42);  // aborted by callback
}

// ---------------------------------------------------------------------------
// Blocking GET

TEST_F(HttpClientTest, GetReturnsDecodedBodyAndOnePairPerHeaderName) {
  // Two cookies are sent under names that differ only in case, to see how they are merged into one
  // pair.
  server_.route("GET", "/h", With(HttpTestResponse::Text(200, "decoded body"), [](auto& r) {
                  r.gzip = true;
                  r.headers.emplace_back("Set-Cookie", "a=1");
                  r.headers.emplace_back("X-Zeta", "z");
                  r.headers.emplace_back("set-cookie", "b=2");
                  r.headers.emplace_back("x-alpha", "a");
                }));
  int64_t status = 0;
  HttpHeaders headers;
  const std::string body = HttpClient::Get(server_.url("/h"), 10, {{"Accept", "text/plain"}}, &status, &headers);
  EXPECT_EQ(body, "decoded body");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server_.requests().back().header("Accept"), "text/plain");
  const auto named = [&](const std::string& name) {
    return std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return ToLower(h.first) == name; });
  };
  EXPECT_EQ(named("set-cookie"), 1);
  // The later header wins with both its value and its spelling; the first cookie is gone from the
  // list.
  EXPECT_THAT(headers, ::testing::Contains(std::pair<std::string, std::string>("set-cookie", "b=2")));
  EXPECT_THAT(headers, ::testing::Contains(std::pair<std::string, std::string>("X-Zeta", "z")));
  // The body is returned decoded, so keeping this header would misdescribe it to the caller.
  EXPECT_EQ(named("content-encoding"), 0);
  EXPECT_TRUE(std::is_sorted(headers.begin(), headers.end(),
                             [](const auto& a, const auto& b) { return HeaderNameLess()(a.first, b.first); }));
}

TEST_F(HttpClientTest, GetReportsFailuresThroughTheStatus) {
  server_.route("GET", "/missing", HttpTestResponse::Text(404, "not here"));
  int64_t status = 0;
  // An HTTP error still returns the server's text, so callers must look at the status to tell it
  // from a good answer.
  EXPECT_EQ(HttpClient::Get(server_.url("/missing"), 10, {}, &status), "not here");
  EXPECT_EQ(status, 404);
  server_.route("GET", "/big", HttpTestResponse::Text(200, kLong));
  // The last argument is the size limit. The 2000-byte body passes 100 and turns the status from
  // 404 into 400, so the check cannot pass on the value left by the first call.
  HttpClient::Get(server_.url("/big"), 10, {}, &status, nullptr, true, "", "", 100);
  EXPECT_EQ(status, 400);
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(HttpClientTest, ConcurrentSubmissionsEachResolveOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  server_.route("GET", "/c", HttpTestResponse::Text(200, "c"));
  const LogCapture log;
  std::mutex mutex;
  std::vector<std::pair<HttpContextPtr, HttpContextPromisePtr>> submitted;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        auto context = std::make_shared<HttpContext>(server_.url("/c"), "GET");
        HttpContextPromisePtr promise = HttpClient::Submit(context);
        // Taken after Submit, so the lock guards the vector without making the submissions wait
        // for one another.
        std::lock_guard lock(mutex);
        submitted.emplace_back(std::move(context), std::move(promise));
      }
    });
  }
  // Once the threads are joined, the vector can be read without the lock.
  for (std::thread& thread : threads) thread.join();
  std::set<uint64_t> ids;
  for (const auto& [context, promise] : submitted) {
    ASSERT_TRUE(WaitSettled(promise)) << context->requestId;
    EXPECT_EQ(promise->get(), context);
    EXPECT_EQ(context->httpCode, 200);
    // The promise holds the context as its value, so a context that kept its promise would form a
    // cycle, and neither would be freed.
    EXPECT_FALSE(context->promise) << "the context lets go of its promise";
    ids.insert(context->requestId);
  }
  // 8 threads times 25 gives 200; the set reaches that size only if no request id was handed out
  // twice.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(server_.requestCount(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(log.count("more than once"), 0u);
}

// More nested exchanges in flight than the completion pool has threads.
constexpr int kNested = 8;

// The URLs are taken by value because the coroutine runs on after the call returns; references to
// the caller's temporary strings would dangle at the first suspension.
PromisePtr<int64_t> OuterThenAwaitedInner(std::string outer, std::string inner, std::atomic<int>* onPool) {
  const HttpContextPtr first = co_await HttpClient::Submit(std::make_shared<HttpContext>(outer, "GET"));
  // Looks at the thread that resumed the coroutine, and counts the resumptions that took place on
  // the completion pool.
  if (ThreadName() == "TMS HttpClientC") ++*onPool;
  const HttpGetResult second = co_await HttpClient::GetAsync(inner, 30, {});
  // Packs both statuses into one number: 200 * 1000 + 200 is 200200, so a failure in either
  // exchange shows.
  co_return first->httpCode * 1000 + second.status;
}

PromisePtr<int64_t> OuterThenBlockingInner(std::string outer, std::string inner) {
  const HttpContextPtr first = co_await HttpClient::Submit(std::make_shared<HttpContext>(outer, "GET"));
  int64_t status = 0;
  // Blocks the thread that resumed the coroutine until the inner exchange is over, unlike the
  // awaited form above.
  HttpClient::Get(inner, 30, {}, &status);
  co_return first->httpCode * 1000 + status;
}

// Holds the answers to `path` until `count` such requests wait at once.
std::promise<void> HoldUntil(HttpTestServer& server, const std::string& path, HttpTestResponse response) {
  std::promise<void> gate;
  // A shared future lets one set_value release every waiting answer. The caller must keep the
  // returned promise, because destroying it unset would make the future ready with an error.
  response.release = gate.get_future().share();
  server.route("GET", path, std::move(response));
  return gate;
}

// Waits up to 20 s for the server to record enough requests for the path, and returns false if
// they do not come.
bool Arrived(const HttpTestServer& server, const std::string& path, int count) {
  return server.waitUntil(
      [&](const std::vector<HttpTestRequest>& requests) {
        return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path() == path; }) >=
               count;
      },
      20s);
}

TEST_F(HttpClientTest, NestedExchangesAwaitedOnCompletionThreadsAllFinish) {
  std::promise<void> outerGate = HoldUntil(server_, "/outer", HttpTestResponse::Text(200, "o"));
  std::promise<void> innerGate = HoldUntil(server_, "/inner", HttpTestResponse::Text(200, "i"));
  std::atomic<int> onPool{0};
  std::vector<PromisePtr<int64_t>> results;
  for (int i = 0; i < kNested; ++i) {
    results.push_back(OuterThenAwaitedInner(server_.url("/outer"), server_.url("/inner"), &onPool));
  }
  // The gate opens only after eight outer requests are waiting, so their completions fall together
  // and outnumber the pool's threads.
  ASSERT_TRUE(Arrived(server_, "/outer", kNested));
  outerGate.set_value();
  // Every inner request is in flight at once: no completion thread is held.
  EXPECT_TRUE(Arrived(server_, "/inner", kNested));
  // Opened after the check above, so the inner requests were pending together and not one after
  // another.
  innerGate.set_value();
  for (const auto& result : results) {
    ASSERT_TRUE(WaitSettled(result));
    EXPECT_EQ(result->get(), 200200);
  }
  EXPECT_EQ(onPool.load(), kNested);
}

TEST_F(HttpClientTest, BlockingGetsOnEveryCompletionThreadStillFinish) {
  std::promise<void> outerGate = HoldUntil(server_, "/outer", HttpTestResponse::Text(200, "o"));
  // A delay rather than a gate: with the pool's threads blocked, eight inner requests need not be
  // in flight together, and a gate waiting for them might not open.
  server_.route("GET", "/inner", With(HttpTestResponse::Text(200, "i"), [](auto& r) { r.delay = 200ms; }));
  std::vector<PromisePtr<int64_t>> results;
  for (int i = 0; i < kNested; ++i) {
    results.push_back(OuterThenBlockingInner(server_.url("/outer"), server_.url("/inner")));
  }
  ASSERT_TRUE(Arrived(server_, "/outer", kNested));
  outerGate.set_value();
  for (const auto& result : results) {
    // If finishing a blocking Get needed a free completion thread, the blocked pool would wait on
    // itself and this bounded wait would fail.
    ASSERT_TRUE(WaitSettled(result));
    EXPECT_EQ(result->get(), 200200);
  }
}

// ---------------------------------------------------------------------------
// TLS

class HttpsTest : public HttpClientTest {
 protected:
  // The last listener field turns TLS on. This server runs beside the plain one of the base
  // fixture.
  HttpsTest() : tls_(HttpTestServerOptions{{HttpTestListener{"127.0.0.1", 0, true}}}) {
    tls_.route("GET", "/s", HttpTestResponse::Text(200, "secure"));
  }
  // The key log state outlives a test, so it is reset here; otherwise the next test would keep the
  // file chosen by this one.
  ~HttpsTest() override { ResetTlsKeyLogForTesting(); }

  HttpContextPtr Fetch(const std::string& caFile) {
    auto context = std::make_shared<HttpContext>(tls_.url("/s"), "GET");
    context->cacert = caFile;
    return Run(context);
  }

  HttpTestServer tls_;
};

TEST_F(HttpsTest, CertificatesAreVerified) {
  const HttpContextPtr trusted = Fetch(tls_.caFile());
  EXPECT_EQ(trusted->httpCode, 200);
  EXPECT_EQ(trusted->body, "secure");
  // A separate set of certificates whose authority did not sign the server's, so verification must
  // fail although the file itself is well formed.
  const TestCertificates stranger;
  EXPECT_EQ(Fetch(stranger.caFile())->httpCode, -60);  // peer failed verification
}

TEST_F(HttpsTest, KeyLogWritesSessionSecretsWhenConfigured) {
  const std::string path = env_.path("tls-keys.log");
  settings_.set("TLSKeyLogPath", path);
  // Must follow the change of the setting, so that the next exchange reads the new path instead of
  // a state fixed earlier.
  ResetTlsKeyLogForTesting();
  const LogCapture log;
  EXPECT_EQ(Fetch(tls_.caFile())->httpCode, 200);
  // A second exchange shows that the file is opened and announced once, not for each connection;
  // the count at the end checks this.
  EXPECT_EQ(Fetch(tls_.caFile())->httpCode, 200);
  // Key log labels for TLS 1.2 and 1.3 both include ones with this start, so the check does not
  // depend on the negotiated version.
  EXPECT_THAT(ReadFileContents(path), ::testing::HasSubstr("CLIENT_"));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask keeps the permission bits alone; the file holds session secrets, so it must be
  // readable by its owner only.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(log.count("TLS key logging is on"), 1u) << log.text();
}

TEST_F(HttpsTest, KeyLogStaysOffForAFileOthersCanRead) {
  const std::string path = env_.path("shared-keys.log");
  ASSERT_TRUE(SafelyWriteFile(path, "", 0, 0644));
  // Creation modes are narrowed by the umask, so chmod makes sure that others really can read the
  // file.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  settings_.set("TLSKeyLogPath", path);
  ResetTlsKeyLogForTesting();
  // Refusing to log must not harm the exchange: it still succeeds, and the file stays empty.
  EXPECT_EQ(Fetch(tls_.caFile())->httpCode, 200);
  EXPECT_EQ(ReadFileContents(path), "");
}

}  // namespace
