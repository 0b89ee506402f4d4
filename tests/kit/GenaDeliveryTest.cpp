/*
 * Runs one GenaDelivery at a time against loopback HTTP servers and checks which requests arrived
 * and whether the delivery counts as delivered. Each test gives the delivery its callbacks, a
 * start time and a deadline, then polls its socket in the test's own thread until it is finished.
 * Only after that are the outcome and the server's recorded requests compared with what was
 * expected.
 */
#include "kit/GenaDelivery.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClosedLoopbackPort.h"
#include "support/Eventually.h"
#include "support/HttpTestServer.h"

namespace {

using namespace std::chrono_literals;
using DeliveryClock = GenaDelivery::Clock;

const char* const kEmptyPropertySet = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"/>";

GenaNotification DeliveryNotification(std::vector<std::string> callbacks) {
  return GenaNotification{"uuid:sid-1", std::move(callbacks), 7, kEmptyPropertySet};
}

// Drives a delivery to its end as the sender's poll loop does; how long it took.
std::chrono::milliseconds DriveDelivery(GenaDelivery& delivery) {
  const auto start = DeliveryClock::now();
  while (!delivery.IsFinished()) {
    // Built anew each round, since the socket and the awaited events are asked of the delivery
    // again after every step.
    pollfd wait{delivery.GetSocket(), delivery.GetEvents(), 0};
    // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the wake
    // time. A wake time already past gives a negative count, which is raised to 0 because poll
    // takes a negative timeout as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(delivery.GetWakeTime() - DeliveryClock::now());
    ::poll(&wait, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    // Called after a timeout too, with revents 0, so that the delivery can act on its wake time.
    delivery.Advance(wait.revents, DeliveryClock::now());
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(DeliveryClock::now() - start);
}

// The bytes of a NOTIFY: the request line, then the headers in this order.
TEST(GenaDeliveryTest, TheNotifyCarriesTheEventHeadersInOrder) {
  HttpTestServer subscriber;
  subscriber.route("NOTIFY", "/event", HttpTestResponse::Text(200, ""));
  GenaDelivery delivery(DeliveryNotification({subscriber.url("/event?x=1")}), DeliveryClock::now(),
                        DeliveryClock::now() + 5s, 2000ms);
  DriveDelivery(delivery);
  EXPECT_TRUE(delivery.IsDelivered());

  // Stops the test here when nothing arrived, as the next line reads element 0.
  ASSERT_EQ(subscriber.requestCount(), 1u);
  const HttpTestRequest request = subscriber.requests()[0];
  EXPECT_EQ(request.method, "NOTIFY");
  EXPECT_EQ(request.target, "/event?x=1");
  EXPECT_EQ(request.version, 11);
  const HttpTestHeaders expected = {
      {"Host", "127.0.0.1:" + std::to_string(subscriber.port())},
      {"NT", "upnp:event"},
      {"NTS", "upnp:propchange"},
      {"SID", "uuid:sid-1"},
      {"SEQ", "7"},
      {"Content-Type", "text/xml; charset=\"utf-8\""},
      {"Content-Length", std::to_string(std::string(kEmptyPropertySet).size())},
      {"Connection", "close"},
  };
  EXPECT_EQ(request.headers, expected);
  EXPECT_EQ(request.body, kEmptyPropertySet);
}

// Callback URLs are tried in order until one answers 2xx, all of them within
// the delivery's one time: a callback that takes it all leaves none to the
// next.
TEST(GenaDeliveryTest, CallbacksAreTriedInOrderWithinOneTime) {
  HttpTestServer answering;
  answering.route("NOTIFY", "/ok", HttpTestResponse::Text(200, ""));
  answering.route("NOTIFY", "/fails", HttpTestResponse::Text(500, "no"));
  HttpTestResponse silence;
  silence.mode = HttpTestResponse::Mode::kNoReply;
  answering.route("NOTIFY", "/silent", silence);
  // Nothing listens there, so this callback never shows up among the reached paths.
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/event";

  struct Case {
    const char* name;
    std::vector<std::string> callbacks;
    bool delivered;
    std::vector<std::string> reached;  // the paths that got the NOTIFY, in order
    std::chrono::milliseconds atLeast;
  };
  const Case cases[] = {
      {"refused, then answered", {refused, answering.url("/ok")}, true, {"/ok"}, 0ms},
      {"500, then answered", {answering.url("/fails"), answering.url("/ok")}, true, {"/fails", "/ok"}, 0ms},
      {"nothing answers 2xx", {refused, answering.url("/fails")}, false, {"/fails"}, 0ms},
      {"not a request target, then answered", {answering.url("/a b"), answering.url("/ok")}, true, {"/ok"}, 0ms},
      {"silent, then good", {answering.url("/silent"), answering.url("/ok")}, false, {"/silent"}, 400ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one server whose requests add up, so only those from this index on belong to
    // the current case.
    const std::size_t before = answering.requestCount();
    GenaDelivery delivery(DeliveryNotification(c.callbacks), DeliveryClock::now(), DeliveryClock::now() + 400ms, 2000ms);
    const std::chrono::milliseconds took = DriveDelivery(delivery);
    EXPECT_EQ(delivery.IsDelivered(), c.delivered);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, 2000ms);
    std::vector<std::string> reached;
    const std::vector<HttpTestRequest> requests = answering.requests();
    for (std::size_t i = before; i < requests.size(); ++i) reached.push_back(requests[i].path());
    EXPECT_EQ(reached, c.reached);
  }
  // The silent callback's connection was closed when the time was up.
  EXPECT_TRUE(Eventually([&] { return answering.inFlight() == 0; }, 2s));
}

}  // namespace
