#include "kit/NPT_HttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/LogContext.h"
#include "kit/NPT_HttpRequestContext.h"
#include "support/GeneratedInputStream.h"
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

TEST_F(NPT_HttpServerTest, ConnectionsOverTheBoundGet503AndClose) {
  NPT_HttpServerOptions options;
  options.maxConnections = 2;
  start(options);
  auto first = std::make_unique<RawHttpConnection>(server_->GetPort());
  RawHttpConnection second(server_->GetPort());
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 2; }));
  RawHttpConnection third(server_->GetPort());
  EXPECT_EQ(third.readUntilClose(),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // A freed place is taken again.
  first.reset();
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectionCount() == 1; }));
  RawHttpConnection fourth(server_->GetPort());
  fourth.send(GetAndClose("/known?size=3"));
  EXPECT_EQ(fourth.readUntilClose(), Known(3, "Connection: close\r\n"));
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

}  // namespace
