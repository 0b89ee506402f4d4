#include "kit/GenaSubscriptions.h"

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = GenaSubscriptions::Clock;

constexpr uint32_t kSubscriber = 0xC0A80105;  // 192.168.1.5
const Clock::time_point kStart{};

GenaSubscriptions Table(std::size_t maxSubscriptions = 4, std::size_t maxPerAddress = 4) {
  auto counter = std::make_shared<int>(0);
  return GenaSubscriptions(GenaLimits{maxSubscriptions, maxPerAddress, 4, 1800, 3},
                           [counter] { return "uuid:sid-" + std::to_string(++*counter); });
}

GenaRequest NewSubscription(std::string callback = "<http://192.168.1.5:49152/event>",
                            uint32_t subscriber = kSubscriber) {
  GenaRequest request;
  request.callback = std::move(callback);
  request.nt = "upnp:event";
  request.timeout = "Second-300";
  request.remoteAddress = subscriber;
  return request;
}

GenaRequest Unsubscription(const std::string& sid) {
  GenaRequest request;
  request.sid = sid;
  return request;
}

// Every waiting event of subscriptions made by `now`, without a limit.
std::vector<GenaEventTarget> TakeAll(GenaSubscriptions& table, Clock::time_point now) {
  return table.takeReady(now, now, 1000);
}

std::set<std::string, std::less<>> Names(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

TEST(GenaCallbackTest, OnlyHttpOnTheSubscribersOwnAddress) {
  struct Case {
    std::string header;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"<http://192.168.1.5:49152/event>", {"http://192.168.1.5:49152/event"}},
      {"<http://192.168.1.5/a> <HTTP://192.168.1.5:80/b>", {"http://192.168.1.5/a", "HTTP://192.168.1.5:80/b"}},
      {"<http://192.168.1.5>", {"http://192.168.1.5"}},
      {"<http://192.168.1.6:49152/event>", {}},                       // another host
      {"<http://192.168.1.5/a><http://10.0.0.1/b>", {}},              // one foreign URL spoils all
      {"<https://192.168.1.5/event>", {}},
      {"<file:///etc/passwd>", {}},
      {"<http://user@192.168.1.5/event>", {}},
      {"<http://192.168.1.5.evil.test/event>", {}},
      {"<http://192.168.1.5:0/event>", {}},
      {"<http://192.168.1.5:99999/event>", {}},
      {"<http://192.168.1.5:/event>", {}},
      {"http://192.168.1.5/event", {}},                               // no brackets
      {"<http://192.168.1.5/event", {}},
      {"<http://192.168.1.5/a> junk", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseGenaCallbacks(c.header, kSubscriber), c.urls) << c.header;
}

TEST(GenaSubscriptionsTest, SubscribeRenewAndUnsubscribe) {
  GenaSubscriptions table = Table();
  const GenaAnswer first = table.subscribe(NewSubscription(), kStart);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.sid, "uuid:sid-1");
  EXPECT_EQ(first.timeoutSeconds, 300);

  GenaRequest renewal;
  renewal.sid = first.sid;
  renewal.timeout = "Second-infinite";
  const GenaAnswer renewed = table.subscribe(renewal, kStart + 200s);
  EXPECT_EQ(renewed.status, 200);
  EXPECT_EQ(renewed.sid, first.sid);
  EXPECT_EQ(renewed.timeoutSeconds, 1800);  // the most it grants

  // Still subscribed past the first grant, thanks to the renewal.
  EXPECT_EQ(TakeAll(table, kStart + 400s).size(), 1u);
  EXPECT_TRUE(table.contains(first.sid));
  EXPECT_EQ(table.unsubscribe(Unsubscription(first.sid)), 200);
  EXPECT_EQ(table.unsubscribe(Unsubscription(first.sid)), 412);
  EXPECT_EQ(table.size(), 0u);
}

// A callback list keeps its first URLs; every URL must still be the
// subscriber's own.
TEST(GenaSubscriptionsTest, ALongCallbackListKeepsItsFirstUrls) {
  GenaSubscriptions table = Table();
  std::string header;
  std::vector<std::string> urls;
  for (int port = 1; port <= 1000; ++port) {
    urls.push_back("http://192.168.1.5:" + std::to_string(port) + "/event");
    header += "<" + urls.back() + ">";
  }
  ASSERT_EQ(table.subscribe(NewSubscription(header), kStart).status, 200);
  const std::vector<GenaEventTarget> initial = TakeAll(table, kStart);
  ASSERT_EQ(initial.size(), 1u);
  EXPECT_EQ(initial[0].callbacks, std::vector<std::string>(urls.begin(), urls.begin() + 4));

  EXPECT_EQ(table.subscribe(NewSubscription(header + "<http://10.0.0.1/event>"), kStart).status, 412);
}

// One address gets a share of the table, so that it cannot lock the other
// control points out; renewals and the other addresses are not affected.
TEST(GenaSubscriptionsTest, OneAddressHasAShareOfTheTable) {
  constexpr uint32_t kOther = 0xC0A80106;  // 192.168.1.6
  GenaSubscriptions table = Table(4, 2);
  const std::string first = table.subscribe(NewSubscription(), kStart).sid;
  const std::string second = table.subscribe(NewSubscription(), kStart).sid;
  EXPECT_EQ(table.subscribe(NewSubscription(), kStart).status, 503);
  EXPECT_EQ(table.subscribe(NewSubscription("<http://192.168.1.6/e>", kOther), kStart).status, 200);

  GenaRequest renewal = Unsubscription(first);
  EXPECT_EQ(table.subscribe(renewal, kStart + 100s).status, 200);
  EXPECT_EQ(table.unsubscribe(Unsubscription(second)), 200);
  EXPECT_EQ(table.subscribe(NewSubscription(), kStart + 100s).status, 200);
  EXPECT_EQ(table.subscribe(NewSubscription(), kStart + 100s).status, 503);
  // The one made at 100 s holds its place until it expires.
  EXPECT_EQ(table.subscribe(NewSubscription(), kStart + 301s).status, 503);
  EXPECT_EQ(table.subscribe(NewSubscription(), kStart + 401s).status, 200);
}

TEST(GenaSubscriptionsTest, RequestErrorsGetTheirStatus) {
  GenaSubscriptions table = Table(1);
  const std::string sid = table.subscribe(NewSubscription(), kStart).sid;

  auto without = [](auto change) {
    GenaRequest request = NewSubscription();
    change(request);
    return request;
  };
  struct Case {
    const char* name;
    GenaRequest request;
    int status;
  };
  const Case cases[] = {
      {"no NT", without([](GenaRequest& r) { r.nt.reset(); }), 412},
      {"wrong NT", without([](GenaRequest& r) { r.nt = "upnp:other"; }), 412},
      {"no CALLBACK", without([](GenaRequest& r) { r.callback.reset(); }), 412},
      {"foreign CALLBACK", without([](GenaRequest& r) { r.callback = "<http://10.1.1.1/e>"; }), 412},
      {"SID with NT", without([&](GenaRequest& r) { r.sid = sid; }), 400},
      {"unknown SID", [] {
         GenaRequest r;
         r.sid = "uuid:unknown";
         return r;
       }(), 412},
      {"table full", NewSubscription(), 503},
  };
  for (const Case& c : cases) EXPECT_EQ(table.subscribe(c.request, kStart).status, c.status) << c.name;

  GenaRequest mixed;
  mixed.sid = sid;
  mixed.nt = "upnp:event";
  EXPECT_EQ(table.unsubscribe(mixed), 400);
  EXPECT_EQ(table.unsubscribe(GenaRequest{}), 412);
}

TEST(GenaSubscriptionsTest, TimeoutsAreGrantedWithinBounds) {
  struct Case {
    std::optional<std::string> timeout;
    int granted;
  };
  const Case cases[] = {
      {std::nullopt, 1800}, {"Second-60", 60}, {"second-60", 60},  {"Second-99999", 1800},
      {"Second-0", 1800},   {"Second-x", 1800}, {"Minute-5", 1800}, {"Second-", 1800},
  };
  for (const Case& c : cases) {
    GenaSubscriptions table = Table();
    GenaRequest request = NewSubscription();
    request.timeout = c.timeout;
    EXPECT_EQ(table.subscribe(request, kStart).timeoutSeconds, c.granted) << c.timeout.value_or("(none)");
  }
}

// Each subscriber has one event waiting at most: changes join it while it
// waits or while the subscriber's last event is being delivered, and its SEQ
// is given when it is taken.
TEST(GenaSubscriptionsTest, OneEventWaitsPerSubscriberAndIsNumberedWhenTaken) {
  GenaSubscriptions table = Table();
  const std::string shortLived = table.subscribe(NewSubscription(), kStart).sid;
  GenaRequest longer = NewSubscription();
  longer.timeout = "Second-1000";
  const std::string longLived = table.subscribe(longer, kStart).sid;

  // Initial events wait for their subscription to be old enough.
  EXPECT_TRUE(table.takeReady(kStart, kStart - 1ms, 10).empty());
  table.addChanges(Names({"A"}));  // an initial event carries every value anyway
  std::vector<GenaEventTarget> initial = TakeAll(table, kStart + 1s);
  ASSERT_EQ(initial.size(), 2u);
  for (const GenaEventTarget& target : initial) {
    EXPECT_TRUE(target.initial);
    EXPECT_TRUE(target.changed.empty());
    EXPECT_EQ(target.seq, 0u);
  }

  // While the initial events are out, three changes join one next event.
  table.addChanges(Names({"A"}));
  table.addChanges(Names({"B"}));
  table.addChanges(Names({"A", "C"}));
  EXPECT_TRUE(TakeAll(table, kStart + 2s).empty());
  table.finishDelivery(longLived, GenaDeliveryOutcome::Delivered);
  std::vector<GenaEventTarget> next = TakeAll(table, kStart + 3s);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].sid, longLived);
  EXPECT_FALSE(next[0].initial);
  EXPECT_EQ(next[0].changed, Names({"A", "B", "C"}));
  EXPECT_EQ(next[0].seq, 1u);
  table.finishDelivery(longLived, GenaDeliveryOutcome::Failed);  // a lost event still used its number
  table.addChanges(Names({"B"}));
  next = TakeAll(table, kStart + 4s);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].seq, 2u);
  table.finishDelivery(longLived, GenaDeliveryOutcome::Delivered);

  // The 300-second one expires with its waiting event.
  table.finishDelivery(shortLived, GenaDeliveryOutcome::Delivered);
  table.addChanges(Names({"C"}));
  next = TakeAll(table, kStart + 301s);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].sid, longLived);
  EXPECT_EQ(next[0].seq, 3u);
  EXPECT_FALSE(table.contains(shortLived));
}

// A waiting event, the first one included, goes with its subscription.
TEST(GenaSubscriptionsTest, AnUnsubscribedSubscribersWaitingEventIsDropped) {
  GenaSubscriptions table = Table();
  const std::string sid = table.subscribe(NewSubscription(), kStart).sid;
  EXPECT_EQ(table.unsubscribe(Unsubscription(sid)), 200);
  EXPECT_TRUE(TakeAll(table, kStart + 1s).empty());

  const std::string other = table.subscribe(NewSubscription(), kStart).sid;
  ASSERT_EQ(TakeAll(table, kStart + 1s).size(), 1u);
  table.addChanges(Names({"A"}));
  EXPECT_EQ(table.unsubscribe(Unsubscription(other)), 200);
  table.finishDelivery(other, GenaDeliveryOutcome::Delivered);  // the delivery that was out ends late
  EXPECT_TRUE(TakeAll(table, kStart + 2s).empty());
  EXPECT_EQ(table.size(), 0u);
}

// Only failures in a row end a subscription; a delivery given up by a
// stopping sender counts neither way.
TEST(GenaSubscriptionsTest, RepeatedFailuresEndASubscription) {
  GenaSubscriptions table = Table();
  const std::string sid = table.subscribe(NewSubscription(), kStart).sid;
  const GenaDeliveryOutcome outcomes[] = {
      GenaDeliveryOutcome::Failed,    GenaDeliveryOutcome::Failed, GenaDeliveryOutcome::Delivered,
      GenaDeliveryOutcome::Failed,    GenaDeliveryOutcome::Failed, GenaDeliveryOutcome::Abandoned,
      GenaDeliveryOutcome::Abandoned, GenaDeliveryOutcome::Failed,
  };
  auto now = kStart;
  for (const GenaDeliveryOutcome outcome : outcomes) {
    ASSERT_TRUE(table.contains(sid));
    now += 1s;
    table.addChanges(Names({"A"}));
    ASSERT_EQ(TakeAll(table, now).size(), 1u);
    table.finishDelivery(sid, outcome);
  }
  EXPECT_FALSE(table.contains(sid));
}

// With fewer deliveries free than events waiting, taking goes round the
// table instead of serving the same subscribers first every time.
TEST(GenaSubscriptionsTest, ALimitedTakeGoesRoundTheTable) {
  GenaSubscriptions table = Table();
  for (int i = 0; i < 3; ++i) table.subscribe(NewSubscription(), kStart);
  std::set<std::string> served;
  auto now = kStart;
  for (int round = 0; round < 3; ++round) {
    now += 1s;
    const std::vector<GenaEventTarget> taken = table.takeReady(now, now, 1);
    ASSERT_EQ(taken.size(), 1u);
    served.insert(taken[0].sid);
    table.finishDelivery(taken[0].sid, GenaDeliveryOutcome::Delivered);
    table.addChanges(Names({"A"}));
  }
  EXPECT_EQ(served.size(), 3u);
}

}  // namespace
