#include "kit/GenaSubscriptions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = GenaSubscriptions::Clock;

constexpr uint32_t kSubscriber = 0xC0A80105;  // 192.168.1.5
const Clock::time_point kStart{};

GenaSubscriptions Table(std::size_t maxSubscriptions = 4) {
  auto counter = std::make_shared<int>(0);
  return GenaSubscriptions(maxSubscriptions, 1800, [counter] { return "uuid:sid-" + std::to_string(++*counter); });
}

GenaRequest NewSubscription(std::string callback = "<http://192.168.1.5:49152/event>") {
  GenaRequest request;
  request.callback = std::move(callback);
  request.nt = "upnp:event";
  request.timeout = "Second-300";
  request.remoteAddress = kSubscriber;
  return request;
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
  EXPECT_EQ(table.takeEventTargets(kStart + 400s).size(), 1u);
  GenaRequest unsubscribe;
  unsubscribe.sid = first.sid;
  EXPECT_EQ(table.unsubscribe(unsubscribe), 200);
  EXPECT_EQ(table.unsubscribe(unsubscribe), 412);
  EXPECT_EQ(table.size(), 0u);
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

TEST(GenaSubscriptionsTest, EventsAreNumberedPerSubscriberAndExpiredOnesDropped) {
  GenaSubscriptions table = Table();
  const std::string shortLived = table.subscribe(NewSubscription(), kStart).sid;
  GenaRequest longer = NewSubscription();
  longer.timeout = "Second-1000";
  const std::string longLived = table.subscribe(longer, kStart).sid;

  const auto initial = table.takeInitialEventTarget(longLived, kStart);
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->nextSeq, 0u);
  EXPECT_EQ(initial->callbacks, std::vector<std::string>{"http://192.168.1.5:49152/event"});

  const auto event = table.takeEventTargets(kStart + 10s);
  ASSERT_EQ(event.size(), 2u);
  for (const GenaSubscriber& target : event) EXPECT_EQ(target.nextSeq, target.sid == longLived ? 1u : 0u);

  const auto later = table.takeEventTargets(kStart + 301s);  // the 300-second one has expired
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].sid, longLived);
  EXPECT_EQ(later[0].nextSeq, 2u);
  EXPECT_FALSE(table.takeInitialEventTarget(shortLived, kStart + 301s));

  table.drop(longLived);
  EXPECT_TRUE(table.takeEventTargets(kStart + 302s).empty());
}

}  // namespace
