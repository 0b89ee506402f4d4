#include "kit/NPT_HttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/HttpClient.h"
#include "foundation/logging/LogContext.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpRequestContext.h"
#include "kit/TextBlocks.h"
#include "kit/TextBlocksStream.h"
#include "support/GeneratedInputStream.h"
#include "support/HttpTestServer.h"
#include "support/OnOneProcessor.h"
#include "support/RawHttpConnection.h"
#include "support/ThreadName.h"

namespace {

using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// What the handler saw of one request.
struct SeenRequest {
  std::string method;
  std::string url;
  std::string path;
  std::string protocol;
  std::string local;
  std::string remote;
  std::string body;
  std::string thread;
  LogContextList logContext;
};

// Answers by path; the query "size=N" gives the body size. Every body stream
// it makes counts its reads and its release.
class TestHandler : public NPT_HttpRequestHandler {
 public:
  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                           NPT_HttpResponse& response) override {
    SeenRequest seen{request.GetMethod(), request.GetUrl().ToString(), request.GetUrl().GetPath(),
                     request.GetProtocol(), context.GetLocalAddress().ToString(),
                     context.GetRemoteAddress().ToString(), "", ThreadName(), GetThreadLogContext()};
    if (NPT_HttpEntity* entity = request.GetEntity()) {
      NPT_InputStreamReference stream;
      if (entity->GetInputStream(stream) == NPT_SUCCESS) stream->Load(seen.body);
    }
    {
      const std::lock_guard lock(mutex_);
      seen_.push_back(seen);
    }
    const std::string& path = request.GetUrl().GetPath();
    const std::string& query = request.GetUrl().GetQuery();
    const NPT_LargeSize size = query.rfind("size=", 0) == 0 ? std::stoull(query.substr(5)) : 0;

    if (path == "/known" || path == "/close") {
      if (path == "/close") response.GetHeaders().AddHeader("Connection", "close");
      setBody(response, size, true);
    } else if (path == "/blocks") {
      // A text held in pieces, as SOAP answers are, in more pieces than one
      // send takes.
      TextBlocks text;
      const std::string whole = GeneratedInputStream::Expected(size);
      for (std::size_t at = 0; at < whole.size(); at += 100) text.append(std::string_view(whole).substr(at, 100));
      auto entity = std::make_unique<NPT_HttpEntity>();
      entity->SetContentType("text/plain");
      entity->SetInputStream(std::make_shared<TextBlocksStream>(std::move(text)), true);
      response.SetEntity(std::move(entity));
    } else if (path == "/unknown") {
      setBody(response, size, false);
    } else if (path == "/old") {
      response.SetProtocol("HTTP/1.0");
      setBody(response, size, false);
    } else if (path == "/relay") {
      // A handler passing on an upstream answer that was chunked.
      response.GetHeaders().AddHeader("Transfer-Encoding", "chunked");
      setBody(response, size, false)->SetTransferEncoding("chunked");
    } else if (path == "/fail") {
      setBody(response, 10, true);
      return NPT_FAILURE;
    } else if (path == "/throw") {
      setBody(response, 10, true);
      throw std::runtime_error("handler broke");
    } else if (path == "/status") {
      response.SetStatus(404, "Not Found");
    } else if (path == "/nocontent") {
      response.SetStatus(204, "No Content");
      setBody(response, 10, true);
    } else if (path == "/echo") {
      auto entity = std::make_unique<NPT_HttpEntity>();
      entity->SetInputStream(seen.body);
      response.SetEntity(std::move(entity));
    } else if (path == "/block") {
      std::unique_lock lock(mutex_);
      ++blocked_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      setBody(response, 2, true);
    } else {
      response.SetStatus(400, "Bad Request");
    }
    return NPT_SUCCESS;
  }

  std::vector<SeenRequest> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits until `count` handlers are blocked at once in "/block".
  bool waitForBlocked(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return blocked_ >= count; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  const std::shared_ptr<StreamCounters> counters = std::make_shared<StreamCounters>();

 private:
  NPT_HttpEntity* setBody(NPT_HttpResponse& response, NPT_LargeSize size, bool lengthKnown) {
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetContentType("text/plain");
    entity->SetInputStream(std::make_shared<GeneratedInputStream>(size, counters, lengthKnown), lengthKnown);
    NPT_HttpEntity* raw = entity.get();
    response.SetEntity(std::move(entity));
    return raw;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenRequest> seen_;  // guarded by mutex_
  int blocked_ = 0;                // guarded by mutex_
  bool released_ = false;          // guarded by mutex_
};

std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: kit.test\r\n" + extra + "\r\n";
}
std::string GetAndClose(const std::string& target) { return Get(target, "Connection: close\r\n"); }

// The answer of "/known" for `size` bytes, with extra header lines.
std::string Known(size_t size, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(size) + "\r\n" + extra +
         "\r\n" + GeneratedInputStream::Expected(size);
}

std::string ErrorPage(int status, const std::string& reason) {
  const std::string title = std::to_string(status) + " " + reason;
  const std::string body = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>";
  return "HTTP/1.1 " + title + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The server's connection tasks now running in this process.
size_t ConnectionTaskCount() {
  size_t count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "TMS HttpConn") ++count;
  }
  return count;
}

// Threads of this process.
size_t ThreadCount() {
  std::error_code ec;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task", ec),
                                           std::filesystem::directory_iterator()));
}

// Longer than a task waits for a next request before it parks the
// connection, with room for a loaded machine.
constexpr auto kParked = 60ms;

class NPT_HttpServerTest : public testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(NPT_HttpServerOptions options) {
    if (server_) server_->Stop();
    options.address = NPT_IpAddress::Loopback;
    options.port = 0;
    handler_ = std::make_shared<TestHandler>();
    server_ = std::make_unique<NPT_HttpServer>(options, handler_);
    ASSERT_EQ(server_->Start(), NPT_SUCCESS);
  }

  // Every body stream made so far has been released.
  bool allStreamsReleased() {
    return Eventually([&] { return handler_->counters->released.load() == handler_->counters->created.load(); });
  }

  // `count` connections, each with a request the handler holds until
  // released (the server then closes them).
  std::vector<std::unique_ptr<RawHttpConnection>> sendBlockingRequests(int count) {
    std::vector<std::unique_ptr<RawHttpConnection>> connections;
    for (int i = 0; i < count; ++i) {
      connections.push_back(std::make_unique<RawHttpConnection>(server_->GetPort()));
      connections.back()->send(GetAndClose("/block"));
    }
    return connections;
  }

  std::shared_ptr<TestHandler> handler_;
  std::unique_ptr<NPT_HttpServer> server_;
};

struct Exchange {
  const char* name;
  std::string requests;  // sent at once on one connection
  std::string expected;  // everything the server sends until it closes
  int streams;           // body streams the handler makes
  int reads;             // reads of them (-1: any)
};

class NPT_HttpServerExchangeTest : public NPT_HttpServerTest, public testing::WithParamInterface<Exchange> {};

TEST_P(NPT_HttpServerExchangeTest, AnswersExactlyAndReleasesEveryBody) {
  const Exchange& exchange = GetParam();
  RawHttpConnection connection(server_->GetPort());
  connection.send(exchange.requests);
  EXPECT_EQ(connection.readUntilClose(), exchange.expected);
  EXPECT_TRUE(connection.closedByPeer());
  EXPECT_TRUE(allStreamsReleased());
  EXPECT_EQ(handler_->counters->created.load(), exchange.streams);
  if (exchange.reads >= 0) {
    EXPECT_EQ(handler_->counters->reads.load(), exchange.reads);
  }
}

const std::string kChunked30 = "1e\r\n" + GeneratedInputStream::Expected(30) + "\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NPT_HttpServerExchangeTest,
    testing::Values(
        Exchange{"KeepAliveServesSeveralRequestsInOrder",
                 Get("/known?size=3") + Get("/known?size=5") + GetAndClose("/known?size=2"),
                 Known(3) + Known(5) + Known(2, "Connection: close\r\n"), 3, -1},
        // Over IOV_MAX pieces of a kilobyte, then a body of one piece and
        // an empty one: each whole, with the connection's next answer after.
        Exchange{"BodiesHeldInPiecesGoOutWhole",
                 Get("/blocks?size=1500000") + Get("/blocks?size=700") + Get("/blocks?size=0") +
                     GetAndClose("/known?size=2"),
                 Known(1500000) + Known(700) + Known(0) + Known(2, "Connection: close\r\n"), 1, -1},
        Exchange{"BodiesHeldInPiecesAreLeftOutOfHeadAnswers",
                 "HEAD /blocks?size=5000 HTTP/1.1\r\nHost: h\r\n\r\n" + GetAndClose("/blocks?size=3000"),
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5000\r\n\r\n" +
                     Known(3000, "Connection: close\r\n"),
                 0, 0},
        Exchange{"HeadSendsHeadersAndNeverReadsTheBody",
                 "HEAD /known?size=10 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\n", 1,
                 0},
        Exchange{"UnknownLengthIsChunkedForHttp11", GetAndClose("/unknown?size=30"),
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: "
                 "close\r\n\r\n" + kChunked30,
                 1, -1},
        Exchange{"UnknownLengthEndsWithTheConnectionForHttp10", "GET /unknown?size=30 HTTP/1.0\r\n\r\n",
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" +
                     GeneratedInputStream::Expected(30),
                 1, -1},
        Exchange{"UnknownLengthInAnHttp10ResponseEndsWithTheConnection", Get("/old?size=3"),
                 "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nabc", 1, -1},
        Exchange{"Http10KeepAliveOnRequest",
                 "GET /known?size=3 HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /known?size=2 HTTP/1.0\r\n\r\n",
                 Known(3, "Connection: keep-alive\r\n") + Known(2, "Connection: close\r\n"), 2, -1},
        Exchange{"RelayedChunkedBodyIsChunkedOnce", GetAndClose("/relay?size=3"),
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\nConnection: "
                 "close\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                 1, -1},
        Exchange{"RelayedChunkedBodyToHttp10IsNotChunked", "GET /relay?size=3 HTTP/1.0\r\n\r\n",
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nabc", 1, -1},
        Exchange{"HandlerFailureGetsTheErrorPage", GetAndClose("/fail"), ErrorPage(500, "Internal Error"), 1, 0},
        Exchange{"HandlerExceptionGetsTheErrorPage", GetAndClose("/throw"), ErrorPage(500, "Internal Error"), 1, 0},
        Exchange{"StatusWithoutEntityGetsZeroLength", GetAndClose("/status"),
                 "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 0, 0},
        Exchange{"NoContentNeverReadsTheEntity", GetAndClose("/nocontent"),
                 "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n", 1, 0},
        Exchange{"HandlerClosesTheConnection", Get("/close?size=2") + Get("/known?size=3"),
                 "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
                 "2\r\n\r\nab",
                 1, -1},
        Exchange{"OversizedHeadersAreRefused", Get("/known?size=3", "X-Big: " + std::string(40000, 'a') + "\r\n"),
                 ErrorPage(431, "Request Header Fields Too Large"), 0, 0},
        Exchange{"OversizedBodyIsRefused", "POST /echo HTTP/1.1\r\nContent-Length: 5000000\r\n\r\nxyz",
                 ErrorPage(413, "Payload Too Large"), 0, 0},
        Exchange{"MalformedRequestIsRefused", "NOT AN HTTP REQUEST\r\n\r\n", ErrorPage(400, "Bad Request"), 0, 0},
        Exchange{"RequestBodyReachesTheHandler",
                 "POST /echo HTTP/1.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 0, 0},
        Exchange{"ExpectContinueIsAnsweredBeforeTheBody",
                 "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
                 0, 0},
        Exchange{"ChunkedRequestBodyReachesTheHandler",
                 "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                 "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 0, 0}),
    [](const testing::TestParamInfo<Exchange>& info) { return std::string(info.param.name); });

// The status lines of the answers in `text` (a failure shows them, not
// whole bodies).
std::string StatusLines(const std::string& text) {
  std::string lines;
  for (size_t at = text.find("HTTP/1."); at != std::string::npos; at = text.find("HTTP/1.", at + 1)) {
    lines += text.substr(at, text.find("\r\n", at) - at) + "; ";
  }
  return lines;
}

// A head of exactly `size` bytes: its request line padded by a query to
// `requestLine` bytes (when larger than the plain one), then Host,
// Connection: close and headers of about `headerLine` bytes each.
std::string HeadOfSize(size_t size, size_t requestLine, const std::string& host, size_t headerLine) {
  std::string target = "/known?size=3";
  const size_t plain = std::string("GET  HTTP/1.1\r\n").size() + target.size();
  if (requestLine > plain + 5) target += "&pad=" + std::string(requestLine - plain - 5, 'p');
  std::string head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  constexpr size_t kLineOverhead = std::string_view("X-Pad-00000: \r\n").size();
  for (int i = 0; size - 2 - head.size() >= headerLine + kLineOverhead + 16; ++i) {
    std::string number = std::to_string(i);
    number.insert(0, 5 - number.size(), '0');
    head += "X-Pad-" + number + ": " + std::string(headerLine, 'v') + "\r\n";
  }
  head += "X-Pad-last: " + std::string(size - 2 - head.size() - 14, 'w') + "\r\n\r\n";
  return head;
}

// The request line and headers together are held to 32 KiB however they
// are made up (the request line alone, headers of any size, any Host) and
// however they arrive; a head just within is served.
TEST_F(NPT_HttpServerTest, HeadsOverTheLimitAreRefusedHoweverTheyArrive) {
  constexpr size_t kLimit = 32 * 1024;  // the default
  struct Shape {
    const char* name;
    size_t size;
    size_t requestLine;
    size_t headerLine;
  };
  const std::vector<Shape> shapes = {
      {"just within", kLimit, 0, 40},
      {"just within, long request line", kLimit, 16000, 1000},
      {"just over, short header lines", kLimit + 1, 0, 40},
      {"just over, a long request line", kLimit + 1, 16000, 1000},
      {"request line and headers each within", 60000, 30000, 1000},
      {"40 KB", 40000, 0, 1000},
      {"200 KB", 200000, 0, 1000},
  };
  const std::vector<std::string> hosts = {"kit.test", "10.0.0.1:32469", "[fe80::1]:8080",
                                          std::string(200, 'h') + ".example"};
  enum class Delivery { kAtOnce, kInPieces, kAfterALargeRequest };
  const std::string largeRequest =
      "POST /echo HTTP/1.1\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'e');
  const std::string largeAnswer =
      "HTTP/1.1 200 OK\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'e');
  for (const Shape& shape : shapes) {
    for (const std::string& host : hosts) {
      for (Delivery delivery : {Delivery::kAtOnce, Delivery::kInPieces, Delivery::kAfterALargeRequest}) {
        SCOPED_TRACE(std::string(shape.name) + ", Host " + host.substr(0, 20) + ", delivery " +
                     std::to_string(static_cast<int>(delivery)));
        const std::string head = HeadOfSize(shape.size, shape.requestLine, host, shape.headerLine);
        ASSERT_EQ(head.size(), shape.size);
        RawHttpConnection connection(server_->GetPort());
        std::string expected = shape.size > kLimit ? ErrorPage(431, "Request Header Fields Too Large")
                                                   : Known(3, "Connection: close\r\n");
        switch (delivery) {
          case Delivery::kAtOnce:
            connection.send(head);
            break;
          case Delivery::kInPieces:
            for (size_t at = 0; at < head.size(); at += 1000) connection.send(head.substr(at, 1000));
            break;
          case Delivery::kAfterALargeRequest: {
            // The rest of the head comes once the first part, ending
            // within a header line, has been read.
            const size_t split = std::min<size_t>(head.size() / 2, 31000) + 7;
            connection.send(largeRequest + head.substr(0, split));
            std::this_thread::sleep_for(20ms);
            connection.send(head.substr(split));
            expected = largeAnswer + expected;
            break;
          }
        }
        const std::string answer = connection.readUntilClose();
        EXPECT_EQ(StatusLines(answer), StatusLines(expected));
        EXPECT_TRUE(answer == expected);
      }
    }
  }
}

TEST_F(NPT_HttpServerTest, ReadsARequestCutAtAnyByte) {
  const std::string request = "POST /echo?x=1 HTTP/1.1\r\nHost: example\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  const std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  for (size_t cut = 1; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    RawHttpConnection connection(server_->GetPort());
    connection.send(request.substr(0, cut));
    std::this_thread::sleep_for(1ms);
    connection.send(request.substr(cut));
    ASSERT_EQ(connection.readUntilClose(), expected);
  }
}

TEST_F(NPT_HttpServerTest, HandlerSeesTheUrlAndTheConnectionsAddresses) {
  RawHttpConnection connection(server_->GetPort());
  connection.send("GET /object/5/file%20one.mp4?albumArt=true HTTP/1.1\r\nHost: example:8080\r\n\r\n"
                  "GET /other HTTP/1.0\r\n\r\n");
  connection.readUntilClose();
  const auto seen = handler_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].protocol, "HTTP/1.1");
  EXPECT_EQ(seen[0].url, "http://example:8080/object/5/file%20one.mp4?albumArt=true");
  EXPECT_EQ(seen[0].path, "/object/5/file%20one.mp4");
  const std::string local = "127.0.0.1:" + std::to_string(server_->GetPort());
  EXPECT_EQ(seen[0].local, local);
  EXPECT_EQ(seen[0].remote, "127.0.0.1:" + std::to_string(connection.localPort()));
  // Without a Host header the URL names the address the client connected to.
  EXPECT_EQ(seen[1].protocol, "HTTP/1.0");
  EXPECT_EQ(seen[1].url, "http://" + local + "/other");
}

// The routed path and query come from the request target only; a Host that
// is not host[:port] is refused.
TEST_F(NPT_HttpServerTest, TheHostHeaderNeverChangesThePath) {
  struct Case {
    std::string host;
    std::string url;  // "" for a 400
  };
  const std::vector<Case> cases = {
      {"10.0.0.1:32469", "http://10.0.0.1:32469/object/abc/file.mkv?x=1"},
      {"media.example", "http://media.example/object/abc/file.mkv?x=1"},
      {"[fe80::1]:8080", "http://[fe80::1]:8080/object/abc/file.mkv?x=1"},
      {"10.0.0.1/proxy/key#", ""},
      {"10.0.0.1?proxy=1", ""},
      {"10.0.0.1#", ""},
      {"user@10.0.0.1", ""},
      {"10.0.0.1:99999", ""},
      {"10.0.0.1:80x", ""},
      {"[fe80::1", ""},
      {"a\"b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const size_t before = handler_->seen().size();
    RawHttpConnection connection(server_->GetPort());
    connection.send("GET /object/abc/file.mkv?x=1 HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
    const std::string answer = connection.readUntilClose();
    if (c.url.empty()) {
      EXPECT_EQ(answer, ErrorPage(400, "Bad Request"));
      EXPECT_EQ(handler_->seen().size(), before);
    } else {
      ASSERT_EQ(handler_->seen().size(), before + 1);
      EXPECT_EQ(handler_->seen().back().url, c.url);
      EXPECT_EQ(handler_->seen().back().path, "/object/abc/file.mkv");
    }
  }
  // An absolute target gives its path and query.
  RawHttpConnection connection(server_->GetPort());
  connection.send("GET http://10.0.0.1/proxy/key?b=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  connection.readUntilClose();
  EXPECT_EQ(handler_->seen().back().url, "http://h/proxy/key?b=1");
}

// Small answers on a kept-alive connection go out without waiting for the
// client's delayed acknowledgement (about 40 ms each before).
TEST_F(NPT_HttpServerTest, SmallKeptAliveExchangesDoNotStall) {
  RawHttpConnection connection(server_->GetPort());
  constexpr int kExchanges = 20;
  std::vector<double> millis;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kExchanges; ++i) {
    const auto start = std::chrono::steady_clock::now();
    connection.send(Get("/known?size=600"));
    ASSERT_EQ(connection.readAtLeast(Known(600).size()), Known(600));
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const auto total = std::chrono::steady_clock::now() - begin;
  std::sort(millis.begin(), millis.end());
  std::printf("%d small exchanges: median %.2f ms\n", kExchanges, millis[millis.size() / 2]);
  EXPECT_LT(total, 600ms);
}

TEST_F(NPT_HttpServerTest, HandlersRunOnNamedTasksWithTheStartersLogContext) {
  LogContextPush push("KitServer");
  start({});
  RawHttpConnection connection(server_->GetPort());
  connection.send(GetAndClose("/status"));
  connection.readUntilClose();
  const auto seen = handler_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, "TMS HttpConn");
  EXPECT_EQ(seen[0].logContext, LogContextList{"KitServer"});
}

TEST_F(NPT_HttpServerTest, BlockingHandlersRunConcurrently) {
  RawHttpConnection first(server_->GetPort());
  RawHttpConnection second(server_->GetPort());
  first.send(GetAndClose("/block"));
  second.send(GetAndClose("/block"));
  EXPECT_TRUE(handler_->waitForBlocked(2));
  handler_->release();
  EXPECT_EQ(first.readUntilClose(), Known(2, "Connection: close\r\n"));
  EXPECT_EQ(second.readUntilClose(), Known(2, "Connection: close\r\n"));
}

// Tasks outlive their connections and take later ones: connections arriving
// together while a task is idle still get a task each.
TEST_F(NPT_HttpServerTest, ConnectionsArrivingTogetherAfterEarlierOnesRunConcurrently) {
  for (int i = 0; i < 2; ++i) {
    RawHttpConnection earlier(server_->GetPort());
    earlier.send(GetAndClose("/known?size=3"));
    EXPECT_EQ(earlier.readUntilClose(), Known(3, "Connection: close\r\n"));
  }
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 0; }));
  auto blocking = sendBlockingRequests(3);
  EXPECT_TRUE(handler_->waitForBlocked(3));
  handler_->release();
  for (auto& connection : blocking) EXPECT_EQ(connection->readUntilClose(), Known(2, "Connection: close\r\n"));
}

TEST_F(NPT_HttpServerTest, ClientLeavingMidBodyStillReleasesTheStreamChain) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    RawHttpConnection connection(server_->GetPort());
    connection.send(Get("/known?size=1000000000"));
    EXPECT_EQ(connection.readAtLeast(200000).size(), 200000u);
    connection.close(reset);
    EXPECT_TRUE(allStreamsReleased());
    EXPECT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 0; }));
  }
  EXPECT_EQ(handler_->counters->created.load(), 2);
}

// When every connection is taken, the one that has waited longest for a
// request makes room for the newcomer; connections whose requests are being
// answered (a player streaming a film) keep theirs, and once every
// connection is being answered the newcomer gets 503.
TEST_F(NPT_HttpServerTest, AFullTableMakesRoomFromTheConnectionWaitingLongest) {
  NPT_HttpServerOptions options;
  options.maxConnections = 4;
  start(options);
  RawHttpConnection streaming(server_->GetPort());
  streaming.send(Get("/known?size=1000000000"));
  ASSERT_EQ(streaming.readAtLeast(1000).size(), 1000u);
  auto blocked = sendBlockingRequests(1);
  ASSERT_TRUE(handler_->waitForBlocked(1));
  RawHttpConnection silent(server_->GetPort());
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 3; }));
  RawHttpConnection partial(server_->GetPort());
  partial.send("GET /known?size=5 HTTP/1.1\r\nHost: kit.test\r\n");
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 4; }));

  // The silent connection, waiting longest, makes room.
  RawHttpConnection newcomer(server_->GetPort());
  newcomer.send(GetAndClose("/known?size=3"));
  EXPECT_EQ(newcomer.readUntilClose(), Known(3, "Connection: close\r\n"));
  EXPECT_EQ(silent.readUntilClose(2s), "");
  EXPECT_TRUE(silent.closedByPeer());
  // The partial request keeps its place and is answered.
  partial.send("Connection: close\r\n\r\n");
  EXPECT_EQ(partial.readUntilClose(), Known(5, "Connection: close\r\n"));
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 2; }));

  // Every connection answering: the newcomer is refused.
  auto moreBlocked = sendBlockingRequests(2);
  ASSERT_TRUE(handler_->waitForBlocked(3));
  RawHttpConnection refused(server_->GetPort());
  EXPECT_EQ(refused.readUntilClose(),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  handler_->release();
  for (auto* connections : {&blocked, &moreBlocked}) {
    for (auto& connection : *connections) EXPECT_EQ(connection->readUntilClose(), Known(2, "Connection: close\r\n"));
  }
  // The stream went on throughout.
  EXPECT_EQ(streaming.readAtLeast(4000000).size(), 4000000u);
  EXPECT_FALSE(streaming.closedByPeer());
}

// One client address cannot take every connection: past its own cap, its own
// connection that has waited longest for a request makes room (kept-alive
// ones included: a client's idle pooled connection must not cost it a
// request), and while every one of its connections is being answered it
// gets 503, though the server still has room for others.
TEST_F(NPT_HttpServerTest, TheCapOfAnAddressMakesRoomFromItsOwnWaitingConnections) {
  NPT_HttpServerOptions options;
  options.maxConnections = 10;
  options.maxConnectionsPerAddress = 3;
  start(options);
  auto blocked = sendBlockingRequests(1);
  ASSERT_TRUE(handler_->waitForBlocked(1));
  RawHttpConnection keptAlive(server_->GetPort());
  keptAlive.send(Get("/known?size=3"));
  ASSERT_EQ(keptAlive.readAtLeast(Known(3).size()), Known(3));
  std::this_thread::sleep_for(kParked);
  RawHttpConnection silent(server_->GetPort());
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 3; }));
  // Another address is not concerned.
  RawHttpConnection other(server_->GetPort(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 4; }));

  // Each newcomer is answered and stays; the connection of the address that
  // has waited longest goes.
  std::vector<std::unique_ptr<RawHttpConnection>> newcomers;
  for (RawHttpConnection* madeRoom : {&keptAlive, &silent}) {
    newcomers.push_back(std::make_unique<RawHttpConnection>(server_->GetPort()));
    newcomers.back()->send(Get("/known?size=3"));
    EXPECT_EQ(newcomers.back()->readAtLeast(Known(3).size()), Known(3));
    EXPECT_EQ(madeRoom->readUntilClose(2s), "");
    EXPECT_TRUE(madeRoom->closedByPeer());
  }
  newcomers.clear();
  other.send(GetAndClose("/known?size=4"));
  EXPECT_EQ(other.readUntilClose(), Known(4, "Connection: close\r\n"));

  auto moreBlocked = sendBlockingRequests(2);
  ASSERT_TRUE(handler_->waitForBlocked(3));
  RawHttpConnection refused(server_->GetPort());
  EXPECT_EQ(refused.readUntilClose(),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  RawHttpConnection stillOther(server_->GetPort(), "127.0.0.1", "127.0.0.2");
  stillOther.send(GetAndClose("/known?size=5"));
  EXPECT_EQ(stillOther.readUntilClose(), Known(5, "Connection: close\r\n"));
  handler_->release();
  for (auto* connections : {&blocked, &moreBlocked}) {
    for (auto& connection : *connections) EXPECT_EQ(connection->readUntilClose(), Known(2, "Connection: close\r\n"));
  }
}

// A client keeping an idle connection (a pooled one, as the program's own
// HTTP client keeps after fetching this server's description) then opening
// as many streams at once as its address may have: every stream is
// answered, and the idle connection makes room.
TEST_F(NPT_HttpServerTest, AnIdleConnectionNeverCostsItsAddressAStream) {
  constexpr int kStreams = 32;  // the default per-address cap
  RawHttpConnection pooled(server_->GetPort());
  pooled.send(Get("/known?size=3"));
  ASSERT_EQ(pooled.readAtLeast(Known(3).size()), Known(3));
  std::this_thread::sleep_for(kParked);
  auto streams = sendBlockingRequests(kStreams);
  EXPECT_TRUE(handler_->waitForBlocked(kStreams));
  EXPECT_EQ(pooled.readUntilClose(2s), "");
  EXPECT_TRUE(pooled.closedByPeer());
  handler_->release();
  int unanswered = 0;
  for (auto& stream : streams) {
    if (stream->readUntilClose() != Known(2, "Connection: close\r\n")) ++unanswered;
  }
  EXPECT_EQ(unanswered, 0);
}

// A connection leaves its address's count as it ends, not when its task
// gets round to it: a client that has had its answers may open its full
// share again at once, whether it closed the old connections itself or the
// server closes them after the answer. The cap still holds afterwards.
TEST_F(NPT_HttpServerTest, ConnectionsJustEndedDoNotCountAgainstTheAddress) {
  constexpr int kCap = 32;  // the default per-address cap
  struct Case {
    const char* name;
    bool serverCloses;  // "Connection: close"; the client closes later
  };
  for (const Case& c : {Case{"client closes after its answer", false}, Case{"server closes after the answer", true}}) {
    SCOPED_TRACE(c.name);
    const std::string request = c.serverCloses ? GetAndClose("/known?size=100") : Get("/known?size=100");
    const std::string answer = Known(100, c.serverCloses ? "Connection: close\r\n" : "");
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      start({});
      std::vector<std::unique_ptr<RawHttpConnection>> earlier;
      for (int i = 0; i < kCap; ++i) {
        earlier.push_back(std::make_unique<RawHttpConnection>(server_->GetPort()));
        earlier.back()->send(request);
        ASSERT_EQ(earlier.back()->readAtLeast(answer.size()), answer);
        if (!c.serverCloses) earlier.back().reset();
      }
      // The next ones are all being answered: one more is refused.
      auto next = sendBlockingRequests(kCap);
      int refused = 0;
      if (!handler_->waitForBlocked(kCap)) ++refused;
      RawHttpConnection overCap(server_->GetPort());
      EXPECT_EQ(overCap.readUntilClose(),
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      handler_->release();
      for (auto& connection : next) {
        if (connection->readUntilClose() != Known(2, "Connection: close\r\n")) ++refused;
      }
      EXPECT_EQ(refused, 0);
    }
  }
}

// Many clients sending their heads a byte now and then, more connections
// than the server takes: they hold no task (nor any other thread) while they
// wait, the oldest make room for newer ones instead of anyone being refused,
// and a client from another address is answered at once.
TEST_F(NPT_HttpServerTest, SlowHeadsFromManyAddressesLeaveRoomForOthers) {
  NPT_HttpServerOptions options;
  constexpr size_t kTable = 256;  // the default
  ASSERT_EQ(options.maxConnections, kTable);
  start(options);
  const size_t threadsBefore = ThreadCount();
  constexpr int kAddresses = 100;
  constexpr int kPerAddress = 3;
  std::vector<std::unique_ptr<RawHttpConnection>> slow;
  for (int i = 0; i < kAddresses * kPerAddress; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i % kAddresses);
    slow.push_back(std::make_unique<RawHttpConnection>(server_->GetPort(), "127.0.0.1", from.c_str()));
    slow.back()->send("GET /known?size=3 HTTP/1.1\r\nHost: kit.test\r\nX-Slow: ");
  }
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == kTable; }));
  for (int round = 0; round < 3; ++round) {
    for (auto& connection : slow) connection->send("a");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ConnectionTaskCount(), 0u);
  EXPECT_LE(ThreadCount(), threadsBefore + 2);

  const auto begin = std::chrono::steady_clock::now();
  RawHttpConnection other(server_->GetPort(), "127.0.0.1", "127.0.0.200");
  other.send(GetAndClose("/known?size=3"));
  EXPECT_EQ(other.readUntilClose(), Known(3, "Connection: close\r\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_LE(server_->GetConnectionCount(), kTable);
  // Those that made room were closed without an answer (no 503); the others
  // still wait.
  size_t closed = 0;
  for (auto& connection : slow) {
    EXPECT_EQ(connection->readUntilClose(3ms), "");
    if (connection->closedByPeer()) ++closed;
  }
  EXPECT_GE(closed, slow.size() - kTable + 1);
  EXPECT_LE(closed, slow.size() - kTable + 2);
}

// Connections that never send a byte take no thread, and each closes when
// its head's time is up.
TEST_F(NPT_HttpServerTest, SilentConnectionsHoldNoThreadAndClose) {
  NPT_HttpServerOptions options;
  options.headTimeout = 400ms;
  start(options);
  const size_t threadsBefore = ThreadCount();
  std::vector<std::unique_ptr<RawHttpConnection>> silent;
  for (int i = 0; i < 50; ++i) {
    const std::string from = "127.0.0." + std::to_string(10 + i % 2);
    silent.push_back(std::make_unique<RawHttpConnection>(server_->GetPort(), "127.0.0.1", from.c_str()));
  }
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == silent.size(); }));
  EXPECT_LE(ThreadCount(), threadsBefore + 2);
  RawHttpConnection other(server_->GetPort(), "127.0.0.1", "127.0.0.2");
  other.send(GetAndClose("/known?size=3"));
  EXPECT_EQ(other.readUntilClose(), Known(3, "Connection: close\r\n"));
  for (auto& connection : silent) {
    EXPECT_EQ(connection->readUntilClose(3s), "");
    EXPECT_TRUE(connection->closedByPeer());
  }
  EXPECT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 0; }));
}

// A request's head must arrive within its time, from the accept for a
// connection's first request and from its first byte for a later one; the
// whole request within its own. Whatever trickles in meanwhile does not
// lengthen either; the connection is closed without an answer.
TEST_F(NPT_HttpServerTest, ARequestNotWholeInTimeEndsTheConnection) {
  NPT_HttpServerOptions options;
  options.headTimeout = 300ms;
  options.requestTimeout = 700ms;
  options.idleTimeout = 5s;
  start(options);
  struct Case {
    const char* name;
    bool keptAlive;        // a first request answered; the next one is slow
    std::string begin;     // sent at once
    std::string trickled;  // then a byte every 40 ms
    std::chrono::milliseconds limit;
  };
  const std::vector<Case> cases = {
      {"nothing sent", false, "", "", 300ms},
      {"a head a byte at a time", false, "GET /known?size=3 HTTP/1.1\r\n", std::string(100, 'x'), 300ms},
      {"the next head a byte at a time", true, "GET /known?size=3 HTTP/1.1\r\n", std::string(100, 'x'), 300ms},
      {"a body a byte at a time", false, "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\n",
       std::string(99, 'b'), 700ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpConnection connection(server_->GetPort());
    if (c.keptAlive) {
      connection.send(Get("/known?size=3"));
      ASSERT_EQ(connection.readAtLeast(Known(3).size()), Known(3));
      // Idle for longer than a head may take.
      std::this_thread::sleep_for(500ms);
      EXPECT_FALSE(connection.closedByPeer());
    }
    const auto begin = std::chrono::steady_clock::now();
    connection.send(c.begin);
    std::string answer;
    for (char byte : c.trickled) {
      answer += connection.readUntilClose(40ms);
      if (connection.closedByPeer()) break;
      connection.send(std::string(1, byte));
    }
    answer += connection.readUntilClose(3s);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(connection.closedByPeer());
    EXPECT_GE(took, c.limit - 50ms);
    EXPECT_LT(took, c.limit + 1s);
  }
}

// Clients of one address at its cap, each opening its next connection the
// moment its last one ended (closed by the server after the answer, or by
// the client once answered), from threads of their own: none is refused.
TEST_F(NPT_HttpServerTest, ClientsReconnectingAtOnceAreNeverRefused) {
  constexpr int kClients = 32;  // the default per-address cap
  constexpr int kRounds = 8;
  for (const bool serverCloses : {true, false}) {
    SCOPED_TRACE(serverCloses ? "server closes" : "client closes");
    const std::string request = serverCloses ? GetAndClose("/known?size=100") : Get("/known?size=100");
    const std::string answer = Known(100, serverCloses ? "Connection: close\r\n" : "");
    std::atomic<int> unanswered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, port = server_->GetPort()] {
        for (int round = 0; round < kRounds; ++round) {
          RawHttpConnection connection(port);
          connection.send(request);
          if (connection.readAtLeast(answer.size()) != answer) ++unanswered;
          if (serverCloses) connection.readUntilClose();
        }
      });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(unanswered.load(), 0);
  }
}

TEST_F(NPT_HttpServerTest, IdleConnectionsAreClosed) {
  NPT_HttpServerOptions options;
  options.idleTimeout = 200ms;
  start(options);
  RawHttpConnection connection(server_->GetPort());
  connection.send(Get("/known?size=3"));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.readUntilClose(5s), Known(3));
  EXPECT_TRUE(connection.closedByPeer());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
}

// Connections arriving while new tasks are slow to start (a loaded machine)
// get one task each: a task made and not yet running is already on its way
// to a waiting connection, and more would idle and end for nothing.
TEST_F(NPT_HttpServerTest, TasksSlowToStartAreNotMadeTwiceForOneConnection) {
  NPT_HttpServerOptions options;
  options.taskStarting = [] { std::this_thread::sleep_for(100ms); };
  start(options);
  constexpr int kBusy = 4;
  auto blocking = sendBlockingRequests(kBusy);
  ASSERT_TRUE(handler_->waitForBlocked(kBusy));
  // Any task made in excess has started by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ConnectionTaskCount(), static_cast<size_t>(kBusy));
  handler_->release();
  for (auto& connection : blocking) EXPECT_EQ(connection->readUntilClose(), Known(2, "Connection: close\r\n"));
}

// A kept-alive connection waiting for its client holds no task: connections
// used one after another share one, however many stay open.
TEST_F(NPT_HttpServerTest, IdleKeptAliveConnectionsHoldNoTask) {
  constexpr int kConnections = 12;
  std::vector<std::unique_ptr<RawHttpConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<RawHttpConnection>(server_->GetPort()));
    connections.back()->send(Get("/known?size=3"));
    ASSERT_EQ(connections.back()->readAtLeast(Known(3).size()), Known(3));
    std::this_thread::sleep_for(kParked);
  }
  EXPECT_EQ(server_->GetConnectionCount(), static_cast<size_t>(kConnections));
  EXPECT_LE(ConnectionTaskCount(), 3u);
  // Every one of them is still served, all at once.
  for (auto& connection : connections) connection->send(Get("/known?size=4"));
  for (auto& connection : connections) EXPECT_EQ(connection->readAtLeast(Known(4).size()), Known(4));
  EXPECT_EQ(server_->GetConnectionCount(), static_cast<size_t>(kConnections));
}

// Connections arriving together while the tasks are busy with short
// exchanges wait for those tasks to come free rather than each making a task
// of its own (a task made for a moment's burst stays while the load lasts).
TEST_F(NPT_HttpServerTest, ABurstOfShortExchangesIsServedByFewTasks) {
  {
    RawHttpConnection warmUp(server_->GetPort());
    warmUp.send(Get("/known?size=3"));
    ASSERT_EQ(warmUp.readAtLeast(Known(3).size()), Known(3));
  }
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 0; }));
  constexpr int kConnections = 24;
  std::vector<std::unique_ptr<RawHttpConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<RawHttpConnection>(server_->GetPort()));
    connections.back()->send(Get("/known?size=3"));
  }
  for (auto& connection : connections) EXPECT_EQ(connection->readAtLeast(Known(3).size()), Known(3));
  // One task each before; a loaded machine may need a few more than one.
  EXPECT_LE(ConnectionTaskCount(), static_cast<size_t>(kConnections / 2));
}

// Tasks made for a busy moment end once they have been idle for their
// lifetime, even while a lighter load goes on: the most recently idle task
// serves it, and the others stay idle.
TEST_F(NPT_HttpServerTest, TasksBeyondASteadyLoadsNeedEnd) {
  NPT_HttpServerOptions options;
  options.idleTaskLifetime = 400ms;
  start(options);
  constexpr int kBusy = 6;
  auto blocking = sendBlockingRequests(kBusy);
  ASSERT_TRUE(handler_->waitForBlocked(kBusy));
  handler_->release();
  for (auto& connection : blocking) EXPECT_EQ(connection->readUntilClose(), Known(2, "Connection: close\r\n"));
  ASSERT_GE(ConnectionTaskCount(), static_cast<size_t>(kBusy));
  // One client, one request every 30 ms: were the idle tasks taken in turn,
  // each would serve every 200 ms or so and none would reach its lifetime.
  const auto until = std::chrono::steady_clock::now() + 5s;
  size_t tasks = kBusy;
  while (std::chrono::steady_clock::now() < until) {
    RawHttpConnection connection(server_->GetPort());
    connection.send(GetAndClose("/known?size=3"));
    ASSERT_EQ(connection.readUntilClose(), Known(3, "Connection: close\r\n"));
    tasks = ConnectionTaskCount();
    if (tasks <= 2) break;
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_LE(tasks, 2u);
}

// With four tasks at work per processor and the idle tasks called lately
// slow to run (the processors taken), a connection that finds every task
// busy waits a while for one to come free before one more is made: another
// thread would only wait its turn. Tasks quick to run, or none called lately
// (the tasks blocked outside), leave it its task at once.
TEST_F(NPT_HttpServerTest, MoreTasksWaitOnlyWhileTheProcessorsAreTaken) {
  struct Case {
    const char* name;
    std::chrono::milliseconds wake;        // how long a called task takes to run
    std::chrono::milliseconds pauseAfter;  // once the busy tasks run
    bool waits;
  };
  const Case cases[] = {
      {"tasks slow to run", 5ms, 0ms, true},
      {"tasks quick to run", 0ms, 0ms, false},
      {"tasks slow to run, but a while ago", 5ms, 1200ms, false},
  };
  constexpr int kBusy = 4;  // tasks at work for the one processor
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NPT_HttpServerOptions options;
    options.taskWaking = [c] { std::this_thread::sleep_for(c.wake); };
    {
      const OnOneProcessor pinned;
      ASSERT_TRUE(pinned.pinned());
      start(options);
    }
    // Connections one after another, each served by the one task, called.
    for (int i = 0; i < 4; ++i) {
      RawHttpConnection earlier(server_->GetPort());
      earlier.send(GetAndClose("/known?size=3"));
      ASSERT_EQ(earlier.readUntilClose(), Known(3, "Connection: close\r\n"));
      std::this_thread::sleep_for(5ms);
    }
    auto blocking = sendBlockingRequests(kBusy);
    ASSERT_TRUE(handler_->waitForBlocked(kBusy));
    std::this_thread::sleep_for(c.pauseAfter);
    RawHttpConnection next(server_->GetPort());
    const auto sent = std::chrono::steady_clock::now();
    next.send(GetAndClose("/known?size=3"));
    EXPECT_EQ(next.readUntilClose(), Known(3, "Connection: close\r\n"));
    const auto waited = std::chrono::steady_clock::now() - sent;
    if (c.waits) {
      EXPECT_GE(waited, 250ms);
    } else {
      EXPECT_LT(waited, 250ms);
    }
    handler_->release();
    for (auto& connection : blocking) EXPECT_EQ(connection->readUntilClose(), Known(2, "Connection: close\r\n"));
  }
}

// Tasks that end for lack of work are joined and give the memory they held
// back: one call for the tasks of a busy moment, once they are gone; none
// while they serve, and none when the server stops them.
TEST_F(NPT_HttpServerTest, TasksEndingForLackOfWorkGiveTheirMemoryBack) {
  struct Calls {
    std::mutex mutex;
    std::vector<size_t> tasksLeft;  // connection tasks running at each call
    size_t count() {
      const std::lock_guard lock(mutex);
      return tasksLeft.size();
    }
  };
  const auto calls = std::make_shared<Calls>();
  NPT_HttpServerOptions options;
  options.idleTaskLifetime = 300ms;
  options.afterTasksEnded = [calls] {
    const size_t tasks = ConnectionTaskCount();
    const std::lock_guard lock(calls->mutex);
    calls->tasksLeft.push_back(tasks);
  };
  start(options);
  constexpr int kBusy = 4;
  auto blocking = sendBlockingRequests(kBusy);
  ASSERT_TRUE(handler_->waitForBlocked(kBusy));
  // Busy longer than the lifetime and the moment after it.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(calls->count(), 0u);
  handler_->release();
  for (auto& connection : blocking) EXPECT_EQ(connection->readUntilClose(), Known(2, "Connection: close\r\n"));
  ASSERT_TRUE(Eventually([&] { return ConnectionTaskCount() == 0 && calls->count() > 0; }));
  {
    const std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->tasksLeft.back(), 0u);
    EXPECT_LT(calls->tasksLeft.size(), static_cast<size_t>(kBusy));
  }

  RawHttpConnection connection(server_->GetPort());
  connection.send(GetAndClose("/known?size=3"));
  EXPECT_EQ(connection.readUntilClose(), Known(3, "Connection: close\r\n"));
  const size_t before = calls->count();
  server_->Stop();
  EXPECT_EQ(calls->count(), before);
}

// A connection the server closes after its answer waits for its client to
// close (a reset would throw away the answer's end) without holding a task:
// the task answers the next connection at once. The wait ends when the
// client closes, after a second, or when the server stops.
TEST_F(NPT_HttpServerTest, ClosedConnectionsWaitForTheirClientsWithoutATask) {
  const std::string answer = Known(3, "Connection: close\r\n");
  RawHttpConnection lingering(server_->GetPort());
  lingering.send(GetAndClose("/known?size=3"));
  EXPECT_EQ(lingering.readUntilClose(), answer);
  EXPECT_TRUE(lingering.closedByPeer());  // the server's end seen, its own not sent
  lingering.send("bytes the server drops");
  std::this_thread::sleep_for(kParked);  // its task is back, whatever the load
  for (int i = 0; i < 3; ++i) {
    RawHttpConnection next(server_->GetPort());
    next.send(GetAndClose("/known?size=3"));
    EXPECT_EQ(next.readUntilClose(), answer);
    // The client closes: its connection ends at once.
    const auto closed = std::chrono::steady_clock::now();
    next.close();
    EXPECT_TRUE(Eventually([&] { return server_->GetConnectionCount() <= 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 500ms);
  }
  EXPECT_EQ(ConnectionTaskCount(), 1u);
  // A client that never closes is closed after a second.
  EXPECT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 0; }, 5s));

  RawHttpConnection atStop(server_->GetPort());
  atStop.send(GetAndClose("/known?size=3"));
  EXPECT_EQ(atStop.readUntilClose(), answer);
  ASSERT_EQ(server_->GetConnectionCount(), 1u);
  const auto stopping = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
  EXPECT_EQ(server_->GetConnectionCount(), 0u);
}

// The next request of a parked connection is answered, whether it comes
// whole, in pieces, pipelined, begun before the connection was parked, or
// with an answer too large to be sent at once.
TEST_F(NPT_HttpServerTest, ParkedConnectionsServeTheirNextRequests) {
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pauseAfter;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::string expected;
  };
  const std::string last = GetAndClose("/known?size=4");
  const std::string answers = Known(3) + Known(4, "Connection: close\r\n");
  const std::vector<Case> cases = {
      {"whole", {{Get("/known?size=3"), kParked}, {last, 0ms}}, answers},
      {"split across a park", {{Get("/known?size=3"), kParked}, {last.substr(0, 12), kParked}, {last.substr(12), 0ms}},
       answers},
      {"begun with the previous one", {{Get("/known?size=3") + last.substr(0, 12), kParked}, {last.substr(12), 0ms}},
       answers},
      {"pipelined",
       {{Get("/known?size=3"), kParked}, {Get("/known?size=5") + last, 0ms}},
       Known(3) + Known(5) + Known(4, "Connection: close\r\n")},
      // Larger than the socket buffers hold: the sends after a park block as
      // before it, unread by the client until the end.
      {"a large answer", {{Get("/known?size=3"), kParked}, {GetAndClose("/known?size=33554432"), 0ms}},
       Known(3) + Known(33554432, "Connection: close\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpConnection connection(server_->GetPort());
    for (const Piece& piece : c.pieces) {
      connection.send(piece.bytes);
      std::this_thread::sleep_for(piece.pauseAfter);
    }
    EXPECT_EQ(connection.readUntilClose(), c.expected);
    EXPECT_TRUE(connection.closedByPeer());
  }
}

// The idle timeout runs from the last answer, parked or not, and closes the
// connection when it passes.
TEST_F(NPT_HttpServerTest, IdleTimeoutClosesAParkedConnectionOnTime) {
  NPT_HttpServerOptions options;
  options.idleTimeout = 300ms;
  start(options);
  for (const int exchanges : {1, 3}) {
    SCOPED_TRACE(exchanges);
    RawHttpConnection connection(server_->GetPort());
    auto answered = std::chrono::steady_clock::now();
    for (int i = 0; i < exchanges; ++i) {
      if (i > 0) std::this_thread::sleep_for(150ms);
      connection.send(Get("/known?size=3"));
      ASSERT_EQ(connection.readAtLeast(Known(3).size()), Known(3));
      answered = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(connection.readUntilClose(5s), "");
    EXPECT_TRUE(connection.closedByPeer());
    const auto idle = std::chrono::steady_clock::now() - answered;
    EXPECT_GE(idle, 250ms);
    EXPECT_LT(idle, 1500ms);
  }
  EXPECT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 0; }));
}

TEST_F(NPT_HttpServerTest, StopClosesParkedConnectionsPromptly) {
  std::vector<std::unique_ptr<RawHttpConnection>> connections;
  for (int i = 0; i < 8; ++i) {
    connections.push_back(std::make_unique<RawHttpConnection>(server_->GetPort()));
    connections.back()->send(Get("/known?size=3"));
    ASSERT_EQ(connections.back()->readAtLeast(Known(3).size()), Known(3));
  }
  std::this_thread::sleep_for(kParked);
  const auto begin = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_EQ(server_->GetConnectionCount(), 0u);
  for (auto& connection : connections) {
    EXPECT_EQ(connection->readUntilClose(2s), "");
    EXPECT_TRUE(connection->closedByPeer());
  }
}

// Stop while clients keep asking at about the pace at which their
// connections get parked and taken up again: it returns, with every
// connection closed.
TEST_F(NPT_HttpServerTest, StopWhileConnectionsParkAndWake) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    start({});
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&, i, port = server_->GetPort()] {
        try {
          RawHttpConnection connection(port);
          while (!done) {
            connection.send(Get("/known?size=3"));
            if (connection.readAtLeast(Known(3).size(), 2s) != Known(3)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + 2 * i));
          }
        } catch (const std::runtime_error&) {
          // Connected after the stop.
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * round));
    const auto begin = std::chrono::steady_clock::now();
    server_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_EQ(server_->GetConnectionCount(), 0u);
    done = true;
    for (std::thread& client : clients) client.join();
  }
}

// Parked connections count against their address (the one parked longest
// makes room for a newcomer there); one the client closes while parked stops
// counting.
TEST_F(NPT_HttpServerTest, ParkedConnectionsCountAgainstTheirAddress) {
  NPT_HttpServerOptions options;
  options.maxConnections = 10;
  options.maxConnectionsPerAddress = 2;
  start(options);
  auto first = std::make_unique<RawHttpConnection>(server_->GetPort());
  RawHttpConnection second(server_->GetPort());
  for (RawHttpConnection* connection : {first.get(), &second}) {
    connection->send(Get("/known?size=3"));
    ASSERT_EQ(connection->readAtLeast(Known(3).size()), Known(3));
    std::this_thread::sleep_for(kParked);
  }
  RawHttpConnection third(server_->GetPort());
  EXPECT_EQ(first->readUntilClose(2s), "");
  EXPECT_TRUE(first->closedByPeer());
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 2; }));
  second.close();
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 1; }));
  RawHttpConnection fourth(server_->GetPort());
  fourth.send(GetAndClose("/known?size=3"));
  EXPECT_EQ(fourth.readUntilClose(), Known(3, "Connection: close\r\n"));
  third.send(GetAndClose("/known?size=4"));
  EXPECT_EQ(third.readUntilClose(), Known(4, "Connection: close\r\n"));
}

TEST_F(NPT_HttpServerTest, ClientThatStopsReadingIsDroppedAfterTheSendTimeout) {
  NPT_HttpServerOptions options;
  options.sendTimeout = 300ms;
  start(options);
  RawHttpConnection connection(server_->GetPort());
  connection.send(Get("/known?size=1000000000"));
  EXPECT_EQ(connection.readAtLeast(1000).size(), 1000u);
  EXPECT_TRUE(allStreamsReleased());
  EXPECT_EQ(handler_->counters->created.load(), 1);
  EXPECT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 0; }));
}

TEST_F(NPT_HttpServerTest, StopCutsATransferTheClientStalledAndReleasesIt) {
  RawHttpConnection connection(server_->GetPort());
  connection.send(Get("/known?size=1000000000"));
  EXPECT_EQ(connection.readAtLeast(1000).size(), 1000u);
  ASSERT_TRUE(Eventually([&] { return handler_->counters->reads.load() > 0; }));
  const auto begin = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
  EXPECT_EQ(handler_->counters->released.load(), 1);
  EXPECT_EQ(server_->GetConnectionCount(), 0u);
}

TEST_F(NPT_HttpServerTest, StartingTwiceIsRefused) { EXPECT_EQ(server_->Start(), NPT_ERROR_INVALID_STATE); }

// Stop with a handler waiting on an upstream that never answers: the wait is
// cancelled, the handler returns and every task is joined, well before the
// upstream's own timeouts (60 s and more).
TEST(NPT_HttpServerStopTest, CancelsHandlersWaitingOnAStalledUpstreamAndJoinsThem) {
  HttpTestServer upstream;
  HttpTestResponse stalled;
  stalled.mode = HttpTestResponse::Mode::kNoReply;
  upstream.route("GET", "/stalled", stalled);

  // Fetches the upstream with the layer's client ("/kit") or the program's
  // blocking client ("/program"), and records how the wait ended.
  class UpstreamHandler : public NPT_HttpRequestHandler {
   public:
    explicit UpstreamHandler(std::string url) : url_(std::move(url)) {}
    NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext&,
                             NPT_HttpResponse& response) override {
      std::string outcome;
      if (request.GetUrl().GetPath() == "/kit") {
        NPT_HttpClient client;
        NPT_HttpRequest forwarded(url_, "GET");
        std::unique_ptr<NPT_HttpResponse> answer;
        outcome = "kit " + std::to_string(client.SendRequest(forwarded, answer));
      } else {
        int64_t status = 0;
        HttpClient::Get(url_, 120, {}, &status);
        outcome = "program " + std::to_string(status);
      }
      const std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
      response.SetStatus(502, "Bad Gateway");
      return NPT_SUCCESS;
    }
    std::vector<std::string> outcomes() const {
      const std::lock_guard lock(mutex_);
      return outcomes_;
    }

   private:
    const std::string url_;
    mutable std::mutex mutex_;
    std::vector<std::string> outcomes_;
  };

  auto handler = std::make_shared<UpstreamHandler>(upstream.url("/stalled"));
  NPT_HttpServerOptions options;
  options.address = NPT_IpAddress::Loopback;
  NPT_HttpServer server(options, handler);
  ASSERT_EQ(server.Start(), NPT_SUCCESS);
  RawHttpConnection kit(server.GetPort());
  RawHttpConnection program(server.GetPort());
  kit.send(Get("/kit"));
  program.send(Get("/program"));
  ASSERT_TRUE(upstream.waitForRequests(2, 10s));

  const auto begin = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  EXPECT_EQ(server.GetConnectionCount(), 0u);
  std::vector<std::string> outcomes = handler->outcomes();
  std::sort(outcomes.begin(), outcomes.end());
  // Both handlers have returned: the kit client with its cancel code, the
  // program's client with its aborted transfer (minus libcurl's code 42).
  EXPECT_EQ(outcomes, (std::vector<std::string>{"kit " + std::to_string(NPT_ERROR_CANCELLED), "program -42"}));
}

}  // namespace
