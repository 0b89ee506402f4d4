/*
 * Runs NPT_HttpClient against live loopback servers and checks the result codes, headers and body
 * bytes that come back. The fixture gives each test its own scripted server and client: a test
 * registers a route or handler, sends a request, then drains the body through the stream of the
 * response entity, where the result of the last read tells a complete body from a broken one.
 * Raw-socket helpers supply a response without a length and a target socket for SendTo. They run
 * threads on their sockets, so the order in which they shut, join and close matters.
 */
#include "kit/NPT_HttpClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/HttpTestServer.h"
#include "support/TestCertificates.h"
#include "support/TempEnvironment.h"
#include "support/UnrepeatedBytes.h"

namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture object for each test, so routes, recorded requests and timeouts
// set in one test do not reach the next, and `requests().at(0)` is the first request of the test
// at hand.
class NPT_HttpClientTest : public testing::Test {
 protected:
  // Sends `method` for `path` on the test server; the response on success.
  NPT_Result send(const std::string& path, std::unique_ptr<NPT_HttpResponse>& response,
                  const std::string& method = "GET") {
    NPT_HttpRequest request(server_.url(path), method, "HTTP/1.1");
    return client_.SendRequest(request, response);
  }

  // The whole body of a response, and the result of the read that ended it.
  static std::pair<std::string, NPT_Result> ReadBody(NPT_HttpResponse& response) {
    // The entity hands out the stream it already holds, not a new one from the start: a test that
    // has read 1000 bytes through its own reference gets only the remainder here.
    NPT_InputStreamReference stream;
    EXPECT_EQ(response.GetEntity()->GetInputStream(stream), NPT_SUCCESS);
    std::string body;
    char buffer[1000];
    for (;;) {
      // Starts at zero so that a read that fails without touching it appends nothing.
      NPT_Size got = 0;
      const NPT_Result result = stream->Read(buffer, sizeof(buffer), &got);
      // Appended before the result is checked, so bytes delivered together with a failing result
      // still count. The loop ends only on a result other than success, which the end of the body
      // also is (NPT_ERROR_EOS).
      body.append(buffer, got);
      if (result != NPT_SUCCESS) return {body, result};
    }
  }

  HttpTestServer server_;
  NPT_HttpClient client_;
};

TEST_F(NPT_HttpClientTest, StreamsABodyOfKnownLength) {
  const std::string body(300000, 'x');
  server_.route("GET", "/media", HttpTestResponse::Text(200, body, "video/mp4"));
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/media", response), NPT_SUCCESS);
  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(response->GetReasonPhrase(), "OK");
  EXPECT_EQ(response->GetProtocol(), "HTTP/1.1");
  const NPT_HttpEntity* entity = response->GetEntity();
  ASSERT_NE(entity, nullptr);
  EXPECT_TRUE(entity->ContentLengthIsKnown());
  EXPECT_EQ(entity->GetContentLength(), body.size());
  EXPECT_EQ(entity->GetContentType(), "video/mp4");

  NPT_InputStreamReference stream;
  ASSERT_EQ(entity->GetInputStream(stream), NPT_SUCCESS);
  NPT_LargeSize size = 0;
  // On a body of known length the stream itself reports the full size, here 300000, and not what
  // is left to read.
  EXPECT_EQ(stream->GetSize(size), NPT_SUCCESS);
  EXPECT_EQ(size, body.size());
  char first[1000];
  ASSERT_EQ(stream->ReadFully(first, sizeof(first)), NPT_SUCCESS);
  NPT_Position position = 0;
  EXPECT_EQ(stream->Tell(position), NPT_SUCCESS);
  EXPECT_EQ(position, 1000u);
  // Goes on from position 1000, so 299000 bytes remain and the sum below gives 300000 again.
  const auto [rest, end] = ReadBody(*response);
  EXPECT_EQ(end, NPT_ERROR_EOS);
  EXPECT_EQ(rest.size() + 1000, body.size());
}

TEST_F(NPT_HttpClientTest, DecodesAChunkedBody) {
  HttpTestResponse chunked = HttpTestResponse::Text(200, std::string(100000, 'c'));
  chunked.chunked = true;
  // 777 divides neither the body (128 pieces make 99456, leaving 544) nor the 1000-byte reads of
  // ReadBody, so the boundaries of pieces and reads do not line up.
  chunked.pieceSize = 777;
  server_.route("GET", "/live", chunked);
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/live", response), NPT_SUCCESS);
  EXPECT_FALSE(response->GetEntity()->ContentLengthIsKnown());
  EXPECT_EQ(response->GetEntity()->GetTransferEncoding(), "chunked");
  NPT_InputStreamReference stream;
  response->GetEntity()->GetInputStream(stream);
  NPT_LargeSize size = 0;
  // With chunks the total is unknown until the last one, so the stream must report a failure and
  // not a size of zero.
  EXPECT_NE(stream->GetSize(size), NPT_SUCCESS);
  const auto [body, end] = ReadBody(*response);
  EXPECT_EQ(end, NPT_ERROR_EOS);
  EXPECT_EQ(body, std::string(100000, 'c'));
}

// Answers one connection with `answer` after reading the request head, then
// closes: for responses the test server never sends (no length at all).
class OneShotServer {
 public:
  // Binds, listens and learns the port before the thread starts, so url() is valid and a client
  // can connect as soon as the constructor returns, even if accept has not been reached yet.
  explicit OneShotServer(std::string answer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so sin_port is 0 and the kernel picks a free port; getsockname then writes
    // the chosen one back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 1);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      // Reached when the destructor shuts the listener down before a client has come.
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      // TCP may deliver the head in several parts, hence the search over all that has come so far.
      // Reading it before the close also matters: closing a socket with unread input can reset the
      // connection and lose the answer on its way.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      // On a blocking socket one send takes the whole answer, waiting while the client is slow to
      // read. MSG_NOSIGNAL turns a client that has left into an error return instead of a SIGPIPE
      // that would end the test process.
      [[maybe_unused]] const ssize_t sent = ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    });
  }
  // The shutdown wakes an accept that is still waiting; without it the join would hang in a test
  // whose client did not connect. The listener is closed only after the join, so its descriptor
  // number cannot be reused while the thread may still pass it to accept.
  ~OneShotServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// With neither a length nor chunks, the close of the connection is the only mark of the end, so
// here it must read as a normal end of stream and not as an abort.
TEST_F(NPT_HttpClientTest, ReadsToTheEndOfTheConnectionWithoutALength) {
  OneShotServer raw("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end");
  NPT_HttpRequest request(raw.url(), "GET", "HTTP/1.0");
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(client_.SendRequest(request, response), NPT_SUCCESS);
  EXPECT_EQ(response->GetProtocol(), "HTTP/1.0");
  EXPECT_FALSE(response->GetEntity()->ContentLengthIsKnown());
  const auto [body, end] = ReadBody(*response);
  EXPECT_EQ(body, "until the end");
  EXPECT_EQ(end, NPT_ERROR_EOS);
}

TEST_F(NPT_HttpClientTest, HeadGivesTheLengthAndNoBody) {
  server_.route("HEAD", "/media", HttpTestResponse::Text(200, std::string(5000, 'h')));
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/media", response, "HEAD"), NPT_SUCCESS);
  EXPECT_TRUE(response->GetEntity()->ContentLengthIsKnown());
  EXPECT_EQ(response->GetEntity()->GetContentLength(), 5000u);
  // The announced 5000 bytes do not follow a HEAD, so the empty body must end normally; treating
  // the length as still owed would give the abort of a body cut short.
  const auto [body, end] = ReadBody(*response);
  EXPECT_EQ(body, "");
  EXPECT_EQ(end, NPT_ERROR_EOS);
  EXPECT_EQ(server_.requests().at(0).method, "HEAD");
}

// Covers both framings: with a length, 20000 of 50000 bytes fall short of the count; with chunks,
// the terminating chunk is absent. In both cases a caller can tell a truncated body from a whole
// one only by the final result.
TEST_F(NPT_HttpClientTest, BodyCutShortIsAnErrorNotAnEnd) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    HttpTestResponse cut = HttpTestResponse::Text(200, std::string(50000, 'e'));
    cut.chunked = chunked;
    cut.mode = HttpTestResponse::Mode::kCloseMidBody;
    cut.partialBody = 20000;
    server_.route("GET", "/cut", cut);
    std::unique_ptr<NPT_HttpResponse> response;
    ASSERT_EQ(send("/cut", response), NPT_SUCCESS);
    const auto [body, end] = ReadBody(*response);
    EXPECT_EQ(end, NPT_ERROR_CONNECTION_ABORTED);
    // Only an upper bound, since the test does not fix how much of the partial body is handed over
    // before the abort.
    EXPECT_LT(body.size(), 50000u);
  }
}

TEST_F(NPT_HttpClientTest, ConnectionClosedBeforeTheHeadFails) {
  HttpTestResponse close;
  close.mode = HttpTestResponse::Mode::kClose;
  server_.route("GET", "/close", close);
  std::unique_ptr<NPT_HttpResponse> response;
  EXPECT_EQ(send("/close", response), NPT_ERROR_CONNECTION_ABORTED);
  EXPECT_EQ(response, nullptr);
}

TEST_F(NPT_HttpClientTest, SilentServerTimesOutForHeadAndBody) {
  // The second value is the short one that the silent and stalled replies below run into; the 3 s
  // bound on the first request leaves room for a slow machine.
  client_.SetTimeouts(2s, 300ms);
  HttpTestResponse silent;
  silent.mode = HttpTestResponse::Mode::kNoReply;
  server_.route("GET", "/silent", silent);
  std::unique_ptr<NPT_HttpResponse> response;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(send("/silent", response), NPT_ERROR_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);

  HttpTestResponse stall = HttpTestResponse::Text(200, std::string(10000, 's'));
  stall.mode = HttpTestResponse::Mode::kStallBody;
  stall.partialBody = 100;
  server_.route("GET", "/stall", stall);
  // The head arrives, so sending succeeds, and the timeout shows only while the body is read. The
  // 100 bytes that came before the stall must still be delivered.
  ASSERT_EQ(send("/stall", response), NPT_SUCCESS);
  const auto [body, end] = ReadBody(*response);
  EXPECT_EQ(end, NPT_ERROR_TIMEOUT);
  EXPECT_EQ(body.size(), 100u);
}

TEST_F(NPT_HttpClientTest, ReleasingTheBodyClosesTheConnection) {
  HttpTestResponse stall = HttpTestResponse::Text(200, std::string(10000, 's'));
  stall.mode = HttpTestResponse::Mode::kStallBody;
  stall.partialBody = 10;
  server_.route("GET", "/stall", stall);
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/stall", response), NPT_SUCCESS);
  // The stalled reply keeps its request open on the server, which makes the later drop to zero
  // attributable to the release of the response.
  EXPECT_EQ(server_.inFlight(), 1);
  response.reset();
  // The server notices the closed connection on its own thread some time after the reset, so the
  // count is polled; the deadline keeps a connection that stays open from hanging the run.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server_.inFlight() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_.inFlight(), 0);
}

TEST_F(NPT_HttpClientTest, PassesRedirectsOnWithoutFollowing) {
  server_.route("GET", "/moved", HttpTestResponse::Redirect(server_.url("/elsewhere"), 302));
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/moved", response), NPT_SUCCESS);
  EXPECT_EQ(response->GetStatusCode(), 302);
  EXPECT_EQ(*response->GetHeaders().GetHeaderValue("Location"), server_.url("/elsewhere"));
  response.reset();
  // One request in total shows that the target was not fetched, even though it lies on the same
  // server.
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(NPT_HttpClientTest, SetsHostAndConnectionAndDropsHopByHopHeaders) {
  server_.route("GET", "/h", HttpTestResponse::Text(200, "ok"));
  NPT_HttpRequest request(server_.url("/h?x=1"), "GET", "HTTP/1.1");
  request.GetHeaders().AddHeader("Host", "client.example:32469");
  // Connection names X-Private, which makes that header hop-by-hop as well: it has to go along
  // with Keep-Alive, and the client's own `Connection: close` takes the place of this value.
  request.GetHeaders().AddHeader("Connection", "keep-alive, X-Private");
  request.GetHeaders().AddHeader("Keep-Alive", "timeout=5");
  request.GetHeaders().AddHeader("X-Private", "hop");
  request.GetHeaders().AddHeader("Range", "bytes=0-");
  request.GetHeaders().AddHeader("getcontentFeatures.dlna.org", "1");
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(client_.SendRequest(request, response), NPT_SUCCESS);
  const HttpTestRequest seen = server_.requests().at(0);
  EXPECT_EQ(seen.target, "/h?x=1");
  // Compares the complete headers, so an unexpected extra one fails the test too. Host comes from
  // the URL and not from the caller's value, while Range and the DLNA header pass with name and
  // value untouched.
  HttpTestHeaders expected = {{"Host", "127.0.0.1:" + std::to_string(server_.port())},
                              {"Range", "bytes=0-"},
                              {"getcontentFeatures.dlna.org", "1"},
                              {"Connection", "close"}};
  EXPECT_EQ(seen.headers, expected);
}

TEST_F(NPT_HttpClientTest, SendsARequestEntityWithItsLength) {
  server_.route("NOTIFY", "/event", HttpTestResponse::Text(200, ""));
  NPT_HttpRequest request(server_.url("/event"), "NOTIFY", "HTTP/1.1");
  auto entity = std::make_unique<NPT_HttpEntity>();
  entity->SetContentType("text/xml; charset=\"utf-8\"");
  // No length is set by hand: it follows from the string, whose 16 characters must show up as
  // Content-Length.
  entity->SetInputStream(std::string("<e:propertyset/>"));
  request.SetEntity(std::move(entity));
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(client_.SendRequest(request, response), NPT_SUCCESS);
  const HttpTestRequest seen = server_.requests().at(0);
  EXPECT_EQ(seen.body, "<e:propertyset/>");
  EXPECT_EQ(seen.header("Content-Length"), "16");
  EXPECT_EQ(seen.header("Content-Type"), "text/xml; charset=\"utf-8\"");
}

TEST_F(NPT_HttpClientTest, IgnoresProxySettings) {
  TempEnvironment environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    // Going through this proxy would direct the request to port 9 and not to the test server, so
    // receiving the body "direct" shows that the variables had no effect. Both spellings are set
    // because HTTP libraries differ in which they read.
    environment.set(name, "http://127.0.0.1:9");
  }
  server_.route("GET", "/direct", HttpTestResponse::Text(200, "direct"));
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/direct", response), NPT_SUCCESS);
  EXPECT_EQ(ReadBody(*response).first, "direct");
}

TEST_F(NPT_HttpClientTest, ReportsRefusedConnectionsAndBadUrls) {
  // A port that was just free: nobody listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose; the number stays in this structure after the probe is closed,
  // which leaves a port with no listener for the refused request.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  std::unique_ptr<NPT_HttpResponse> response;
  NPT_HttpRequest refused("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", "GET");
  EXPECT_EQ(client_.SendRequest(refused, response), NPT_ERROR_CONNECTION_REFUSED);
  NPT_HttpRequest other("ftp://127.0.0.1/", "GET");
  EXPECT_EQ(client_.SendRequest(other, response), NPT_ERROR_INVALID_URL);
}

TEST_F(NPT_HttpClientTest, RefusesAMalformedResponse) {
  server_.setHandler([](const HttpTestRequest&) {
    HttpTestResponse response = HttpTestResponse::Text(200, "x");
    // Replaces the headers that Text set. NPT_HttpEntity by itself only treats such a length as
    // unknown, whereas the client has to reject the whole response, because it could not tell
    // where the body ends.
    response.headers = {{"Content-Length", "12abc"}};
    return response;
  });
  std::unique_ptr<NPT_HttpResponse> response;
  EXPECT_EQ(send("/", response), NPT_ERROR_HTTP_INVALID_RESPONSE);
}

// Requests whose target or header lines would let outside text add lines of
// its own: refused before anything is sent.
TEST_F(NPT_HttpClientTest, RefusesTargetsAndHeadersThatWouldAddLines) {
  // Each case is malformed in one place only: target cases carry the harmless `plain` header, and
  // header cases use the valid target "/a", so a refusal can be traced to the part under test.
  struct Case {
    const char* name;
    std::string target;  // after the server's base URL
    std::pair<std::string, std::string> header;
    std::string method = "GET";
  };
  const std::pair<std::string, std::string> plain{"X-Plain", "1"};
  const std::vector<Case> refused = {
      {"CRLF in the path", "/a\r\nX-Injected: yes\r\n", plain},
      {"LF in the query", "/a?b=\nX-Injected: yes", plain},
      {"second request", "/a HTTP/1.1\r\nHost: x\r\n\r\nGET /b", plain},
      {"space", "/a b", plain},
      {"NUL", std::string("/a\0b", 4), plain},
      {"byte outside ASCII", "/caf\xc3\xa9", plain},
      {"tab", "/a\tb", plain},
      {"bad percent", "/a%zz", plain},
      {"percent at the end", "/a%4", plain},
      {"CR in a value", "/a", {"X-Token", "abc\r\nX-Injected: yes"}},
      {"LF in a value", "/a", {"X-Token", "abc\nX-Injected: yes"}},
      {"NUL in a value", "/a", {"X-Token", std::string("ab\0c", 4)}},
      {"CRLF in a name", "/a", {"X-A\r\nX-Injected", "yes"}},
      {"colon in a name", "/a", {"X-A: b", "c"}},
      {"empty name", "/a", {"", "c"}},
      {"space in the method", "/a", plain, "GET /b HTTP/1.1\r\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    NPT_HttpRequest request(server_.url("") + c.target, c.method, "HTTP/1.1");
    request.GetHeaders().AddHeader(c.header.first, c.header.second);
    std::unique_ptr<NPT_HttpResponse> response;
    EXPECT_EQ(client_.SendRequest(request, response), NPT_ERROR_HTTP_INVALID_REQUEST);
    EXPECT_EQ(response, nullptr);
  }
  NPT_HttpRequest badHost("http://10.0.0.1\r\nX-Injected: yes/a", "GET");
  std::unique_ptr<NPT_HttpResponse> response;
  // Line breaks in the host part. Only success is ruled out here, since the test does not pin
  // which error a bad host gives.
  EXPECT_NE(client_.SendRequest(badHost, response), NPT_SUCCESS);
  // Counts connections and not requests: each refusal above must come before the client even
  // connects.
  EXPECT_EQ(server_.connectionCount(), 0u);

  // Percent-encoded forms of the same bytes, and every character a URI may hold, go out as given.
  server_.setHandler([](const HttpTestRequest&) { return HttpTestResponse::Text(200, "ok"); });
  // The comparison with the recorded target shows that nothing is decoded, re-encoded or
  // normalised: %0D%0A stays as six characters, and the second "?" and the lone "+" survive.
  const std::string encoded = "/a%0D%0AX-Injected:%20yes/caf%C3%A9;p=1,2?q=a+b&r=%00&s=!$'()*~_-.@:/?";
  NPT_HttpRequest request(server_.url(encoded), "GET");
  // A tab inside a header value is allowed, although the same character in a target is refused
  // above.
  request.GetHeaders().AddHeader("X-Token", "a\tb c");
  ASSERT_EQ(client_.SendRequest(request, response), NPT_SUCCESS);
  EXPECT_EQ(server_.requests().at(0).target, encoded);
  EXPECT_EQ(server_.requests().at(0).header("X-Token"), "a\tb c");
}

// A connected loopback TCP pair, as the HTTP server holds with a client:
// SendTo writes to socket(), and a thread of the test takes everything that
// arrives at the other end until socket() is shut.
class LoopbackReceiver {
 public:
  // One thread can do both ends: the kernel completes a loopback connect against the listen queue,
  // so connect returns before accept is called. The listener is needed for this single connection
  // and is closed at once.
  LoopbackReceiver() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    sending_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(sending_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    receiving_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    // Drains while the test sends. Without it a body of several megabytes would fill the socket
    // buffers and a blocking SendTo would wait forever.
    reader_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::recv(receiving_, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        received_.append(buffer, static_cast<size_t>(got));
      }
    });
  }
  ~LoopbackReceiver() {
    finish();
    ::close(receiving_);
  }
  // The object owns two descriptors, and its thread holds `this`, so a copy would close the
  // sockets twice and leave the thread on the wrong object.
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  int socket() const { return sending_; }
  // Shuts socket() and gives everything that arrived.
  const std::string& finish() {
    // Makes a second call, such as the one from the destructor, return the same bytes without
    // closing the socket again. Closing the sending end lets recv hand over what is still queued
    // before it returns 0, so the join loses nothing. socket() must not be used afterwards, and
    // the returned reference lasts as long as this object.
    if (reader_.joinable()) {
      ::close(sending_);
      reader_.join();
    }
    return received_;
  }

 private:
  int sending_ = -1;
  int receiving_ = -1;
  std::thread reader_;
  std::string received_;  // the reader's until it is joined
};

// SendTo until the stream ends or fails: the result that ended it and the
// bytes sent.
std::pair<NPT_Result, uint64_t> SendWholeBody(NPT_InputStream& stream, int socket) {
  uint64_t total = 0;
  for (;;) {
    NPT_Size sent = 0;
    // The limit of 1 GiB exceeds all bodies used here, so the stream decides how much goes out per
    // call. `sent` is added even when the call fails, because bytes may have left before the
    // failure.
    const NPT_Result result = stream.SendTo(socket, 1 << 30, &sent);
    total += sent;
    if (result != NPT_SUCCESS) return {result, total};
  }
}

struct SendToCase {
  const char* name;
  size_t size;
  size_t pieceSize;      // the upstream's writes (0: one)
  size_t cutAfter;       // the upstream closes after this many body bytes (0: never)
  size_t readFirst;      // bytes taken with Read before SendTo
  NPT_Result end;        // the result of the last SendTo
};

// Adds WithParamInterface to the existing fixture instead of using TestWithParam, which would
// bring in testing::Test a second time.
class NPT_HttpClientSendToTest : public NPT_HttpClientTest, public testing::WithParamInterface<SendToCase> {};

// A body of known length sent on to another socket arrives byte for byte,
// after what was read of it and whatever came in with the head; a body cut
// short ends with the abort once every byte that came was passed on.
TEST_P(NPT_HttpClientSendToTest, PassesTheBodyOnByteForByte) {
  const SendToCase& test = GetParam();
  // Bytes that do not repeat make a lost, doubled or swapped block visible, which a body of one
  // repeated letter would hide.
  const std::string body = UnrepeatedBytes(test.size);
  HttpTestResponse answer = HttpTestResponse::Text(200, body, "video/mp4");
  answer.pieceSize = test.pieceSize;
  answer.pieceInterval = test.pieceSize > 0 ? 2ms : 0ms;
  if (test.cutAfter > 0) {
    answer.mode = HttpTestResponse::Mode::kCloseMidBody;
    answer.partialBody = test.cutAfter;
  }
  server_.route("GET", "/media", answer);
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/media", response), NPT_SUCCESS);
  NPT_InputStreamReference stream;
  ASSERT_EQ(response->GetEntity()->GetInputStream(stream), NPT_SUCCESS);
  std::string read(test.readFirst, '\0');
  if (test.readFirst > 0) {
    ASSERT_EQ(stream->ReadFully(read.data(), static_cast<NPT_Size>(read.size())), NPT_SUCCESS);
  }

  LoopbackReceiver receiver;
  const auto [end, sent] = SendWholeBody(*stream, receiver.socket());
  EXPECT_EQ(end, test.end);
  const size_t arrived = test.cutAfter > 0 ? test.cutAfter : test.size;
  EXPECT_EQ(sent, arrived - test.readFirst);
  // The position counts bytes read and bytes sent on alike. For AfterAPartWasRead, 70001 read and
  // 3075727 sent make 3145728, the full size.
  NPT_Position position = 0;
  EXPECT_EQ(stream->Tell(position), NPT_SUCCESS);
  EXPECT_EQ(position, arrived);
  const std::string& received = receiver.finish();
  EXPECT_EQ(received.size(), arrived - test.readFirst);
  // EXPECT_TRUE on the comparison, since EXPECT_EQ would print megabytes of binary data on a
  // mismatch. `read` comes first because those bytes left the stream before the sending began.
  EXPECT_TRUE(read + received == body.substr(0, arrived)) << "the bytes passed on differ from the body's";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NPT_HttpClientSendToTest,
    testing::Values(SendToCase{"InOneWrite", 3 << 20, 0, 0, 0, NPT_ERROR_EOS},
                    SendToCase{"InSlowPieces", 3 << 20, 100000, 0, 0, NPT_ERROR_EOS},
                    SendToCase{"AfterAPartWasRead", 3 << 20, 0, 0, 70001, NPT_ERROR_EOS},
                    SendToCase{"CutShort", 3 << 20, 0, (1 << 20) + 7, 0, NPT_ERROR_CONNECTION_ABORTED}),
    [](const testing::TestParamInfo<SendToCase>& info) { return std::string(info.param.name); });

TEST_F(NPT_HttpClientTest, PassesABodyWithoutALengthOnToTheConnectionsEnd) {
  const std::string body = UnrepeatedBytes(2 << 20);
  // Declared before the response so that it is destroyed after it: its destructor joins a thread
  // that may still be blocked sending the 2 MiB, and releasing the response closes the connection
  // and frees that thread.
  OneShotServer raw("HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\n\r\n" + body);
  NPT_HttpRequest request(raw.url(), "GET", "HTTP/1.0");
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(client_.SendRequest(request, response), NPT_SUCCESS);
  NPT_InputStreamReference stream;
  ASSERT_EQ(response->GetEntity()->GetInputStream(stream), NPT_SUCCESS);
  LoopbackReceiver receiver;
  const auto [end, sent] = SendWholeBody(*stream, receiver.socket());
  EXPECT_EQ(end, NPT_ERROR_EOS);
  EXPECT_EQ(sent, body.size());
  EXPECT_TRUE(receiver.finish() == body) << "the bytes passed on differ from the body's";
}

// A chunked body is decoded here, so it is read: SendTo takes nothing of it.
TEST_F(NPT_HttpClientTest, AChunkedBodyIsNotPassedOnUnread) {
  HttpTestResponse chunked = HttpTestResponse::Text(200, std::string(100000, 'c'));
  chunked.chunked = true;
  server_.route("GET", "/live", chunked);
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/live", response), NPT_SUCCESS);
  NPT_InputStreamReference stream;
  ASSERT_EQ(response->GetEntity()->GetInputStream(stream), NPT_SUCCESS);
  LoopbackReceiver receiver;
  // Starts at 1 so that the check for 0 proves SendTo wrote the count even though it refused.
  NPT_Size sent = 1;
  EXPECT_EQ(stream->SendTo(receiver.socket(), 1000, &sent), NPT_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(sent, 0u);
  // The refusal must not consume anything: the body can still be read from its first byte.
  const auto [body, end] = ReadBody(*response);
  EXPECT_EQ(end, NPT_ERROR_EOS);
  EXPECT_EQ(body, std::string(100000, 'c'));
  EXPECT_EQ(receiver.finish(), "");
}

// The socket's reader goes away mid-body: the send fails with the write
// failure, and the process lives on (a splice to a socket whose peer has
// gone raises SIGPIPE).
TEST_F(NPT_HttpClientTest, ASocketWhoseReaderLeftFailsTheSendAndRaisesNoSignal) {
  server_.route("GET", "/media", HttpTestResponse::Text(200, UnrepeatedBytes(32 << 20), "video/mp4"));
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(send("/media", response), NPT_SUCCESS);
  NPT_InputStreamReference stream;
  ASSERT_EQ(response->GetEntity()->GetInputStream(stream), NPT_SUCCESS);
  // What came in with the head is read, so the first send is a splice.
  NPT_LargeSize buffered = 0;
  ASSERT_EQ(stream->GetAvailable(buffered), NPT_SUCCESS);
  std::string read(buffered, '\0');
  if (buffered > 0) {
    ASSERT_EQ(stream->ReadFully(read.data(), static_cast<NPT_Size>(buffered)), NPT_SUCCESS);
  }
  int ends[2];
  // A Unix socket pair reports the closed peer on the very next write. Over TCP the first writes
  // could still succeed until the reset arrives.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ::close(ends[1]);
  const auto [end, sent] = SendWholeBody(*stream, ends[0]);
  ::close(ends[0]);
  EXPECT_EQ(end, NPT_ERROR_WRITE_FAILED);
  EXPECT_LT(sent, 32u << 20);
}

// https upstreams: the body streams as over http when the certificate chains
// to the CA bundle and names the host; another authority's certificate is
// refused before anything is sent.
TEST(NPT_HttpClientTlsTest, FetchesOverTlsAndRefusesACertificateOfAnotherAuthority) {
  HttpTestServerOptions options;
  options.listeners = {HttpTestListener{"127.0.0.1", 0, true}};
  HttpTestServer server(options);
  const std::string body(200000, 's');
  server.route("GET", "/secure", HttpTestResponse::Text(200, body, "video/mp4"));

  NPT_HttpClient client;
  client.SetCaFile(server.caFile());
  // The same server is reached by address and by name, so its certificate has to match both.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    NPT_HttpRequest request("https://" + host + ":" + std::to_string(server.port()) + "/secure", "GET");
    std::unique_ptr<NPT_HttpResponse> response;
    ASSERT_EQ(client.SendRequest(request, response), NPT_SUCCESS);
    EXPECT_EQ(response->GetStatusCode(), 200);
    NPT_InputStreamReference stream;
    ASSERT_EQ(response->GetEntity()->GetInputStream(stream), NPT_SUCCESS);
    // Bytes under TLS are decrypted here: they cannot go on to a socket
    // unread.
    NPT_Size sent = 1;
    // An invalid descriptor is enough, as the refusal must depend on the stream and not on the
    // target socket.
    EXPECT_EQ(stream->SendTo(-1, 1000, &sent), NPT_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(sent, 0u);
    std::string received;
    EXPECT_EQ(stream->Load(received), NPT_SUCCESS);
    EXPECT_EQ(received, body);
  }
  EXPECT_EQ(server.requests().at(0).header("Host"), "127.0.0.1:" + std::to_string(server.port()));

  const TestCertificates otherAuthority;
  NPT_HttpClient distrusting;
  distrusting.SetCaFile(otherAuthority.caFile());
  NPT_HttpRequest request(server.url("/secure"), "GET");
  std::unique_ptr<NPT_HttpResponse> response;
  EXPECT_EQ(distrusting.SendRequest(request, response), NPT_ERROR_TLS_FAILED);
  // The two requests are those of the loop above; the distrusting client failed in the handshake,
  // so its request did not reach the server.
  EXPECT_EQ(server.requestCount(), 2u);
}

// A server that trickles its response head cannot hold the caller past the
// head's deadline, although every byte comes well within the wait for one.
TEST(NPT_HttpClientDeadlineTest, ATrickledHeadEndsAtTheHeadDeadline) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::promise<void> done;
  std::thread trickler([listener, finished = done.get_future()] {
    const int fd = ::accept(listener, nullptr, nullptr);
    // No blank line ends this head, and its 217 bytes at 50 ms each would take almost 11 s, far
    // beyond the 600 ms allowed.
    const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(200, 'X');
    for (char c : head) {
      // The wait is both the pause between bytes and the stop signal: setting the promise ends the
      // thread at once, so the join below is short.
      if (finished.wait_for(50ms) == std::future_status::ready) break;
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
    }
    ::close(fd);
  });
  NPT_HttpClient client;
  client.SetTimeouts(2s, 2s);
  client.SetHeadTimeout(600ms);
  NPT_HttpRequest request("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", "GET");
  std::unique_ptr<NPT_HttpResponse> response;
  const auto begin = std::chrono::steady_clock::now();
  // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
  // std::thread, which terminates the process.
  EXPECT_EQ(client.SendRequest(request, response), NPT_ERROR_TIMEOUT);
  // Below the 2 s of the other timeouts, so only the head deadline can explain an end this early.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1500ms);
  done.set_value();
  trickler.join();
  ::close(listener);
}

}  // namespace
