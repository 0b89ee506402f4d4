/*
 * Sends playback reports through TimelineQueue and TimelineClient to a loopback HTTP server and
 * checks which requests arrive, in what order and with what text. A test adds entries to a queue;
 * sending goes on in the background, so the test waits for a number of requests, makes sure that
 * no more can follow, and only then reads what the server recorded. To catch a queue in the middle
 * of a send, the server can be told to hold its answers, which has to happen before the first
 * entry is added. The outcome of a request is read from the captured debug log.
 */
#include "server_client/TimelineQueue.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging/SettingsSource.h"
#include "foundation/threads/NoDestructor.h"
#include "server_client/TimelineClient.h"
#include "server_client/TimelineEntry.h"
#include "support/Eventually.h"
#include "support/HttpTestServer.h"
#include "support/SyslogCapture.h"

namespace {

using namespace std::chrono_literals;
using Requests = std::vector<HttpTestRequest>;

constexpr const char* kTimelinePath = "/:/timeline";
constexpr auto kWait = 10s;

// DEBUG logging on, so the per-request outcome line can be checked.
class DebugSettings final : public SettingsSource {
 public:
  // The settings object is a function-local static, so repeated calls hand over the same object
  // and the pointer stays valid after the fixture that installed it is gone.
  static void Install() {
    static NoDestructor<DebugSettings> settings;
    SetSettingsSource(&*settings);
    // Comes after the switch of source, so that the preferences applied are the ones answered
    // below.
    Log::GetSingleton().ApplyLogPreferences();
  }
  // The debug switch is answered both here and as the string "1" in getString(), so it reads as on
  // through either getter.
  bool getBool(std::string_view id) const override { return id == "logDebug"; }
  int getInt(std::string_view id) const override { return id == "LogNumFiles" ? 5 : 0; }
  double getDouble(std::string_view) const override { return 0.0; }
  std::string getString(std::string_view id) const override { return id == "logDebug" ? "1" : ""; }
};

// The -1 keeps playbackTime out of the query, the empty string does the same for X-Tarn-Platform,
// and the final true adds report=1.
TimelineEntry Entry(int32_t state, int32_t time) {
  return TimelineEntry(state, time, -1, "DLNA", "Renderer", "Renderer", "", true);
}

// A TCP port on loopback that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Zeroed, so the port passed to bind() is 0 and the system picks a free one; getsockname()
    // then reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The order of the conditions matters: a failed step stops the chain, so bind() never sees a
    // bad descriptor and getsockname() never asks about an unbound socket.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot reserve a loopback port";
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() {
    // The descriptor stays open for the object's whole life. Closing it earlier would free the
    // port, and another process could then listen there and answer.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptor and close it a second time.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  int fd_;
  uint16_t port_ = 0;
};

class TimelineTest : public ::testing::Test {
 protected:
  TimelineTest() {
    DebugSettings::Install();
    // The default answer is an immediate 200 with an empty body; HoldAnswers() replaces it for the
    // same path.
    server_.route("GET", kTimelinePath, HttpTestResponse::Text(200, ""));
  }

  // The duration limit of 0 leaves reported times uncapped. The identifier comes back in the
  // X-Tarn-Client-Identifier header, which is how a test tells two clients of one queue apart.
  std::shared_ptr<TimelineClient> Client(const std::string& identifier, int32_t timeout = 7000) {
    return std::make_shared<TimelineClient>(identifier, server_.url(kTimelinePath), "token", "?key=1", 0, timeout);
  }

  // Holds every timeline request from now on until Release().
  void HoldAnswers() {
    // The shared future stays ready once it is set, so a single Release() frees the held request
    // and also lets later ones through without a wait. Works once per test, because a promise
    // hands out its future only once.
    server_.route("GET", kTimelinePath, HttpTestResponse{.release = release_.get_future().share()});
  }
  void Release() { release_.set_value(); }

  // Returns a snapshot by value, so requests that arrive later do not change a list already taken.
  Requests Reports() const { return server_.requests(); }
  bool WaitForReports(size_t count) const { return server_.waitForRequests(count, kWait); }
  // True when exactly `count` requests arrived and no further one can follow:
  // the sends still unfinished settle at `sendsHeld` (those waiting for a
  // held answer), so nothing else is on its way.
  bool StaysAt(size_t count, uint64_t sendsHeld = 0) const {
    // The sends must settle before the count is read; the other way round, a request could arrive
    // between the two checks and go unnoticed. The counter is static, so it covers the queues of
    // the whole process, not just the one under test.
    return Eventually([&] { return TimelineQueue::UnfinishedSendsForTesting() == sendsHeld; }) &&
           server_.requestCount() == count;
  }

  static std::string Param(const HttpTestRequest& request, const std::string& name) {
    // The placeholder makes a missing parameter show up as a plain mismatch in the test output
    // instead of an access to an empty optional.
    return request.queryValue(name).value_or("(absent)");
  }

  // Declared before the server, so the capture is built first and is still there while the server
  // shuts down.
  SyslogCapture log_;
  HttpTestServer server_;
  std::promise<void> release_;
};

// ---------------------------------------------------------------------------
// The request of one report

struct UrlCase {
  const char* name;
  std::string query;
  std::string token;
  // 0 means no cap: the first case below keeps time=5000 with it.
  int32_t durationLimit;
  TimelineEntry entry;
  std::string expected;  // what follows the client's url
};

TEST(TimelineClientTest, RequestUrl) {
  const TimelineEntry full(1, 5000, 4000, "DLNA", "Living Room TV", "TV & More", "Linux", true);
  // The cases fix these rules: times of -1 and empty strings are left out, while a time of 0 is
  // written. The client's query is kept as it stands and joined with "&" if it has a "?",
  // otherwise with "?". The limit caps time only, and states other than playing, paused and
  // buffering are reported as stopped.
  const UrlCase cases[] = {
      {"every field, after an identity query", "?key=%2Flibrary%2Fmetadata%2F7", "tok", 0, full,
       "?key=%2Flibrary%2Fmetadata%2F7&playbackTime=4000&report=1&state=playing&time=5000"
       "&X-Tarn-Device=Living%20Room%20TV&X-Tarn-Device-Name=TV%20%26%20More&X-Tarn-Platform=Linux"
       "&X-Tarn-Product=DLNA&X-Tarn-Token=tok"},
      {"bare entry without query starts with ?", "", "", 0, TimelineEntry(2, -1, -1, "", "", "", "", false),
       "?state=paused"},
      {"query without ? still starts with ?", "key=7", "", 0, TimelineEntry(3, 0, 0, "", "", "", "", false),
       "key=7?playbackTime=0&state=buffering&time=0"},
      {"time capped by duration limit", "?a=b", "", 3000, TimelineEntry(1, 5000, -1, "", "", "", "", false),
       "?a=b&state=playing&time=3000"},
      {"limit above time leaves it", "?a=b", "", 6000, TimelineEntry(1, 5000, -1, "", "", "", "", false),
       "?a=b&state=playing&time=5000"},
      {"limit equal to time", "?a=b", "", 5000, TimelineEntry(1, 5000, -1, "", "", "", "", false),
       "?a=b&state=playing&time=5000"},
      {"stopped", "?a=b", "", 0, TimelineEntry(4, 9, -1, "", "", "", "", false), "?a=b&state=stopped&time=9"},
      {"unknown state is stopped", "?a=b", "", 0, TimelineEntry(7, -1, -1, "", "", "", "", false),
       "?a=b&state=stopped"},
      {"empty state is stopped", "?a=b", "", 0, TimelineEntry(0, -1, -1, "", "", "", "", false),
       "?a=b&state=stopped"},
  };
  for (const UrlCase& c : cases) {
    const TimelineClient client("id", "http://127.0.0.1:32400/:/timeline", c.token, c.query, c.durationLimit, 7000);
    EXPECT_EQ(client.requestUrl(c.entry), "http://127.0.0.1:32400/:/timeline" + c.expected) << c.name;
  }
}

TEST(TimelineClientTest, TimeoutSecondsNeverMeansNoLimit) {
  // Milliseconds are cut to whole seconds, not rounded, so 1999 gives 1. Anything that would come
  // out below 1, such as 999, 0 or -5, is raised to 1, since zero seconds would mean a request
  // without a limit.
  const std::map<int32_t, int32_t> cases = {{7000, 7}, {1999, 1}, {1000, 1}, {999, 1}, {1, 1}, {0, 1}, {-5, 1}};
  for (const auto& [milliseconds, seconds] : cases) {
    const TimelineClient client("id", "http://127.0.0.1/", "", "", 0, milliseconds);
    EXPECT_EQ(client.timeoutSeconds(), seconds) << milliseconds << " ms";
  }
}

TEST_F(TimelineTest, ReportIsOneGetWithIdentifierHeader) {
  const auto queue = std::make_shared<TimelineQueue>(std::vector{Client("client-1")});
  queue->add(Entry(TimelineEntry::kPlaying, 1234));

  ASSERT_TRUE(WaitForReports(1));
  const HttpTestRequest request = Reports().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path(), kTimelinePath);
  EXPECT_EQ(request.query(),
            "key=1&report=1&state=playing&time=1234&X-Tarn-Device=Renderer&X-Tarn-Device-Name=Renderer"
            "&X-Tarn-Product=DLNA&X-Tarn-Token=token");
  EXPECT_EQ(request.header("X-Tarn-Client-Identifier"), "client-1");
  EXPECT_TRUE(StaysAt(1));
  // Read after StaysAt(), when the send has finished and its outcome line has been written.
  EXPECT_EQ(log_.count(LOG_DEBUG, "TimelineClient: request returned 200"), 1u);
}

// ---------------------------------------------------------------------------
// One send per queue, the newest entry waiting

TEST_F(TimelineTest, OneReportInFlightAndOnlyTheNewestWaits) {
  // Has to precede the first add(); otherwise that request could be answered at once and the later
  // entries would not have to wait.
  HoldAnswers();
  const auto queue = std::make_shared<TimelineQueue>(std::vector{Client("c")});
  queue->add(Entry(TimelineEntry::kPlaying, 1000));
  // Makes sure the first entry is on the wire before the others come, so that they can only
  // replace one another and not it.
  ASSERT_TRUE(WaitForReports(1));
  queue->add(Entry(TimelineEntry::kPlaying, 2000));
  queue->add(Entry(TimelineEntry::kPaused, 3000));
  queue->add(Entry(TimelineEntry::kPlaying, 4000));
  // One send is held and one request has arrived. Of the three waiting entries, 3000 has replaced
  // 2000 and 4000 has replaced 3000, so the second request carries 4000.
  EXPECT_TRUE(StaysAt(1, 1));

  Release();
  ASSERT_TRUE(WaitForReports(2));
  EXPECT_TRUE(StaysAt(2));
  const Requests requests = Reports();
  EXPECT_EQ(Param(requests[0], "time"), "1000");
  EXPECT_EQ(Param(requests[1], "time"), "4000");
  // A value of 1 shows that the request had the server to itself, so the two sends did not
  // overlap.
  for (const HttpTestRequest& request : requests) EXPECT_EQ(request.inFlight, 1);

  // Idle again: the next entry starts a new send.
  queue->add(Entry(TimelineEntry::kStopped, 5000));
  ASSERT_TRUE(WaitForReports(3));
  EXPECT_EQ(Param(Reports()[2], "state"), "stopped");
}

TEST_F(TimelineTest, EmptyEntryNeverStartsASecondSend) {
  HoldAnswers();
  const auto queue = std::make_shared<TimelineQueue>(std::vector{Client("c")});
  // An empty entry on an idle queue sends nothing and leaves it idle.
  queue->add(TimelineEntry());
  queue->add(Entry(TimelineEntry::kPlaying, 1000));
  ASSERT_TRUE(WaitForReports(1));
  queue->add(Entry(TimelineEntry::kBuffering, 2000));
  // The entry for 2000 has to wait for the held answer. A second request here would mean that the
  // empty entry had upset the queue's record of being busy.
  EXPECT_TRUE(StaysAt(1, 1));

  Release();
  ASSERT_TRUE(WaitForReports(2));
  EXPECT_TRUE(StaysAt(2));
  const Requests requests = Reports();
  EXPECT_EQ(Param(requests[0], "state"), "playing");
  EXPECT_EQ(Param(requests[1], "state"), "buffering");
  for (const HttpTestRequest& request : requests) EXPECT_EQ(request.inFlight, 1);
}

TEST_F(TimelineTest, EmptyEntryDuringSendDropsThePendingOne) {
  HoldAnswers();
  const auto queue = std::make_shared<TimelineQueue>(std::vector{Client("c")});
  queue->add(Entry(TimelineEntry::kPlaying, 1000));
  ASSERT_TRUE(WaitForReports(1));
  queue->add(Entry(TimelineEntry::kPaused, 2000));
  // Takes the place of the paused entry as the newest one, and being empty it is not sent, so
  // nothing follows the held request.
  queue->add(TimelineEntry());

  Release();
  // No send is left unfinished at this point, so the stopped entry below meets an idle queue and
  // becomes the second request.
  EXPECT_TRUE(StaysAt(1));
  queue->add(Entry(TimelineEntry::kStopped, 3000));
  ASSERT_TRUE(WaitForReports(2));
  EXPECT_EQ(Param(Reports()[1], "state"), "stopped");
}

TEST_F(TimelineTest, QueuesOfDifferentStreamsSendSideBySide) {
  HoldAnswers();
  const auto first = std::make_shared<TimelineQueue>(std::vector{Client("first")});
  const auto second = std::make_shared<TimelineQueue>(std::vector{Client("second")});
  first->add(Entry(TimelineEntry::kPlaying, 1000));
  second->add(Entry(TimelineEntry::kPlaying, 1000));
  // The answers are still held, so both requests can only be there if the queues do not wait for
  // each other. With one send shared between them, the second would not show up before Release().
  EXPECT_TRUE(server_.waitUntil([](const Requests& requests) { return requests.size() == 2; }, kWait));
  Release();
}

TEST_F(TimelineTest, EveryClientGetsTheEntryInListOrderBeforeTheNext) {
  HoldAnswers();
  const auto queue = std::make_shared<TimelineQueue>(std::vector{Client("first"), Client("second")});
  queue->add(Entry(TimelineEntry::kPlaying, 1000));
  ASSERT_TRUE(WaitForReports(1));
  // Added while the first client's request is still open, so the queue has a newer entry at hand
  // before the second client has received the old one. It must still finish the list with 1000
  // first.
  queue->add(Entry(TimelineEntry::kStopped, 2000));
  Release();

  // Two entries for two clients make four requests.
  ASSERT_TRUE(WaitForReports(4));
  EXPECT_TRUE(StaysAt(4));
  const Requests requests = Reports();
  const std::pair<std::string, std::string> expected[] = {
      {"first", "1000"}, {"second", "1000"}, {"first", "2000"}, {"second", "2000"}};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("X-Tarn-Client-Identifier"), expected[i].first) << i;
    EXPECT_EQ(Param(requests[i], "time"), expected[i].second) << i;
    EXPECT_EQ(requests[i].inFlight, 1) << i;
  }
}

// ---------------------------------------------------------------------------
// Lifetime and ownership

TEST_F(TimelineTest, DroppedQueueStillSendsItsLastEntry) {
  HoldAnswers();
  auto queue = std::make_shared<TimelineQueue>(std::vector{Client("c")});
  queue->add(Entry(TimelineEntry::kPlaying, 1000));
  ASSERT_TRUE(WaitForReports(1));
  queue->add(Entry(TimelineEntry::kStopped, 2000));
  // Drops the test's only reference in the middle of a send. The running send has to keep the
  // queue alive by itself, long enough to deliver the waiting entry as well.
  queue.reset();

  Release();
  ASSERT_TRUE(WaitForReports(2));
  EXPECT_EQ(Param(Reports()[1], "state"), "stopped");
  EXPECT_EQ(Param(Reports()[1], "time"), "2000");
}

TEST_F(TimelineTest, QueueWithoutSharedOwnerSendsNothingAndStaysIdle) {
  auto unowned = std::make_unique<TimelineQueue>(std::vector{Client("c")});
  // Sending needs a shared_ptr to the queue itself, which a queue held by a unique_ptr cannot
  // provide. The check after it also shows that the failed call leaves no send counted as
  // unfinished.
  EXPECT_THROW(unowned->add(Entry(TimelineEntry::kPlaying, 1000)), std::bad_weak_ptr);
  EXPECT_TRUE(StaysAt(0));

  // Once owned, the very next entry is sent: the failed add left it idle.
  const std::shared_ptr<TimelineQueue> owned(std::move(unowned));
  owned->add(Entry(TimelineEntry::kPlaying, 2000));
  ASSERT_TRUE(WaitForReports(1));
  EXPECT_EQ(Param(Reports()[0], "time"), "2000");
}

TEST_F(TimelineTest, QueueWithoutClientsStaysUsable) {
  // The element type is spelled out because an empty list gives the compiler nothing to deduce it
  // from.
  const auto empty = std::make_shared<TimelineQueue>(std::vector<std::shared_ptr<TimelineClient>>{});
  for (int i = 0; i < 3; ++i) empty->add(Entry(TimelineEntry::kPlaying, i));
  EXPECT_TRUE(StaysAt(0));
}

// ---------------------------------------------------------------------------
// Failures

struct FailureCase {
  const char* name;
  HttpTestResponse response;  // what the failing client's server answers
  bool refused;               // the failing client's port refuses instead
  const char* line;
};

TEST_F(TimelineTest, FailuresAreLoggedAndTheQueueGoesOn) {
  // An HTTP status is logged as it is, while a request that got no answer is logged with a
  // negative number. The refused case leaves its response empty, as its url points at the refusing
  // port and not at the server.
  const FailureCase cases[] = {
      {"not found", HttpTestResponse::Text(404, "no"), false, "TimelineClient: request returned 404"},
      {"closed without answer", HttpTestResponse{.mode = HttpTestResponse::Mode::kClose}, false,
       "TimelineClient: request returned -52"},
      {"connection refused", {}, true, "TimelineClient: request returned -7"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The count at the end of the loop is per case, so lines from the case before must go.
    log_.clear();
    HttpTestServer failingServer;
    failingServer.route("GET", kTimelinePath, c.response);
    const RefusingPort refusing;
    const std::string failingUrl = c.refused ? refusing.url(kTimelinePath) : failingServer.url(kTimelinePath);
    const auto failing = std::make_shared<TimelineClient>("failing", failingUrl, "", "", 0, 7000);
    // The failing client comes first, so the good one is reached only if the queue carries on
    // after the failure.
    const auto queue = std::make_shared<TimelineQueue>(std::vector{failing, Client("good")});

    // The good server lives through the whole loop and gains two requests per case, so the
    // expected counts start from 0, 2 and 4.
    const size_t before = server_.requestCount();
    queue->add(Entry(TimelineEntry::kPlaying, 1000));
    ASSERT_TRUE(WaitForReports(before + 1));
    // A failure never leaves the queue busy: the next entry is sent too.
    queue->add(Entry(TimelineEntry::kStopped, 2000));
    ASSERT_TRUE(WaitForReports(before + 2));
    EXPECT_TRUE(StaysAt(before + 2));

    EXPECT_EQ(Param(Reports().back(), "state"), "stopped");
    // One line for each of the two entries, so the failing client was tried again and not dropped
    // after its first failure.
    EXPECT_EQ(log_.count(LOG_DEBUG, c.line), 2u);
  }
}

TEST_F(TimelineTest, SubSecondTimeoutStillEndsTheRequest) {
  HttpTestServerOptions options;
  // Well above kWait, so the good client can be reached in time only if the hanging client gives
  // up by itself.
  options.stallLimit = 30s;
  HttpTestServer silent(options);
  silent.route("GET", kTimelinePath, HttpTestResponse{.mode = HttpTestResponse::Mode::kNoReply});
  const auto hanging = std::make_shared<TimelineClient>("hanging", silent.url(kTimelinePath), "", "", 0, 300);
  const auto queue = std::make_shared<TimelineQueue>(std::vector{hanging, Client("good")});

  const auto start = std::chrono::steady_clock::now();
  queue->add(Entry(TimelineEntry::kPlaying, 1000));
  // The next client is reached only after the silent server's request ends.
  ASSERT_TRUE(WaitForReports(1));
  // The 300 ms are raised to one full second, as in the timeout test above; 900 ms leaves some
  // slack for timer differences. A request that ended after 300 ms would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  // Running out of time is logged as 408, unlike the failures above that got no answer and have
  // negative numbers.
  EXPECT_EQ(log_.count(LOG_DEBUG, "TimelineClient: request returned 408"), 1u);
}

}  // namespace
