#include "kit/GenaEventSender.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Eventually.h"
#include "support/HttpTestServer.h"

namespace {

using namespace std::chrono_literals;
using SenderTestClock = std::chrono::steady_clock;

constexpr uint32_t kStrangerAddress = 0x7f000001;  // 127.0.0.1
constexpr uint32_t kNeighbourAddress = 0x7f000002;  // 127.0.0.2

// A ContentDirectory whose events go out through a sender of its own, with
// subscribers on loopback addresses: a stranger whose callback takes the
// NOTIFY and never answers, and a neighbour whose callback answers.
class GenaEventSenderTest : public ::testing::Test {
 protected:
  GenaEventSenderTest() : neighbour_(HttpTestServerOptions{{HttpTestListener{"127.0.0.2"}}}) {
    HttpTestResponse silence;
    silence.mode = HttpTestResponse::Mode::kNoReply;
    stranger_.route("NOTIFY", "/event", silence);
    neighbour_.route("NOTIFY", "/event", HttpTestResponse::Text(200, ""));
  }

  void StartSender(GenaEventSenderOptions options) {
    sender_ = std::make_unique<GenaEventSender>(std::vector<PLT_ServiceReference>{service_}, options);
    sender_->Start();
  }

  // A SUBSCRIBE as the device host handles it; the SID, empty when refused.
  std::string Subscribe(const std::string& callback, uint32_t subscriber) {
    GenaRequest request;
    request.callback = callback;
    request.nt = "upnp:event";
    request.remoteAddress = subscriber;
    const GenaAnswer answer = service_->Subscribe(request, SenderTestClock::now());
    if (answer.status != 200) return {};
    sender_->NotifySubscribed();
    return answer.sid;
  }
  void Unsubscribe(const std::string& sid) {
    GenaRequest request;
    request.sid = sid;
    ASSERT_EQ(service_->Unsubscribe(request), 200);
  }
  // A CALLBACK of `count` URLs to the stranger's silent listener.
  std::string StrangerCallbacks(int count, const std::string& path = "/event") const {
    std::string header;
    for (int i = 0; i < count; ++i) header += "<" + stranger_.url(path) + ">";
    return header;
  }
  std::string NeighbourCallback() const { return "<" + neighbour_.url("/event") + ">"; }

  // When the neighbour's NOTIFY with this SEQ (and SystemUpdateID `value`
  // when given) arrived, waiting for it up to `limit`; nullopt when none did.
  std::optional<SenderTestClock::time_point> NeighbourEvent(const std::string& seq,
                                                            const std::optional<std::string>& value,
                                                            std::chrono::milliseconds limit = 5s) const {
    const auto matches = [&](const HttpTestRequest& request) {
      return request.header("SEQ") == seq &&
             (!value || request.body.find("<SystemUpdateID>" + *value + "</SystemUpdateID>") != std::string::npos);
    };
    neighbour_.waitUntil(
        [&](const std::vector<HttpTestRequest>& got) { return std::any_of(got.begin(), got.end(), matches); },
        limit);
    for (const HttpTestRequest& request : neighbour_.requests()) {
      if (matches(request)) return request.arrival;
    }
    return std::nullopt;
  }

  const PLT_ServiceReference service_ = std::make_shared<PLT_Service>(ContentDirectoryTable());
  HttpTestServer stranger_;
  HttpTestServer neighbour_;
  std::unique_ptr<GenaEventSender> sender_;
};

// Changes made while a subscriber's event is out wait for its answer and
// then go in one NOTIFY with the latest values and the next SEQ.
TEST_F(GenaEventSenderTest, ChangesDuringADeliveryJoinOneNextEvent) {
  std::promise<void> answer;
  HttpTestResponse held = HttpTestResponse::Text(200, "");
  held.release = answer.get_future().share();
  neighbour_.route("NOTIFY", "/event", held);
  GenaEventSenderOptions options;
  options.initialDelay = 10ms;
  options.moderation = 10ms;
  options.tick = 10ms;
  StartSender(options);

  ASSERT_FALSE(Subscribe(NeighbourCallback(), kNeighbourAddress).empty());
  ASSERT_TRUE(neighbour_.waitForRequests(1, 2s));
  for (int value = 1; value <= 20; ++value) {
    service_->SetStateVariable("SystemUpdateID", std::to_string(value));
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(neighbour_.requestCount(), 1u);

  answer.set_value();
  EXPECT_TRUE(NeighbourEvent("1", "20"));
  std::this_thread::sleep_for(200ms);
  const std::vector<HttpTestRequest> events = neighbour_.requests();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].body.find("ContainerUpdateIDs"), std::string::npos);  // only what changed
}

// A delivery under way to a subscriber that unsubscribes is given up well
// before its own time is out.
TEST_F(GenaEventSenderTest, ADeliveryToAnEndedSubscriptionIsGivenUp) {
  StartSender({});
  const std::string sid = Subscribe(StrangerCallbacks(1), kStrangerAddress);
  ASSERT_TRUE(stranger_.waitForRequests(1, 2s));
  EXPECT_EQ(sender_->GetDeliveriesInProgress(), 1u);
  const auto unsubscribed = SenderTestClock::now();
  Unsubscribe(sid);
  EXPECT_TRUE(Eventually([&] { return stranger_.inFlight() == 0; }, 2s));
  EXPECT_LT(SenderTestClock::now() - unsubscribed, 1s);  // the delivery's own time is 5 s
  // The stranger sees the connection close before the sender's task that
  // closed it has counted its delivery done.
  EXPECT_TRUE(Eventually([&] { return sender_->GetDeliveriesInProgress() == 0u; }, 1s));
}

// Subscribing and unsubscribing in a loop against a silent callback keeps
// no more deliveries under way than the stranger's share of the table, and
// leaves none behind; the neighbour's events keep coming meanwhile.
TEST_F(GenaEventSenderTest, ChurnAgainstASilentCallbackStaysBounded) {
  GenaEventSenderOptions options;
  options.initialDelay = 0ms;
  options.moderation = 100ms;
  StartSender(options);
  ASSERT_FALSE(Subscribe(NeighbourCallback(), kNeighbourAddress).empty());
  ASSERT_TRUE(NeighbourEvent("0", std::nullopt));

  const std::string callback = StrangerCallbacks(1, "/" + std::string(30000, 'a'));
  std::size_t most = 0;
  SenderTestClock::time_point changed;
  for (int i = 0; i < 3000; ++i) {
    const std::string sid = Subscribe(callback, kStrangerAddress);
    ASSERT_FALSE(sid.empty());
    // Now and then the initial event is under way before the unsubscription.
    if (i % 100 == 0) {
      ASSERT_TRUE(stranger_.waitForRequests(static_cast<std::size_t>(i / 100 + 1), 2s));
    }
    Unsubscribe(sid);
    most = std::max(most, sender_->GetDeliveriesInProgress());
    if (i == 1500) {
      changed = SenderTestClock::now();
      service_->SetStateVariable("SystemUpdateID", "9");
    }
  }
  EXPECT_LE(most, PLT_Service::kMaxSubscriptionsPerAddress + 1);
  const auto change = NeighbourEvent("1", "9");
  ASSERT_TRUE(change);
  EXPECT_LT(*change - changed, 2s);

  EXPECT_TRUE(Eventually([&] { return sender_->GetDeliveriesInProgress() == 0; }, 1s));
  EXPECT_TRUE(Eventually([&] { return stranger_.inFlight() == 0; }, 1s));
  EXPECT_EQ(service_->GetSubscriberCount(), 1u);
}

}  // namespace
