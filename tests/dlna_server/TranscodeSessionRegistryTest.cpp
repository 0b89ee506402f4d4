/*
 * Checks how open streams keep a transcode session alive on the main server: bodies are counted
 * per session, sessions are pinged every 30 seconds, and a stop request goes out 30 seconds after
 * the last body closes. Most tests run on a manual clock: acquire and release change the count,
 * advance runs the tasks that have come due, and the recorded requests are compared by time and
 * URL. The last two tests put the session stream on top of the registry and run the program's own
 * tasks against a local fake server.
 */
#include "dlna_server/TranscodeSessionRegistry.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dlna_server/ManageTranscodeSessionInputStream.h"
#include "dlna_server/TranscodeSessionTasks.h"
#include "server_client/ServerConnection.h"
#include "support/Eventually.h"
#include "support/FakeMainServer.h"
#include "support/GeneratedInputStream.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

#include "ManualSessionTasks.h"

namespace {

constexpr int64_t kSecond = ManualSessionTasks::kSecond;
constexpr const char* kPing = "/video/:/transcode/universal/ping";
constexpr const char* kStop = "/video/:/transcode/universal/stop";

ServerConnection SessionServer(std::string url = "http://127.0.0.1:32400/", std::string token = "tok") {
  ServerConnection server;
  server.machineIdentifier = "abc";
  server.url = std::move(url);
  server.accessToken = std::move(token);
  return server;
}

// The clock times (in seconds) of the requests to `path`.
std::vector<int64_t> Times(const std::vector<ManualSessionTasks::Request>& requests) {
  std::vector<int64_t> times;
  // Integer division: a request made at a fraction of a second counts for the second it falls in.
  for (const auto& request : requests) times.push_back(request.at / kSecond);
  return times;
}

class TranscodeSessionRegistryTest : public ::testing::Test {
 protected:
  std::vector<int64_t> pingTimes() const { return Times(tasks_->requestsTo(kPing)); }
  std::vector<int64_t> stopTimes() const { return Times(tasks_->requestsTo(kStop)); }

  // Declared before registry_, whose initializer reads it. The tests keep this handle to move the
  // clock and to read the recorded requests.
  const std::shared_ptr<ManualSessionTasks> tasks_ = std::make_shared<ManualSessionTasks>();
  const std::shared_ptr<TranscodeSessionRegistry> registry_ = TranscodeSessionRegistry::Create(tasks_);
};

struct SessionUrlCase {
  const char* name;
  ServerConnection server;
  std::string session;
  std::string ping;
  std::string stop;
};

TEST(TranscodeSessionUrlTest, PingAndStopUrls) {
  // The encoding goes beyond reserved characters: the dots in the third session become %2E, while
  // the hyphen of "client-1" stays as it is. A base URL without its final slash gets one, and one
  // that has it does not get a second.
  const SessionUrlCase cases[] = {
      {"token appended after the session", SessionServer(), "client-1",
       "http://127.0.0.1:32400/video/:/transcode/universal/ping?session=client-1&X-Tarn-Token=tok",
       "http://127.0.0.1:32400/video/:/transcode/universal/stop?session=client-1&X-Tarn-Token=tok"},
      {"no token, no parameter", SessionServer("http://10.0.0.2:32400/", ""), "s",
       "http://10.0.0.2:32400/video/:/transcode/universal/ping?session=s",
       "http://10.0.0.2:32400/video/:/transcode/universal/stop?session=s"},
      {"session and token percent-encoded", SessionServer("http://h:1/", "a&b=c"), "192.168.1.5 x",
       "http://h:1/video/:/transcode/universal/ping?session=192%2E168%2E1%2E5%20x&X-Tarn-Token=a%26b%3Dc",
       "http://h:1/video/:/transcode/universal/stop?session=192%2E168%2E1%2E5%20x&X-Tarn-Token=a%26b%3Dc"},
      {"base URL without its slash", SessionServer("http://h:1", ""), "s",
       "http://h:1/video/:/transcode/universal/ping?session=s", "http://h:1/video/:/transcode/universal/stop?session=s"},
  };
  for (const SessionUrlCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscodeSessionRegistry::PingUrl(c.server, c.session), c.ping);
    EXPECT_EQ(TranscodeSessionRegistry::StopUrl(c.server, c.session), c.stop);
  }
}

// The timeline is: body opened at 0 s, pings at 30, 60 and 90, body closed at 95, one more ping at
// 120, stop at 95 + 30 = 125.
TEST_F(TranscodeSessionRegistryTest, PingsEvery30SecondsWhileABodyIsOpen) {
  EXPECT_EQ(registry_->acquire("s1", SessionServer()), 1);
  tasks_->advance(29 * kSecond);
  EXPECT_TRUE(pingTimes().empty());
  // A body that lives 95 seconds.
  tasks_->advance(66 * kSecond);
  EXPECT_EQ(pingTimes(), (std::vector<int64_t>{30, 60, 90}));
  EXPECT_EQ(tasks_->requests().front().url,
            "http://127.0.0.1:32400/video/:/transcode/universal/ping?session=s1&X-Tarn-Token=tok");

  EXPECT_EQ(registry_->release("s1"), 0);
  // Pinged through the grace as well, then stopped; the ping cycle ends.
  tasks_->advance(30 * kSecond);
  EXPECT_EQ(pingTimes(), (std::vector<int64_t>{30, 60, 90, 120}));
  EXPECT_EQ(stopTimes(), (std::vector<int64_t>{125}));
  EXPECT_EQ(registry_->sessionCount(), 0u);
  tasks_->advance(60 * kSecond);
  EXPECT_EQ(pingTimes().size(), 4u);
  // The round due at 150 s finds no session and posts no successor; otherwise a task would still
  // be waiting here at 185 s.
  EXPECT_EQ(tasks_->pendingCount(), 0u);
}

TEST_F(TranscodeSessionRegistryTest, EverySessionIsPingedInOneRoundInIdOrder) {
  registry_->acquire("b", SessionServer());
  tasks_->advance(10 * kSecond);
  // Joins the running cycle: no second cycle.
  registry_->acquire("a", SessionServer("http://10.0.0.9:32400/", ""));
  tasks_->advance(20 * kSecond);
  const auto requests = tasks_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "http://10.0.0.9:32400/video/:/transcode/universal/ping?session=a");
  // The & after the id comes from the token that b's server has. The server of a has none, so that
  // URL ends with the id.
  EXPECT_NE(requests[1].url.find("session=b&"), std::string::npos);
  EXPECT_EQ(Times(requests), (std::vector<int64_t>{30, 30}));
}

TEST_F(TranscodeSessionRegistryTest, StopsOnly30SecondsAfterTheLastBodyCloses) {
  // A renderer re-opening the stream: two bodies, the first closing.
  registry_->acquire("s", SessionServer());
  // The second body brings a different server record, whose URL must not turn up in the stop
  // request checked below.
  EXPECT_EQ(registry_->acquire("s", SessionServer("http://other:1/")), 2);
  EXPECT_EQ(registry_->release("s"), 1);
  tasks_->advance(60 * kSecond);
  EXPECT_TRUE(stopTimes().empty());

  // This release happens at 60 s, so the stop is due at 90 s. The earlier release left one body
  // open and must not have started the grace.
  EXPECT_EQ(registry_->release("s"), 0);
  tasks_->advance(29 * kSecond);
  EXPECT_TRUE(stopTimes().empty());
  tasks_->advance(1 * kSecond);
  EXPECT_EQ(stopTimes(), (std::vector<int64_t>{90}));
  // The first server record stays the session's.
  EXPECT_EQ(tasks_->requestsTo(kStop).front().url.rfind("http://127.0.0.1:32400/", 0), 0u);
  // The stop removed the session's record, so one more release is answered like that of an unknown
  // session.
  EXPECT_EQ(registry_->release("s"), -1);
}

TEST_F(TranscodeSessionRegistryTest, ABodyReopenedWithinTheGraceDefersTheStop) {
  registry_->acquire("s", SessionServer());
  registry_->release("s");  // stop posted for 30 s
  tasks_->advance(10 * kSecond);
  registry_->acquire("s", SessionServer());
  tasks_->advance(25 * kSecond);  // the first stop came due at 30 s and did nothing
  EXPECT_TRUE(stopTimes().empty());
  EXPECT_EQ(registry_->openBodies("s"), 1);

  registry_->release("s");  // at 35 s
  tasks_->advance(30 * kSecond);
  EXPECT_EQ(stopTimes(), (std::vector<int64_t>{65}));

  // A new body afterwards starts a new record and a new ping cycle; the
  // earlier cycle's round still pending (due at 90 s) retires instead of
  // pinging beside it.
  EXPECT_EQ(registry_->acquire("s", SessionServer()), 1);
  // The clock stands at 65 s, so the new cycle's first ping is due at 95 s. If the old round at 90
  // s pinged too, the count would grow by two instead of one.
  const size_t pings = pingTimes().size();
  tasks_->advance(30 * kSecond);
  EXPECT_EQ(pingTimes().size(), pings + 1);
  EXPECT_EQ(pingTimes().back(), 95);
}

TEST_F(TranscodeSessionRegistryTest, UnknownSessionsAreLeftAlone) {
  EXPECT_EQ(registry_->release("nobody"), -1);
  // Called directly, the way a task that comes due late would do it. Without a session neither
  // call may send a request or post a follow-up task.
  registry_->stopIfIdle("nobody", 1);
  registry_->pingSessions(0);
  EXPECT_TRUE(tasks_->requests().empty());
  EXPECT_EQ(tasks_->pendingCount(), 0u);
}

TEST_F(TranscodeSessionRegistryTest, APingRoundThatOverrunsMakesTheNextOneSkip) {
  registry_->acquire("s", SessionServer());
  // From here on a request is recorded and then blocks its caller, which is why the round at 30 s
  // needs a thread of its own.
  tasks_->holdRequests();
  // The round due at 30 s hangs on a main server that does not answer.
  std::thread slowRound([&] { tasks_->advance(30 * kSecond); });
  // The clock may move on only once the first round is inside its request; otherwise the round at
  // 60 s might not overlap it.
  ASSERT_TRUE(Eventually([&] { return tasks_->requests().size() == 1; }));

  tasks_->advance(30 * kSecond);  // the round due at 60 s
  EXPECT_EQ(tasks_->requests().size(), 1u);
  // Only the next round waits: nothing piled up.
  EXPECT_EQ(tasks_->pendingCount(), 1u);

  tasks_->releaseRequests();
  slowRound.join();
  tasks_->advance(30 * kSecond);
  // The round at 60 s leaves no ping because the first was still running. It still arranged the
  // round at 90 s, so one slow answer does not end the cycle.
  EXPECT_EQ(pingTimes(), (std::vector<int64_t>{30, 90}));
}

TEST_F(TranscodeSessionRegistryTest, TasksOfARegistryThatIsGoneDoNothing) {
  // Uses its own tasks object and registry, because the fixture's registry stays alive for the
  // whole test.
  auto tasks = std::make_shared<ManualSessionTasks>();
  {
    auto registry = TranscodeSessionRegistry::Create(tasks);
    registry->acquire("s", SessionServer());
    registry->release("s");
  }
  // A ping round and a stop both come due at 30 s. Neither may have kept the registry alive, or
  // their requests would show up here.
  tasks->advance(60 * kSecond);
  EXPECT_TRUE(tasks->requests().empty());
}

// The stream registers one body while it lives and passes every call on.
TEST_F(TranscodeSessionRegistryTest, SessionStreamHoldsOneBodyAndForwardsEveryCall) {
  auto counters = std::make_shared<StreamCounters>();
  {
    ManageTranscodeSessionInputStream first(std::make_shared<GeneratedInputStream>(100, counters),
                                            SessionServer(), "s", registry_);
    EXPECT_EQ(registry_->openBodies("s"), 1);
    {
      ManageTranscodeSessionInputStream second(std::make_shared<GeneratedInputStream>(100), SessionServer(), "s",
                                               registry_);
      EXPECT_EQ(registry_->openBodies("s"), 2);
    }
    EXPECT_EQ(registry_->openBodies("s"), 1);

    char buffer[64];
    NPT_Size got = 0;
    EXPECT_EQ(first.Read(buffer, 10, &got), NPT_SUCCESS);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(first.Skip(5), NPT_SUCCESS);
    EXPECT_EQ(first.ReadFully(buffer, 5), NPT_SUCCESS);
    NPT_Position position = 0;
    EXPECT_EQ(first.Tell(position), NPT_SUCCESS);
    // 10 bytes read, 5 skipped and 5 read in full make 20, which leaves 80 of the 100 available.
    EXPECT_EQ(position, 20u);
    NPT_LargeSize size = 0;
    EXPECT_EQ(first.GetSize(size), NPT_SUCCESS);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(first.GetAvailable(size), NPT_SUCCESS);
    EXPECT_EQ(size, 80u);
    EXPECT_EQ(first.Seek(200), NPT_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(first.Seek(90), NPT_SUCCESS);
    std::string rest;
    // Loads the 10 bytes from position 90 to the end, so the read that follows meets the end of
    // the stream.
    EXPECT_EQ(first.Load(rest), NPT_SUCCESS);
    EXPECT_EQ(rest, GeneratedInputStream::Expected(100).substr(90));
    EXPECT_EQ(first.Read(buffer, 10, &got), NPT_ERROR_EOS);
  }
  // The wrapped body is let go together with the stream. The manual clock has not moved yet, so
  // the stop is due at 30 s.
  EXPECT_EQ(counters->released, 1);
  EXPECT_EQ(registry_->openBodies("s"), 0);
  tasks_->advance(30 * kSecond);
  EXPECT_EQ(stopTimes(), (std::vector<int64_t>{30}));
  EXPECT_EQ(registry_->sessionCount(), 0u);
}

// The program's tasks: delayed tasks on "TMS GTP", requests through the HTTP
// client; a main server that is gone costs a log line at most, and that line
// never shows the token.
TEST(PoolTranscodeSessionTasksTest, RunsDelayedTasksAndSendsRequestsWithoutLeakingTheToken) {
  TestSettings::Install();
  const LogCapture log;
  FakeMainServer server;
  server.serve(kPing, HttpTestResponse::Text(200, ""));
  const std::shared_ptr<TranscodeSessionTasks> tasks = MakePoolTranscodeSessionTasks();

  std::promise<void> ran;
  tasks->PostDelayed([&ran] { ran.set_value(); }, 1000);
  // This wait is in real time, as the tasks here do not run on the manual clock; the limit only
  // bounds a failing run.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  tasks->Get(TranscodeSessionRegistry::PingUrl(SessionServer(server.baseUrl(), "s3cr3t-token"), "s"));
  // The count is checked right after Get, which relies on Get having finished its request by the
  // time it returns.
  ASSERT_EQ(server.requestsFor(kPing).size(), 1u);
  EXPECT_EQ(server.requestsFor(kPing)[0].query(), "session=s&X-Tarn-Token=s3cr3t-token");

  // Nothing listens there any more.
  const std::string deadBase = server.baseUrl();
  // The base URL was copied while the server was still running, so the next request goes to an
  // address that has just stopped answering.
  server.http().stop();
  tasks->Get(TranscodeSessionRegistry::StopUrl(SessionServer(deadBase, "s3cr3t-token"), "s"));
  const std::string text = log.text();
  EXPECT_NE(text.find("transcode/universal/stop"), std::string::npos);
  // Looks for the first part of the token alone, so a shortened token in the log would be found as
  // well.
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}

}  // namespace
