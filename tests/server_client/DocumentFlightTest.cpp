#include "server_client/DocumentFlight.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/threads/CancelSignal.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "support/Eventually.h"
#include "support/FakeMainServer.h"
#include "support/MainServerTestSettings.h"
#include "support/ServerRecord.h"
#include "support/SyslogCapture.h"
#include "support/UniqueUrlPath.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFlightClients = 16;
constexpr const char* kFlightServerIdentifier = "3333333333333333333333333333333333333333";
constexpr const char* kFlightListing =
    R"(<MediaContainer size="2"><Video type="movie" key="/v/1" title="One"/>)"
    R"(<Video type="movie" key="/v/2" title="Two"/></MediaContainer>)";

// How a fetch is made: the blocking container download the DLNA server
// makes, or a document download awaited by a coroutine.
enum class FlightFetch { kContainer, kDocument };

const char* FlightFetchName(FlightFetch fetch) { return fetch == FlightFetch::kContainer ? "Container" : "Document"; }

void PrintTo(FlightFetch fetch, std::ostream* os) { *os << FlightFetchName(fetch); }

// What one fetch of a listing ended with.
struct FlightResult {
  std::shared_ptr<PackedXmlDocument> document;  // a document download's
  std::shared_ptr<TarnContainer> container;     // a container download's
  int64_t status = 0;
  bool raised = false;
  std::chrono::steady_clock::duration took{};
};

class DocumentFlightTest : public ::testing::Test {
 protected:
  void SetUp() override { MainServerTestSettings::Install(); }
  void TearDown() override { release(); }

  std::shared_ptr<TarnClient> client(int32_t timeout) {
    return TarnClient::Create(ServerRecord(kFlightServerIdentifier, fake_.baseUrl(), ""), nullptr, timeout);
  }

  // Serves `response` at a new path, every answer held until release().
  std::string serveHeld(HttpTestResponse response) {
    response.release = released_;
    const std::string path = UniqueUrlPath("flight", "listing");
    fake_.serve(path, std::move(response));
    return path;
  }
  void release() {
    if (!releasedYet_) releaser_.set_value();
    releasedYet_ = true;
  }

  FlightResult fetch(TarnClient& client, const std::string& path, FlightFetch how) const {
    FlightResult result;
    const auto start = std::chrono::steady_clock::now();
    try {
      if (how == FlightFetch::kContainer) {
        std::tie(result.container, result.status) = client.getContainer(path);
      } else {
        std::tie(result.document, result.status) = client.downloadDocument(fake_.url(path), {}, "", {}, {})->wait();
      }
    } catch (const std::runtime_error&) {
      result.raised = true;
    }
    result.took = std::chrono::steady_clock::now() - start;
    return result;
  }

  // kFlightClients fetches of `path` at once, held until all but the first
  // wait for the first one's transfer (with `releaseOnceJoined` false, until
  // they end on their own).
  std::vector<FlightResult> fetchAtOnce(const std::shared_ptr<TarnClient>& tarn, const std::string& path,
                                        FlightFetch how, bool releaseOnceJoined = true) {
    std::vector<FlightResult> results(kFlightClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kFlightClients; ++i) {
      threads.emplace_back([&, i] { results[i] = fetch(*tarn, path, how); });
    }
    EXPECT_TRUE(Eventually([] { return InFlightDocuments().joinsForTesting() == kFlightClients - 1; }));
    if (releaseOnceJoined) release();
    for (std::thread& thread : threads) thread.join();
    return results;
  }

  SyslogCapture log_;
  std::promise<void> releaser_;
  std::shared_future<void> released_ = releaser_.get_future().share();
  bool releasedYet_ = false;
  // Declared last: it stops, closing what it still holds, before the rest.
  FakeMainServer fake_;
};

class DocumentFlightFetchTest : public DocumentFlightTest, public ::testing::WithParamInterface<FlightFetch> {};

// 16 clients missing the same listing at once: one GET, and every one of
// them reads the one document it brought.
TEST_P(DocumentFlightFetchTest, SixteenMissesAtOnceMakeOneRequest) {
  const std::string path = serveHeld(FakeMainServer::Xml(kFlightListing));
  const std::vector<FlightResult> results = fetchAtOnce(client(10), path, GetParam());

  EXPECT_EQ(fake_.requestsFor(path).size(), 1u);
  for (const FlightResult& result : results) {
    EXPECT_FALSE(result.raised);
    EXPECT_EQ(result.status, 200);
    if (GetParam() == FlightFetch::kContainer) {
      ASSERT_TRUE(result.container);
      EXPECT_EQ(result.container->items().size(), 2u);
    } else {
      ASSERT_TRUE(result.document);
      EXPECT_EQ(result.document, results.front().document);
    }
  }
  EXPECT_EQ(log_.count(LOG_DEBUG, "Caching document " + fake_.url(path)), 1u);
  EXPECT_EQ(InFlightDocuments().joinsForTesting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fetches, DocumentFlightFetchTest,
                         ::testing::Values(FlightFetch::kContainer, FlightFetch::kDocument),
                         [](const auto& info) { return FlightFetchName(info.param); });

// A transfer that fails fails alike for everyone waiting for it, with one
// request, and nothing is left waiting.
struct FlightFailure {
  const char* name;
  HttpTestResponse response;
  int32_t timeout;
  int64_t status;  // 0: any negative status
  bool raises;     // not well-formed: every fetch raises
};

void PrintTo(const FlightFailure& failure, std::ostream* os) { *os << failure.name; }

class DocumentFlightFailureTest : public DocumentFlightTest, public ::testing::WithParamInterface<FlightFailure> {};

TEST_P(DocumentFlightFailureTest, EveryWaiterGetsTheSameFailure) {
  const FlightFailure& failure = GetParam();
  const std::string path = serveHeld(failure.response);
  // A transfer that runs out of time ends while still held.
  const bool timesOut = failure.status == 408;
  const std::vector<FlightResult> results =
      fetchAtOnce(client(failure.timeout), path, FlightFetch::kContainer, !timesOut);

  EXPECT_EQ(fake_.requestsFor(path).size(), 1u);
  for (const FlightResult& result : results) {
    EXPECT_FALSE(result.container);
    EXPECT_EQ(result.raised, failure.raises);
    if (failure.raises) continue;
    if (failure.status != 0) {
      EXPECT_EQ(result.status, failure.status);
    } else {
      EXPECT_LT(result.status, 0);
    }
    EXPECT_EQ(result.status, results.front().status);
  }
  EXPECT_EQ(InFlightDocuments().joinsForTesting(), 0u);
}

HttpTestResponse DroppedFlight() {
  HttpTestResponse response;
  response.mode = HttpTestResponse::Mode::kClose;
  return response;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DocumentFlightFailureTest,
    ::testing::Values(FlightFailure{"ErrorWithoutBody", HttpTestResponse::Text(503, ""), 10, 503, false},
                      FlightFailure{"NotWellFormed", FakeMainServer::Xml("<MediaContainer size="), 10, 0, true},
                      FlightFailure{"Dropped", DroppedFlight(), 10, 0, false},
                      FlightFailure{"TimedOut", FakeMainServer::Xml(kFlightListing), 2, 408, false}),
    [](const auto& info) { return info.param.name; });

// Fetches with one time limit share a flight whichever of them claims first:
// each works out its deadline before it claims, so the owner's may be the
// later one by a moment. A fetch whose limit ends well before the flight's
// neither joins nor owns it.
TEST(DocumentFlightsTest, FetchesWithOneTimeLimitShareAFlightWhicheverClaimsFirst) {
  DocumentFlights flights;
  const DocumentFlights::Recheck nothingCached = [] { return std::shared_ptr<const CachedDocument>(); };
  const auto now = std::chrono::steady_clock::now();

  const DocumentFlights::Claim owner = flights.claim("listing", now + 10s + 5ms, nothingCached);
  ASSERT_TRUE(owner.owned);
  const DocumentFlights::Claim sameLimit = flights.claim("listing", now + 10s, nothingCached);
  EXPECT_TRUE(sameLimit.joined);
  const DocumentFlights::Claim hurried = flights.claim("listing", now + 2s, nothingCached);
  EXPECT_FALSE(hurried.joined || hurried.owned || hurried.cached);
  EXPECT_EQ(flights.joinsForTesting(), 1u);
}

// A fetch with a shorter time limit than the transfer under way does not
// wait for it: it ends by its own limit, as its own transfer would.
TEST_F(DocumentFlightTest, FetchWaitsNoLongerThanItsOwnTimeLimit) {
  const std::string path = serveHeld(FakeMainServer::Xml(kFlightListing));
  FlightResult first;
  std::thread owner([&] { first = fetch(*client(30), path, FlightFetch::kContainer); });
  EXPECT_TRUE(Eventually([&] { return fake_.requestsFor(path).size() == 1; }));

  const FlightResult hurried = fetch(*client(1), path, FlightFetch::kContainer);
  EXPECT_FALSE(hurried.container);
  EXPECT_EQ(hurried.status, 408);
  EXPECT_LT(hurried.took, 10s);

  release();
  owner.join();
  ASSERT_TRUE(first.container);
  EXPECT_EQ(first.status, 200);
}

// The cancellation of one request ends only that request: the owner's
// cancelled transfer sends its waiter to fetch for itself, and a cancelled
// waiter stops waiting at once while the transfer goes on for the others.
TEST_F(DocumentFlightTest, CancelledOwnerHandsTheFetchOn) {
  const std::string path = serveHeld(FakeMainServer::Xml(kFlightListing));
  const auto tarn = client(30);
  const auto ownerCancel = std::make_shared<CancelSignal>();
  FlightResult owned;
  FlightResult waited;
  std::thread owner([&] {
    const CancelScope scope(ownerCancel);
    owned = fetch(*tarn, path, FlightFetch::kContainer);
  });
  EXPECT_TRUE(Eventually([&] { return fake_.requestsFor(path).size() == 1; }));
  std::thread waiter([&] { waited = fetch(*tarn, path, FlightFetch::kContainer); });
  EXPECT_TRUE(Eventually([] { return InFlightDocuments().joinsForTesting() == 1; }));

  ownerCancel->Cancel();
  owner.join();
  EXPECT_FALSE(owned.container);
  EXPECT_LT(owned.status, 0);
  EXPECT_TRUE(Eventually([&] { return fake_.requestsFor(path).size() == 2; }));
  release();
  waiter.join();
  ASSERT_TRUE(waited.container);
  EXPECT_EQ(waited.status, 200);
}

TEST_F(DocumentFlightTest, CancelledWaiterStopsWaiting) {
  const std::string path = serveHeld(FakeMainServer::Xml(kFlightListing));
  const auto tarn = client(30);
  const auto waiterCancel = std::make_shared<CancelSignal>();
  FlightResult owned;
  FlightResult waited;
  std::thread owner([&] { owned = fetch(*tarn, path, FlightFetch::kContainer); });
  EXPECT_TRUE(Eventually([&] { return fake_.requestsFor(path).size() == 1; }));
  std::thread waiter([&] {
    const CancelScope scope(waiterCancel);
    waited = fetch(*tarn, path, FlightFetch::kContainer);
  });
  EXPECT_TRUE(Eventually([] { return InFlightDocuments().joinsForTesting() == 1; }));

  waiterCancel->Cancel();
  waiter.join();
  EXPECT_FALSE(waited.container);
  EXPECT_LT(waited.status, 0);
  EXPECT_LT(waited.took, 10s);
  EXPECT_EQ(log_.count(LOG_ERR, "HTTP " + std::to_string(waited.status) + " downloading url " + fake_.url(path)), 1u);

  release();
  owner.join();
  ASSERT_TRUE(owned.container);
  EXPECT_EQ(owned.status, 200);
  EXPECT_EQ(fake_.requestsFor(path).size(), 1u);
}

}  // namespace
