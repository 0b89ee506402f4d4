// The HTTP server sending a body that passes itself on (SendTo): a main
// server's answer proxied by a handler with the layer's client. The bytes
// must be those of a body that is read, with the same framing, and a client
// that stalls or leaves must end the transfer as it does for any body.
#include "kit/NPT_HttpServer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpRequestContext.h"
#include "support/HttpTestServer.h"
#include "support/RawHttpConnection.h"
#include "support/UnrepeatedBytes.h"

namespace {

using namespace std::chrono_literals;

// Checks the condition before the clock on every pass, so it is tested at least once, and a
// condition that comes true during the last sleep still counts even if the limit has passed by
// then.
bool EventuallyTrue(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Shared by the handler and the streams it makes. Atomic because the server's threads count while
// the test thread reads.
struct ProxiedCounters {
  std::atomic<int> created{0};
  std::atomic<int> released{0};
  std::atomic<int> sends{0};  // SendTo calls that moved bytes
  std::atomic<int> reads{0};
};

// The upstream body as the server sees it, counting how it is taken.
class WatchedStream : public NPT_InputStream {
 public:
  WatchedStream(NPT_InputStreamReference wrapped, std::shared_ptr<ProxiedCounters> counters)
      : wrapped_(std::move(wrapped)), counters_(std::move(counters)) {
    ++counters_->created;
  }
  ~WatchedStream() override { ++counters_->released; }

  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) override {
    ++counters_->reads;
    return wrapped_->Read(buffer, bytesToRead, bytesRead);
  }
  // Counts by bytes moved and not by result: a call that sends nothing leaves the count alone, and
  // one that fails after sending part of its bytes is counted. The local `sent` makes this work
  // when the caller passes a null `bytesSent`.
  NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent) override {
    NPT_Size sent = 0;
    const NPT_Result result = wrapped_->SendTo(socket, bytesToSend, &sent);
    if (sent > 0) ++counters_->sends;
    if (bytesSent) *bytesSent = sent;
    return result;
  }
  NPT_Result Seek(NPT_Position offset) override { return wrapped_->Seek(offset); }
  NPT_Result Tell(NPT_Position& offset) override { return wrapped_->Tell(offset); }
  NPT_Result GetSize(NPT_LargeSize& size) override { return wrapped_->GetSize(size); }
  NPT_Result GetAvailable(NPT_LargeSize& available) override { return wrapped_->GetAvailable(available); }

 private:
  // Keeps the upstream body alive after SetupResponse has returned and its local answer is gone.
  const NPT_InputStreamReference wrapped_;
  const std::shared_ptr<ProxiedCounters> counters_;
};

// Forwards the path to `upstream` with the layer's client and answers with
// its body as "video/mp4"; the query "unknown" keeps the length from the
// client. "/small" is answered from memory.
class ProxyingHandler : public NPT_HttpRequestHandler {
 public:
  explicit ProxyingHandler(std::string upstream) : upstream_(std::move(upstream)) {}

  // Runs the upstream request to the point where its answer is available, then hands over the body
  // as a stream. The body's bytes move later, when the server takes them from the WatchedStream.
  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext&,
                           NPT_HttpResponse& response) override {
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetContentType("video/mp4");
    // Makes no WatchedStream, so this answer leaves the counters as they were.
    if (request.GetUrl().GetPath() == "/small") {
      entity->SetInputStream(std::string("small"));
      response.SetEntity(std::move(entity));
      return NPT_SUCCESS;
    }
    // Only the path is passed on: "/media?unknown" is asked of the upstream as "/media", and the
    // query acts on this handler alone.
    NPT_HttpRequest forwarded(upstream_ + request.GetUrl().GetPath(), "GET", "HTTP/1.1");
    std::unique_ptr<NPT_HttpResponse> answer;
    if (const NPT_Result result = NPT_HttpClient().SendRequest(forwarded, answer); result != NPT_SUCCESS) {
      return result;
    }
    NPT_InputStreamReference body;
    answer->GetEntity()->GetInputStream(body);
    entity->SetInputStream(std::make_shared<WatchedStream>(body, counters));
    if (request.GetUrl().GetQuery() == "unknown") {
      entity->SetContentLengthIsKnown(false);
    } else {
      // With the length copied, the server can announce it and keep the connection open for a next
      // request.
      entity->SetContentLength(answer->GetEntity()->GetContentLength());
    }
    response.SetEntity(std::move(entity));
    return NPT_SUCCESS;
  }

  // Made anew with each handler, so the counts start from zero at every start().
  const std::shared_ptr<ProxiedCounters> counters = std::make_shared<ProxiedCounters>();

 private:
  const std::string upstream_;
};

// An upstream whose every answer is 1 GB long and generated as it is taken,
// so that a client can stall the transfer for as long as it likes.
class EndlessUpstream {
 public:
  EndlessUpstream() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The address was bound with port 0, so the kernel chose a free one; getsockname gives it back
    // in network byte order.
    port_ = ntohs(address.sin_port);
    // Started last, since serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends a transfer under way, the shutdown wakes a thread blocked in
  // accept4, and the listener is closed only after the join, so that its descriptor number cannot
  // be reused while serve() may still use it.
  ~EndlessUpstream() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  EndlessUpstream(const EndlessUpstream&) = delete;
  EndlessUpstream& operator=(const EndlessUpstream&) = delete;

  // Ends without a slash, because the handler appends a path that begins with one.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // One connection at a time: the head, then bytes until the peer leaves.
  void serve() {
    const std::string block(256 * 1024, 'e');
    while (!stopping_) {
      // Non-blocking, so that a peer that has stopped reading makes send() fail with EAGAIN rather
      // than hold the thread where it could not see `stopping_`.
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) return;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n";
      bool open = true;
      // `sent` counts body bytes only; those of the head are left out, as Content-Length requires.
      for (uint64_t sent = 0; open && !stopping_ && sent < 1000000000;) {
        pollfd entry{connection, POLLOUT, 0};
        // While the peer takes nothing, the wait ends every 50 ms to look at `stopping_` again.
        if (::poll(&entry, 1, 50) <= 0) continue;
        const std::string& piece = head.empty() ? block : head;
        // Without MSG_NOSIGNAL, writing to a peer that has left would raise SIGPIPE and end the
        // test process.
        const ssize_t written = ::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (written <= 0) {
          // EAGAIN only means that the buffer is full, so the connection stays; other errors mean
          // that the peer is gone.
          open = written < 0 && errno == EAGAIN;
        } else if (!head.empty()) {
          // A head sent in part goes on from where it stopped: after 20 of its 47 bytes, 27 are
          // left for the next pass. Once it is empty, the blocks follow.
          head.erase(0, static_cast<size_t>(written));
        } else {
          sent += static_cast<uint64_t>(written);
        }
      }
      ::close(connection);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class NPT_HttpServerSendToTest : public testing::Test {
 protected:
  // Address and port are overwritten whatever the caller gave; with port 0 the tests must ask
  // GetPort() for the real one. A failed ASSERT here returns from start() only, not from the test
  // that called it.
  void start(const std::string& upstream, NPT_HttpServerOptions options = {}) {
    options.address = NPT_IpAddress::Loopback;
    options.port = 0;
    handler_ = std::make_shared<ProxyingHandler>(upstream);
    server_ = std::make_unique<NPT_HttpServer>(options, handler_);
    ASSERT_EQ(server_->Start(), NPT_SUCCESS);
  }

  // Also true while no stream has been made (0 == 0), so callers first read bytes of a body.
  bool allStreamsReleased() {
    return EventuallyTrue([&] { return handler_->counters->released.load() == handler_->counters->created.load(); });
  }

  std::shared_ptr<ProxyingHandler> handler_;
  std::unique_ptr<NPT_HttpServer> server_;
};

struct ProxiedExchange {
  const char* name;
  std::string requests;  // sent at once on one connection
  // The answers until the server closes, with "<body>" for the proxied body.
  std::string expected;
  bool sentItself;  // the body passed itself on (else it was read)
};

class NPT_HttpServerProxiedExchangeTest : public NPT_HttpServerSendToTest,
                                          public testing::WithParamInterface<ProxiedExchange> {};

// 3145739 bytes, an odd number, so blocks of any even size leave a short last piece.
constexpr size_t kProxiedSize = 3 * 1024 * 1024 + 11;

// Requests go out together, so in the first case the second answer must begin right after the
// body's last byte: a body sent short or too far would shift it.
TEST_P(NPT_HttpServerProxiedExchangeTest, AnswersExactlyAsARead) {
  const ProxiedExchange& exchange = GetParam();
  HttpTestServer upstream;
  const std::string body = UnrepeatedBytes(kProxiedSize);
  upstream.route("GET", "/media", HttpTestResponse::Text(200, body, "video/mp4"));
  start(upstream.url(""));
  RawHttpConnection connection(server_->GetPort());
  connection.send(exchange.requests);
  std::string expected = exchange.expected;
  // Both the place of the body and the length of the head before it; every case must contain the
  // mark.
  const size_t at = expected.find("<body>");
  std::string bodyText = body;
  // Where chunks begin and end depends on the reads, so the raw bytes cannot be foretold. An empty
  // `bodyText` marks this case from here on.
  if (expected.find("Transfer-Encoding: chunked") != std::string::npos) {
    bodyText.clear();  // the server's chunks are the reads: compared below
  }
  expected.replace(at, 6, bodyText);
  const std::string received = connection.readUntilClose();
  if (bodyText.empty()) {
    // Chunked: the head, then the body's bytes once the chunk lines are
    // taken out.
    ASSERT_EQ(received.compare(0, at, expected, 0, at), 0) << received.substr(0, at);
    std::string unchunked;
    size_t position = at;
    for (;;) {
      const size_t lineEnd = received.find("\r\n", position);
      ASSERT_NE(lineEnd, std::string::npos);
      // Chunk sizes are hexadecimal. For "5\r\nhello\r\n" at position 0, lineEnd is 1, the data
      // starts at 3 and the next chunk line at 1 + 2 + 5 + 2 = 10.
      const size_t size = std::stoul(received.substr(position, lineEnd - position), nullptr, 16);
      if (size == 0) {
        // Nothing may follow the last chunk but the empty line: no trailers and no stray bytes.
        EXPECT_EQ(received.substr(lineEnd), "\r\n\r\n");
        break;
      }
      unchunked += received.substr(lineEnd + 2, size);
      position = lineEnd + 2 + size + 2;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes.
    EXPECT_TRUE(unchunked == body) << "the chunked body differs from the main server's";
  } else {
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the answers differ from those expected; their heads: "
                                      << received.substr(0, 200);
  }
  EXPECT_TRUE(connection.closedByPeer());
  EXPECT_TRUE(allStreamsReleased());
  // Works both ways: the chunked case must have had no SendTo that moved bytes, and the others at
  // least one, since right bytes alone would not show which way they went.
  EXPECT_EQ(handler_->counters->sends.load() > 0, exchange.sentItself);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NPT_HttpServerProxiedExchangeTest,
    testing::Values(
        ProxiedExchange{"KnownLengthThenTheNextRequest",
                        "GET /media HTTP/1.1\r\nHost: kit.test\r\n\r\n"
                        "GET /small HTTP/1.1\r\nHost: kit.test\r\nConnection: close\r\n\r\n",
                        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                            std::to_string(kProxiedSize) +
                            "\r\n\r\n<body>HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: "
                            "5\r\nConnection: close\r\n\r\nsmall",
                        true},
        ProxiedExchange{"UnknownLengthToHttp10EndsWithTheConnection", "GET /media?unknown HTTP/1.0\r\n\r\n",
                        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n<body>", true},
        ProxiedExchange{"UnknownLengthToHttp11IsChunkedFromReads",
                        "GET /media?unknown HTTP/1.1\r\nHost: kit.test\r\nConnection: close\r\n\r\n",
                        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\nConnection: "
                        "close\r\n\r\n<body>",
                        false}),
    [](const testing::TestParamInfo<ProxiedExchange>& info) { return std::string(info.param.name); });

// The body far exceeds what socket buffers hold, so once the client stops reading, the server's
// sends stall and its timeout has to end them.
TEST_F(NPT_HttpServerSendToTest, ClientThatStopsReadingIsDroppedAfterTheSendTimeout) {
  EndlessUpstream upstream;
  NPT_HttpServerOptions options;
  options.sendTimeout = 300ms;
  start(upstream.url(), options);
  RawHttpConnection connection(server_->GetPort());
  connection.send("GET /media HTTP/1.1\r\nHost: kit.test\r\n\r\n");
  EXPECT_EQ(connection.readAtLeast(1000).size(), 1000u);
  // Polled because the count goes up only after the wrapped SendTo returns, which may be later
  // than the client's first bytes.
  ASSERT_TRUE(EventuallyTrue([&] { return handler_->counters->sends.load() > 0; }));
  EXPECT_TRUE(allStreamsReleased());
  EXPECT_TRUE(EventuallyTrue([&] { return server_->GetConnectionCount() == 0; }));
}

TEST_F(NPT_HttpServerSendToTest, ClientLeavingMidBodyReleasesTheBodyAndTheServerServesOn) {
  EndlessUpstream upstream;
  start(upstream.url());
  // First an ordinary close, then a reset, which the server meets as different socket errors or
  // events.
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    RawHttpConnection connection(server_->GetPort());
    connection.send("GET /media HTTP/1.1\r\nHost: kit.test\r\n\r\n");
    EXPECT_EQ(connection.readAtLeast(3000000).size(), 3000000u);
    connection.close(reset);
    // The upstream serves one connection at a time, so the second round gets its bytes only after
    // the first transfer's upstream connection has been given up.
    EXPECT_TRUE(allStreamsReleased());
    EXPECT_TRUE(EventuallyTrue([&] { return server_->GetConnectionCount() == 0; }));
  }
  EXPECT_EQ(handler_->counters->created.load(), 2);
  EXPECT_GT(handler_->counters->sends.load(), 0);
}

// The options are left at their defaults here, so that Stop, and not a shortened send timeout, is
// what ends the transfer.
TEST_F(NPT_HttpServerSendToTest, StopCutsATransferTheClientStalledAndReleasesIt) {
  EndlessUpstream upstream;
  start(upstream.url());
  RawHttpConnection connection(server_->GetPort());
  connection.send("GET /media HTTP/1.1\r\nHost: kit.test\r\n\r\n");
  EXPECT_EQ(connection.readAtLeast(1000).size(), 1000u);
  ASSERT_TRUE(EventuallyTrue([&] { return handler_->counters->sends.load() > 0; }));
  const auto begin = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
  // Read once, without polling: the stream must already be released when Stop returns.
  EXPECT_EQ(handler_->counters->released.load(), 1);
  EXPECT_EQ(server_->GetConnectionCount(), 0u);
}

}  // namespace
