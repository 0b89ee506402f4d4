/*
 * Runs response bodies through a chain over real sockets: a client asks the server under test,
 * ChainingHandler forwards the request to a fake main server, and the answer's body is wrapped and
 * handed to ChainResponseBody. The links given to the handler beforehand decide whether a
 * transcode session is kept alive and which timeline reports go out. A counting stream at the
 * bottom shows when the main server's body is released and how much was taken. Session pings and
 * stops run on a manual clock, so tests advance it themselves, while network effects are awaited
 * with Eventually.
 */
#include "dlna_server/ResponseBodyChain.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/ClientProfile.h"
#include "dlna_server/TranscodeSessionRegistry.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpServer.h"
#include "server_client/ServerConnection.h"
#include "server_client/TimelineClient.h"
#include "server_client/TimelineQueue.h"
#include "support/Eventually.h"
#include "support/FakeMainServer.h"
#include "support/GeneratedInputStream.h"
#include "support/RawHttpConnection.h"
#include "support/TestSettings.h"

#include "ManualSessionTasks.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kChainSecond = ManualSessionTasks::kSecond;
constexpr const char* kChainToken = "chain-token";
// The dots let the stop request show how the session name is escaped in a query.
constexpr const char* kChainSession = "192.168.1.50-renderer";
constexpr const char* kVideoStart = "/video/:/transcode/universal/start";
constexpr const char* kMusicStart = "/music/:/transcode/universal/start";
constexpr const char* kChainPing = "/video/:/transcode/universal/ping";
constexpr const char* kChainStop = "/video/:/transcode/universal/stop";
constexpr const char* kChainTimeline = "/:/timeline";

// What became of the main server's answer inside the chain.
struct UpstreamCounters : StreamCounters {
  std::atomic<uint64_t> bytes{0};  // read or passed on
};

// Counts the release of the main server's answer and the bytes pulled from it.
class ReleaseCountingStream final : public NPT_InputStream {
 public:
  ReleaseCountingStream(NPT_InputStreamReference wrapped, std::shared_ptr<UpstreamCounters> counters)
      : wrapped_(std::move(wrapped)), counters_(std::move(counters)) {
    ++counters_->created;
  }
  ~ReleaseCountingStream() override { ++counters_->released; }
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) override {
    ++counters_->reads;
    // Counted in a local variable because the caller may pass no bytesRead; starting from zero
    // keeps the total right when the read fails.
    NPT_Size got = 0;
    const NPT_Result result = wrapped_->Read(buffer, bytesToRead, &got);
    counters_->bytes += got;
    if (bytesRead) *bytesRead = got;
    return result;
  }
  NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent) override {
    NPT_Size sent = 0;
    const NPT_Result result = wrapped_->SendTo(socket, bytesToSend, &sent);
    // A refused send does not count, so a nonzero count means that the wrapped stream really took
    // up the request to send itself.
    if (result != NPT_ERROR_NOT_SUPPORTED) ++counters_->sends;
    counters_->bytes += sent;
    if (bytesSent) *bytesSent = sent;
    return result;
  }
  NPT_Result Seek(NPT_Position offset) override { return wrapped_->Seek(offset); }
  NPT_Result Tell(NPT_Position& offset) override { return wrapped_->Tell(offset); }
  NPT_Result GetSize(NPT_LargeSize& size) override { return wrapped_->GetSize(size); }
  NPT_Result GetAvailable(NPT_LargeSize& available) override { return wrapped_->GetAvailable(available); }

 private:
  const NPT_InputStreamReference wrapped_;
  const std::shared_ptr<UpstreamCounters> counters_;
};

// Passes each request on to the fake main server and serves its answer
// through a body chain, as item serving does.
class ChainingHandler final : public NPT_HttpRequestHandler {
 public:
  ChainingHandler(std::string upstream, std::shared_ptr<UpstreamCounters> counters)
      : upstream_(std::move(upstream)), counters_(std::move(counters)) {}

  // Called by the test while the server may be handling a request on another thread, hence the
  // lock. The links must be set before the request they are meant for.
  void setLinks(ResponseBodyLinks links) {
    const std::lock_guard lock(mutex_);
    links_ = std::move(links);
  }

  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext&,
                           NPT_HttpResponse& response) override {
    std::string target = upstream_ + request.GetUrl().GetPath();
    if (!request.GetUrl().GetQuery().empty()) target += "?" + request.GetUrl().GetQuery();
    NPT_HttpRequest forwarded(target, "GET");
    forwarded.GetHeaders().SetHeader("X-Tarn-Token", kChainToken);
    std::unique_ptr<NPT_HttpResponse> answer;
    NPT_HttpClient client;
    // On failure no stream is wrapped, so the created and released counts stay equal.
    if (const NPT_Result result = client.SendRequest(forwarded, answer); result != NPT_SUCCESS) return result;
    NPT_InputStreamReference body;
    // The client and the answer end with this method while the body is still to be served, so this
    // reference alone has to keep the stream usable.
    answer->GetEntity()->GetInputStream(body);
    ResponseBodyLinks links;
    {
      const std::lock_guard lock(mutex_);
      // Copied so that the lock is released before the chain is built.
      links = links_;
    }
    // Taking over the answer's headers carries its Content-Length and content type through to the
    // renderer.
    auto entity = std::make_unique<NPT_HttpEntity>(answer->GetHeaders());
    // The counting stream sits below the chain, so it sees what the chain takes from the main
    // server, and its destructor tells when the chain has let go.
    entity->SetInputStream(ChainResponseBody(std::make_shared<ReleaseCountingStream>(body, counters_), links));
    response.SetEntity(std::move(entity));
    return NPT_SUCCESS;
  }

 private:
  const std::string upstream_;
  const std::shared_ptr<UpstreamCounters> counters_;
  std::mutex mutex_;
  ResponseBodyLinks links_;  // guarded by mutex_
};

// The HTTP server serving chains from a fake main server, with the session
// registry on a manual clock whose requests really go to the fake.
class ResponseBodyChainTest : public ::testing::Test {
 protected:
  ResponseBodyChainTest() {
    TestSettings::Install();
    main_.serve(kChainPing, HttpTestResponse::Text(200, ""));
    main_.serve(kChainStop, HttpTestResponse::Text(200, ""));
    main_.serve(kChainTimeline, HttpTestResponse::Text(200, ""));
    mainRecord_.machineIdentifier = "0123456789abcdef0123456789abcdef01234567";
    mainRecord_.url = main_.baseUrl();
    mainRecord_.accessToken = kChainToken;
    profile_->name = "Renderer";
    // Started last, when the routes and the server record are in place. EXPECT_EQ is used because
    // ASSERT_EQ cannot be used in a constructor.
    EXPECT_EQ(server_.Start(), NPT_SUCCESS);
  }

  // Without converted there is no session link, so no pings or stops should follow. The timeline
  // needs duration and size together to turn a byte count into a playing time.
  ResponseBodyLinks Links(bool converted, uint64_t size, bool trace = true) {
    auto timelineClient = std::make_shared<TimelineClient>("renderer-id", main_.url(kChainTimeline), kChainToken,
                                                           "?key=%2Flibrary%2Fmetadata%2F7", 0, 7000);
    ResponseBodyLinks links;
    links.trace = trace;
    if (converted) links.session = TranscodeSessionLink{mainRecord_, kChainSession, registry_};
    links.timeline = TimelineLink{.profile = profile_,
                                  .queue = std::make_shared<TimelineQueue>(
                                      std::vector<std::shared_ptr<TimelineClient>>{timelineClient}),
                                  .duration = 3600,
                                  .size = size};
    return links;
  }

  std::string Request(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  // "state" of each timeline report, once every send has finished.
  std::vector<std::string> TimelineStates() const {
    EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));
    std::vector<std::string> states;
    for (const HttpTestRequest& report : main_.requestsFor(kChainTimeline)) {
      // The value runs from behind the 6 characters of "state=" to the next ampersand. In
      // "key=1&state=playing&time=2" the match is at 6 and the ampersand at 19, which leaves 7
      // characters, "playing". Without a further ampersand, substr stops at the end of the query.
      const std::string query = report.query();
      const size_t at = query.find("state=");
      states.push_back(at == std::string::npos ? "" : query.substr(at + 6, query.find('&', at) - at - 6));
    }
    return states;
  }

  // Nothing of the exchange is left: connections, the chain, sessions,
  // delayed tasks and timeline sends.
  void ExpectNothingLeft() const {
    // Waiting for the connections comes first, because a response still being served would hold
    // its chain and make the counts below differ.
    EXPECT_TRUE(Eventually([&] { return server_.GetConnectionCount() == 0; }));
    EXPECT_EQ(counters_->created, counters_->released);
    EXPECT_EQ(registry_->sessionCount(), 0u);
    // Holds only after the test has advanced the clock far enough for the ping cycle to run out.
    EXPECT_EQ(tasks_->pendingCount(), 0u);
    EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));
  }

  FakeMainServer main_{FakeMainServerOptions{0, kChainToken}};
  ServerConnection mainRecord_;
  const std::shared_ptr<ClientProfile> profile_ = std::make_shared<ClientProfile>();
  const std::shared_ptr<ManualSessionTasks> tasks_ = std::make_shared<ManualSessionTasks>(true);
  const std::shared_ptr<TranscodeSessionRegistry> registry_ = TranscodeSessionRegistry::Create(tasks_);
  const std::shared_ptr<UpstreamCounters> counters_ = std::make_shared<UpstreamCounters>();
  // The last character of the base URL is cut off because the handler appends a path that already
  // begins with a slash.
  const std::shared_ptr<ChainingHandler> handler_ = std::make_shared<ChainingHandler>(
      main_.baseUrl().substr(0, main_.baseUrl().size() - 1), counters_);
  // Declared last and so destroyed first: the server goes before the handler, counters and fake
  // main server it works with.
  NPT_HttpServer server_{NPT_HttpServerOptions{.address = NPT_IpAddress::Loopback}, handler_};
};

// A renderer that stops reading and goes away: the chain is dropped, the
// session (of music as of video) is stopped 30 seconds later, and the
// timeline ends with "stopped".
class ClientGoneTest : public ResponseBodyChainTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientGoneTest, SessionStoppedAfterTheDelayAndTimelineStopped) {
  // A body that keeps coming for a while, so the renderer leaves before the
  // main server has sent it all.
  constexpr size_t kBodySize = 2 << 20;
  HttpTestResponse conversion = HttpTestResponse::Text(200, std::string(kBodySize, 'v'), "video/mpeg");
  // 2 MiB in pieces of 64 KiB makes 32 pieces, so at 20 ms apart the body takes roughly 600 ms,
  // long enough to leave in the middle.
  conversion.pieceSize = 64 << 10;
  conversion.pieceInterval = 20ms;
  main_.serve(GetParam(), conversion);
  handler_->setLinks(Links(true, kBodySize));

  RawHttpConnection client(server_.GetPort());
  client.send(Request(std::string(GetParam()) + "?session=" + kChainSession));
  // Waiting for some bytes makes sure the body has been opened before the registry is asked about
  // it.
  EXPECT_GE(client.readAtLeast(4096).size(), 4096u);
  EXPECT_EQ(registry_->openBodies(kChainSession), 1);
  client.close(true);

  ASSERT_TRUE(Eventually([&] { return counters_->released == 1; }));
  // Dropped mid-body, not at its end.
  EXPECT_LT(counters_->bytes, kBodySize);
  EXPECT_EQ(registry_->openBodies(kChainSession), 0);
  EXPECT_TRUE(main_.requestsFor(kChainStop).empty());

  // Stops one second short of the delay, so that the next step shows the stop falling due at 30
  // seconds and not before.
  tasks_->advance(29 * kChainSecond);
  EXPECT_TRUE(main_.requestsFor(kChainStop).empty());
  tasks_->advance(1 * kChainSecond);
  const auto stops = main_.requestsFor(kChainStop);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].query(), std::string("session=192%2E168%2E1%2E50-renderer&X-Tarn-Token=") + kChainToken);
  // Pinged while the session lived.
  EXPECT_EQ(main_.requestsFor(kChainPing).size(), 1u);
  EXPECT_EQ(TimelineStates(), (std::vector<std::string>{"playing", "stopped"}));

  tasks_->advance(30 * kChainSecond);  // the ping cycle ends by itself
  EXPECT_EQ(main_.requestsFor(kChainPing).size(), 1u);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(VideoAndMusic, ClientGoneTest, ::testing::Values(kVideoStart, kMusicStart));

// The main server gone mid-stream: the renderer sees a cut body, never a
// short one passed off as complete; the session and timeline end as above.
TEST_F(ResponseBodyChainTest, AMainServerGoneMidStreamIsAnErrorToTheReader) {
  // Announces 100000 bytes but closes the connection after 5000.
  main_.serve(kVideoStart, HttpTestResponse{.body = std::string(100'000, 'v'),
                                            .mode = HttpTestResponse::Mode::kCloseMidBody,
                                            .partialBody = 5'000});
  handler_->setLinks(Links(true, 100'000));

  NPT_HttpRequest request("http://127.0.0.1:" + std::to_string(server_.GetPort()) + kVideoStart, "GET");
  std::unique_ptr<NPT_HttpResponse> response;
  NPT_HttpClient client;
  // Succeeds despite the cut, since the status and headers have already arrived; the error can
  // only appear while the body is read.
  ASSERT_EQ(client.SendRequest(request, response), NPT_SUCCESS);
  EXPECT_EQ(response->GetStatusCode(), 200);
  NPT_InputStreamReference body;
  ASSERT_EQ(response->GetEntity()->GetInputStream(body), NPT_SUCCESS);
  std::string received;
  EXPECT_EQ(body->Load(received), NPT_ERROR_CONNECTION_ABORTED);
  EXPECT_LE(received.size(), 5'000u);
  body.reset();
  response.reset();

  ASSERT_TRUE(Eventually([&] { return counters_->released == 1; }));
  tasks_->advance(30 * kChainSecond);
  EXPECT_EQ(main_.requestsFor(kChainStop).size(), 1u);
  EXPECT_EQ(TimelineStates(), (std::vector<std::string>{"playing", "stopped"}));
  // The stop has been sent, but a ping task may still be pending; this lets it run out before the
  // check for leftovers.
  tasks_->advance(30 * kChainSecond);
  ExpectNothingLeft();
}

// Direct play: the whole body, reported while taken; no session is touched.
// Traced, the body is read; otherwise the main server's answer passes
// itself on to the renderer's connection, unread.
class WholeBodyTest : public ResponseBodyChainTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WholeBodyTest, ABodyTakenToItsEndReportsPlayingThenStopped) {
  const bool traced = GetParam();
  constexpr size_t kBodySize = 300'000;
  std::string body(kBodySize, 'd');
  // Writes a 7-digit number every 1000 bytes, from 1000000 at the start to 1000299 in the last
  // block, so a lost, repeated or swapped block changes the body. Seven characters replace seven,
  // which keeps the size.
  for (size_t i = 0; i < body.size(); i += 1000) body.replace(i, 7, std::to_string(1000000 + i / 1000));
  main_.serve("/library/parts/7/file.mkv", HttpTestResponse::Text(200, body, "video/x-mkv"));
  handler_->setLinks(Links(false, kBodySize, traced));

  RawHttpConnection client(server_.GetPort());
  client.send(Request("/library/parts/7/file.mkv"));
  std::string answer = client.readAtLeast(kBodySize);
  EXPECT_NE(answer.find("Content-Length: 300000"), std::string::npos);
  const size_t headEnd = answer.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  // The first read counted the response head as part of its bytes, so some of the body may be
  // outstanding. With a head of 200 bytes, blank line included, and 300000 bytes read, 200 are
  // still to come.
  answer += client.readAtLeast(headEnd + 4 + kBodySize - answer.size());
  // Compared inside EXPECT_TRUE so that a failure prints a short message instead of two bodies of
  // 300000 bytes.
  EXPECT_TRUE(answer.substr(headEnd + 4) == body) << "the body differs";
  // Awaited before the client closes, so the release comes from the body reaching its end and not
  // from the renderer leaving.
  ASSERT_TRUE(Eventually([&] { return counters_->released == 1; }));
  client.close();
  EXPECT_EQ(counters_->bytes, kBodySize);
  EXPECT_EQ(counters_->sends > 0, !traced);

  EXPECT_EQ(TimelineStates(), (std::vector<std::string>{"playing", "stopped"}));
  const std::string last = main_.requestsFor(kChainTimeline).back().query();
  // 300000 bytes of an hour of 300000 bytes: the last second.
  EXPECT_NE(last.find("time=3601000"), std::string::npos) << last;
  // Twice the 30-second delay of a session stop, so a stop scheduled by mistake would have been
  // sent by now.
  tasks_->advance(60 * kChainSecond);
  EXPECT_TRUE(main_.requestsFor(kChainPing).empty());
  EXPECT_TRUE(main_.requestsFor(kChainStop).empty());
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(TracedAndNot, WholeBodyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Traced" : "PassedOnUnread";
                         });

}  // namespace
