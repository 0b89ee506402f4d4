/*
 * Runs HttpTestServer over loopback sockets with libcurl as the client and compares both ends:
 * what the client received and what the server recorded. A test sets routes, passes FetchOptions
 * to a Client or to FetchOnce, and checks the returned Fetched against requests(). Client reuses
 * its connection between fetches, while FetchOnce starts with a new one. Where a request must be
 * pending while the test acts, the fetch runs in std::async and waitForRequests confirms its
 * arrival first.
 */
#include "support/HttpTestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Mode = HttpTestResponse::Mode;

// Tests fill this with designated initializers, which must follow declaration order, so moving a
// field can break calls such as {.method, .body, .headers}.
struct FetchOptions {
  std::string method = "GET";
  std::string body{};
  std::vector<std::string> headers{};
  std::string caFile{};
  // Limits the whole transfer, not one read. It is a long because curl_easy_setopt is variadic and
  // reads a long for this option.
  long timeoutMs = 10000;
  bool decode = true;  // let the client undo Content-Encoding: gzip
  bool followRedirects = false;
  // Runs on the fetching thread, inside libcurl's write callback, while the transfer is still
  // going on.
  std::function<void()> onFirstBodyBytes{};
};

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;  // raw header lines of every response seen
  std::string effectiveUrl;

  // The CRLF ties the match to a line's end, so "Content-Length: 200" is not found in
  // "Content-Length: 20003". Letter case and spacing must match exactly.
  bool hasHeaderLine(const std::string& line) const { return headers.find(line + "\r\n") != std::string::npos; }
};

// Has libcurl's callback signature. Returning anything but size * count would make libcurl abort
// the transfer with a write error.
size_t AppendTo(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Borrows both pointers from the running fetch, so the result and the options must outlive
// curl_easy_perform.
struct BodySink {
  std::string* body;
  const std::function<void()>* onFirstBytes;
};

size_t AppendToBody(char* data, size_t size, size_t count, void* target) {
  const BodySink& sink = *static_cast<BodySink*>(target);
  // Read before the append, so the callback runs once the first bytes are stored and not again for
  // later pieces. A callback that sets a promise relies on this, as a second set_value would
  // throw.
  const bool first = sink.body->empty();
  sink.body->append(data, size * count);
  if (first && *sink.onFirstBytes) (*sink.onFirstBytes)();
  return size * count;
}

// A libcurl easy handle; it keeps its connection between fetches.
class Client {
 public:
  Fetched fetch(const std::string& url, const FetchOptions& options = {}) {
    CURL* handle = handle_.get();
    // Drops the options of the previous fetch but keeps live connections, which is what lets one
    // Client show keep-alive.
    curl_easy_reset(handle);
    Fetched result;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    // curl_slist_append returns the list's head, usually the same pointer as before. Without
    // release(), reset() would free the list it had just extended.
    for (const std::string& line : options.headers) headers.reset(curl_slist_append(headers.release(), line.c_str()));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, since some tests fetch on several threads at
    // once.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    BodySink sink{&result.body, &options.onFirstBodyBytes};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, AppendTo);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result.headers);
    // Asks for gzip whether or not decode is set; the next option only decides if the body arrives
    // unpacked or as sent.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, options.decode ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    // A server that ignored "Expect: 100-continue" would show as a 10-second wait.
    curl_easy_setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS, 10000L);
    // libcurl does not copy the list, so it has to live until the transfer ends. A null list means
    // no extra headers.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (!options.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
    if (options.method == "POST") {
      // libcurl keeps only this pointer, so options.body must stay unchanged during the transfer.
      // The explicit size lets a body contain zero bytes.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, options.body.c_str());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
    } else if (options.method != "GET") {
      // Replaces only the method word of the request; options.body is not sent on this path.
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }
    result.code = curl_easy_perform(handle);
    // Stays 0 when no response arrived; after followed redirects it is the status of the last
    // response.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    // The string belongs to the handle and may change with its next use, so it is copied here.
    if (effective) result.effectiveUrl = effective;
    return result;
  }

 private:
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_{curl_easy_init(), curl_easy_cleanup};
};

// The temporary Client closes its connection on return, so a connection broken in one case cannot
// affect the next.
Fetched FetchOnce(const std::string& url, const FetchOptions& options = {}) { return Client().fetch(url, options); }

// Compares names with their case and returns headers.size() for a missing one, so an order check
// also needs a check that the later name was found.
size_t IndexOfHeader(const HttpTestRequest& request, const std::string& name) {
  for (size_t i = 0; i < request.headers.size(); ++i) {
    if (request.headers[i].first == name) return i;
  }
  return request.headers.size();
}

TEST(HttpTestServerTest, RoutesAnswerByMethodAndPathAndEveryRequestIsRecorded) {
  HttpTestServer server;
  server.route("GET", "/doc", HttpTestResponse{.status = 201, .headers = {{"X-Reply", "yes"}}, .body = "hello"});
  server.route("POST", "/doc", [](const HttpTestRequest& request) {
    return HttpTestResponse::Text(200, "got " + std::to_string(request.body.size()));
  });

  Client client;
  const Fetched get = client.fetch(server.url("/doc?x=1"), {.headers = {"X-First: 1", "x-second: 2"}});
  EXPECT_EQ(get.code, CURLE_OK);
  EXPECT_EQ(get.status, 201);
  EXPECT_EQ(get.body, "hello");
  EXPECT_TRUE(get.hasHeaderLine("X-Reply: yes")) << get.headers;

  const auto postStart = Clock::now();
  const Fetched post = client.fetch(server.url("/doc"), {.method = "POST",
                                                         .body = std::string(3000, 'p'),
                                                         .headers = {"Expect: 100-continue"}});
  // Well under the 10 seconds libcurl would wait for the interim reply before sending the body
  // anyway.
  EXPECT_LT(Clock::now() - postStart, 5s) << "no 100 Continue";
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "got 3000");

  EXPECT_EQ(client.fetch(server.url("/elsewhere")).status, 404);
  // The path has routes, but only for GET and POST, so the method alone leads to the default 404.
  EXPECT_EQ(client.fetch(server.url("/doc"), {.method = "DELETE"}).status, 404);

  const std::vector<HttpTestRequest> requests = server.requests();
  // Both 404 answers count too: requests are recorded whether or not a route matched.
  ASSERT_EQ(requests.size(), 4u);
  const HttpTestRequest& first = requests[0];
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.target, "/doc?x=1");
  EXPECT_EQ(first.path(), "/doc");
  EXPECT_EQ(first.query(), "x=1");
  EXPECT_EQ(first.queryValue("x"), "1");
  EXPECT_EQ(first.queryValue("y"), std::nullopt);
  EXPECT_EQ(first.version, 11);
  EXPECT_EQ(first.listener, 0u);
  EXPECT_EQ(first.inFlight, 1);
  // Names keep their case and order; look-ups ignore the case.
  EXPECT_LT(IndexOfHeader(first, "X-First"), IndexOfHeader(first, "x-second"));
  EXPECT_LT(IndexOfHeader(first, "x-second"), first.headers.size());
  EXPECT_EQ(first.header("X-SECOND"), "2");
  EXPECT_EQ(first.header("Missing"), std::nullopt);

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, std::string(3000, 'p'));
  EXPECT_EQ(requests[3].method, "DELETE");
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].connection, first.connection) << "keep-alive connection not reused at " << i;
    EXPECT_LE(requests[i - 1].arrival, requests[i].arrival);
  }
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(HttpTestServerTest, QueryValuesAreMatchedByWholeNameAndKeptEncoded) {
  HttpTestRequest request;
  request.target = "/p?ax=0&x=a%20b&x=2&empty=&bare";
  EXPECT_EQ(request.queryValue("x"), "a%20b");
  EXPECT_EQ(request.queryValue("ax"), "0");
  EXPECT_EQ(request.queryValue("empty"), "");
  // A field without '=' counts as absent, whereas "empty=" has an empty value.
  EXPECT_EQ(request.queryValue("bare"), std::nullopt);
  EXPECT_EQ(request.queryValue("a"), std::nullopt);
  request.target = "/p";
  EXPECT_EQ(request.queryValue("x"), std::nullopt);
}

TEST(HttpTestServerTest, EncodedBodiesReachTheClientIntact) {
  struct Case {
    const char* name;
    bool chunked;
    bool gzip;
    size_t pieceSize;
  };
  const Case cases[] = {
      {"plain", false, false, 0},
      {"plain in pieces", false, false, 777},
      {"chunked in pieces", true, false, 1000},
      {"gzip", false, true, 0},
      {"chunked gzip in pieces", true, true, 100},
  };
  std::string body;
  // The multiplier scatters the numbers (0, 919, 838, ...), so lost or reordered pieces change the
  // text, yet it still compresses to under half its size.
  for (int i = 0; body.size() < 20000; ++i) body += "line " + std::to_string(i * 7919 % 1000) + "\n";

  HttpTestServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestResponse response = HttpTestResponse::Text(200, body);
    response.chunked = c.chunked;
    response.gzip = c.gzip;
    response.pieceSize = c.pieceSize;
    // The latest matching route wins, so each case takes over the path from the one before.
    server.route("GET", "/body", response);

    const Fetched decoded = FetchOnce(server.url("/body"));
    EXPECT_EQ(decoded.code, CURLE_OK);
    EXPECT_EQ(decoded.body, body);
    EXPECT_EQ(decoded.hasHeaderLine("Transfer-Encoding: chunked"), c.chunked) << decoded.headers;
    EXPECT_EQ(decoded.hasHeaderLine("Content-Encoding: gzip"), c.gzip) << decoded.headers;
    // Only the two plain rows announce the original size: a chunked response carries no length,
    // and a gzip one has the compressed length.
    EXPECT_EQ(decoded.hasHeaderLine("Content-Length: " + std::to_string(body.size())), !c.chunked && !c.gzip);

    const Fetched raw = FetchOnce(server.url("/body"), {.decode = false});
    if (c.gzip) {
      // A gzip stream starts with these two bytes, which shows that the body really travelled
      // compressed.
      EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");
      EXPECT_LT(raw.body.size(), body.size() / 2);
    } else {
      EXPECT_EQ(raw.body, body);
    }
  }
}

TEST(HttpTestServerTest, RedirectsLeadToTheListenerTheirLocationNames) {
  // Two loopback addresses give two origins that differ in host as well as port.
  HttpTestServer server(HttpTestServerOptions{.listeners = {{.address = "127.0.0.1"}, {.address = "127.0.0.2"}}});
  ASSERT_EQ(server.url("/x", 1), "http://127.0.0.2:" + std::to_string(server.port(1)) + "/x");
  server.route("GET", "/to", HttpTestResponse::Text(200, "arrived"));

  struct Case {
    const char* name;
    std::string location;
    size_t expectedListener;
  };
  const Case cases[] = {
      {"other origin", server.url("/to", 1), 1},
      {"same origin, relative", "/to", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("GET", "/from", HttpTestResponse::Redirect(c.location));
    // The cases share one server, so records are indexed from here: 0 for the first case, 2 for
    // the second.
    const size_t before = server.requestCount();

    const Fetched fetched = FetchOnce(server.url("/from"), {.followRedirects = true});
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "arrived");
    EXPECT_EQ(fetched.effectiveUrl, server.url("/to", c.expectedListener));
    EXPECT_TRUE(fetched.hasHeaderLine("Location: " + c.location)) << fetched.headers;

    const std::vector<HttpTestRequest> requests = server.requests();
    // An assertion rather than an expectation, because the lines below index both records.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].target, "/from");
    EXPECT_EQ(requests[before].listener, 0u);
    EXPECT_EQ(requests[before + 1].target, "/to");
    EXPECT_EQ(requests[before + 1].listener, c.expectedListener);
  }
}

TEST(HttpTestServerTest, TlsListenerIsTrustedThroughItsCaFileOnly) {
  HttpTestServer server(HttpTestServerOptions{.listeners = {{.tls = true}}});
  server.route("GET", "/secure", HttpTestResponse::Text(200, "secret"));
  const std::string url = server.url("/secure");
  ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << url;

  const Fetched trusted = FetchOnce(url, {.caFile = server.caFile()});
  EXPECT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
  EXPECT_EQ(trusted.body, "secret");

  // A separately made set of certificates, whose CA did not sign the server's.
  const TestCertificates stranger;
  const Fetched untrusted = FetchOnce(url, {.caFile = stranger.caFile()});
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(untrusted.code);
  // The refused handshake ended before any HTTP request was sent, so only the first fetch is
  // recorded.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpTestServerTest, EarlyClosesAndStallsGiveTheirTransportOutcomes) {
  struct Case {
    const char* name;
    Mode mode;
    CURLcode expected;
    const char* bodyReceived;
  };
  // With 4 of 10 announced bytes sent, a close gives a partial file and a stall runs into the
  // client's timeout; the received bytes are kept in both cases.
  const Case cases[] = {
      {"close without reply", Mode::kClose, CURLE_GOT_NOTHING, ""},
      {"close mid-body", Mode::kCloseMidBody, CURLE_PARTIAL_FILE, "0123"},
      {"no reply", Mode::kNoReply, CURLE_OPERATION_TIMEDOUT, ""},
      {"stall mid-body", Mode::kStallBody, CURLE_OPERATION_TIMEDOUT, "0123"},
  };
  HttpTestServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestResponse response = HttpTestResponse::Text(200, "0123456789");
    response.mode = c.mode;
    response.partialBody = 4;
    server.route("GET", "/broken", response);

    const Fetched fetched = FetchOnce(server.url("/broken"), {.timeoutMs = 500});
    EXPECT_EQ(fetched.code, c.expected) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, c.bodyReceived);
  }
}

TEST(HttpTestServerTest, HeldAndDelayedResponsesAreCountedInFlight) {
  HttpTestServer server;
  std::promise<void> release;
  HttpTestResponse held = HttpTestResponse::Text(200, "held");
  // A shared future, so every copy of the response waits on the same promise.
  held.release = release.get_future().share();
  server.route("GET", "/held", held);
  HttpTestResponse late = HttpTestResponse::Text(200, "late");
  late.delay = 200ms;
  server.route("GET", "/late", late);

  auto first = std::async(std::launch::async, [&] { return FetchOnce(server.url("/held")); });
  // Makes sure the held request is in flight before the second one starts; the counts 1 and 2
  // below depend on that order.
  ASSERT_TRUE(server.waitForRequests(1, 5s));

  const auto start = Clock::now();
  // Completes while the first request is still held, so a hold does not block the server thread.
  EXPECT_EQ(FetchOnce(server.url("/late")).body, "late");
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "answered before its release";

  release.set_value();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get().body, "held");

  const std::vector<HttpTestRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].inFlight, 1);
  EXPECT_EQ(requests[1].inFlight, 2);
}

TEST(HttpTestServerTest, StopEndsStalledConnectionsPromptly) {
  HttpTestServer server;
  server.route("GET", "/silent", HttpTestResponse{.mode = Mode::kNoReply});
  server.route("GET", "/trickle", HttpTestResponse{.body = "0123456789", .mode = Mode::kStallBody, .partialBody = 3});

  // The client timeout is far longer than the test's waits, so the fetch can only end in time
  // through stop().
  auto silent = std::async(std::launch::async, [&] { return FetchOnce(server.url("/silent"), {.timeoutMs = 30000}); });
  // Declared before the future below: that future's destructor waits for the fetch, whose callback
  // uses this promise.
  std::promise<void> bodyStarted;
  auto trickle = std::async(std::launch::async, [&] {
    return FetchOnce(server.url("/trickle"),
                     {.timeoutMs = 30000, .onFirstBodyBytes = [&] { bodyStarted.set_value(); }});
  });
  ASSERT_TRUE(server.waitForRequests(2, 5s));
  // A recorded request does not prove that body bytes reached the client. Stopping before they did
  // could change the expected partial result.
  ASSERT_EQ(bodyStarted.get_future().wait_for(5s), std::future_status::ready);

  const auto start = Clock::now();
  server.stop();
  EXPECT_LT(Clock::now() - start, 3s);

  ASSERT_EQ(silent.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(trickle.wait_for(5s), std::future_status::ready);
  // The same outcomes as kClose and kCloseMidBody: nothing received in one case, 3 of 10 bytes in
  // the other.
  EXPECT_EQ(silent.get().code, CURLE_GOT_NOTHING);
  const Fetched cut = trickle.get();
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, "012");
  EXPECT_EQ(server.requestCount(), 2u) << "records stay readable after stop";
  EXPECT_THROW(server.addListener({}), std::logic_error);
}

TEST(HttpTestServerTest, OversizedRequestsAreRefusedAndNotRecorded) {
  struct Case {
    const char* name;
    FetchOptions options;
    long expectedStatus;
  };
  const Case cases[] = {
      {"header", {.headers = {"X-Big: " + std::string(4000, 'h')}}, 431},
      {"body", {.method = "POST", .body = std::string(4000, 'b')}, 413},
  };
  // Each case exceeds one limit only: the 4000-byte header has no body, and the 4000-byte body
  // comes with short headers.
  HttpTestServer server(HttpTestServerOptions{.headerLimit = 1024, .bodyLimit = 1024});
  // The empty method matches both the GET and the POST case, so a 404 cannot stand in for a
  // refusal.
  server.route("", "/limited", HttpTestResponse::Text(200, "accepted"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetched fetched = FetchOnce(server.url("/limited"), c.options);
    // The client must be able to read the whole refusal, not just see its connection dropped.
    EXPECT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.status, c.expectedStatus);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
