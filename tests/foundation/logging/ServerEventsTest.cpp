/*
 * Exercises the event manager's subscribe, fire and context calls with sinks that either append to
 * a shared journal or count their calls. Events are looked up by key, and a context holds the time
 * of the last firing and the set of joined sinks. The first tests run on one thread and check
 * stamping, order and duplicates. The later ones bring in a second thread, to show that a delivery
 * runs without the manager's lock and works from the set as it stood when the firing began.
 */
#include "foundation/logging/ServerEvents.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Records every delivery into a shared journal.
class RecordingSink : public IServerEventSink {
 public:
  // The journal is kept by reference, so it must be declared before the sink and outlive it.
  explicit RecordingSink(std::vector<std::string>& journal, std::string name = "sink")
      : journal_(journal), name_(std::move(name)) {}

  void onPreferencesModified(const std::string& id) override { journal_.push_back(name_ + ":pref:" + id); }
  void onLogSent() override { journal_.push_back(name_ + ":log"); }
  void onAccountUpdated() override { journal_.push_back(name_ + ":account"); }

 private:
  // Several sinks append to this one vector, which makes their relative order visible. It has no
  // lock, so deliveries to sinks that share it must not overlap.
  std::vector<std::string>& journal_;
  std::string name_;
};

TEST(ServerEventsTest, FiringAnEventNobodyJoinedCreatesItsContextAndStampsIt) {
  ServerEventManager manager;
  // Looking up an unknown key gives a usable context whose time is 0, not a null pointer.
  EXPECT_EQ(manager.GetEventContext("tarn.event.unknown")->time, 0);

  // std::time counts whole seconds, so the firing may well fall in the same second as either
  // reading. Both bounds below are therefore inclusive.
  const std::time_t before = std::time(nullptr);
  manager.fire(kLogSentEvent, &IServerEventSink::onLogSent);
  const std::shared_ptr<EventContext> context = manager.GetEventContext(kLogSentEvent);
  EXPECT_GE(context->time, before);
  EXPECT_LE(context->time, std::time(nullptr));
  EXPECT_TRUE(context->sinks.empty());
  // The stamp belongs to one key: firing the log event leaves this context at 0.
  EXPECT_EQ(manager.GetEventContext("tarn.event.unknown")->time, 0);
}

TEST(ServerEventsTest, EachSinkGetsOneDeliveryPerFiringInAddressOrder) {
  std::vector<std::string> journal;
  // Elements of an array have rising addresses, so "first" is certain to come before "second". Two
  // separate locals would give no such guarantee.
  RecordingSink sinks[2] = {RecordingSink(journal, "first"), RecordingSink(journal, "second")};
  ServerEventManager manager;
  // Joined in reverse and with sinks[1] twice, so the expected journal can come neither from
  // joining order nor from counting subscriptions.
  manager.subscribe(kPreferencesModifiedEvent, sinks[1]);
  manager.subscribe(kPreferencesModifiedEvent, sinks[0]);
  manager.subscribe(kPreferencesModifiedEvent, sinks[1]);
  manager.subscribe(kLogSentEvent, sinks[1]);

  manager.fire(kPreferencesModifiedEvent, &IServerEventSink::onPreferencesModified, std::string("logDebug"));
  manager.fireAccountUpdated();  // nobody joined it
  EXPECT_EQ(journal, (std::vector<std::string>{"first:pref:logDebug", "second:pref:logDebug"}));
}

TEST(ServerEventsTest, AccountUpdatedReachesItsSubscribers) {
  std::vector<std::string> journal;
  RecordingSink sink(journal);
  ServerEventManager manager;
  manager.subscribe(kAccountUpdatedEvent, sink);
  manager.fireAccountUpdated();
  EXPECT_EQ(journal, std::vector<std::string>{"sink:account"});
  EXPECT_GT(manager.GetEventContext(kAccountUpdatedEvent)->time, 0);
}

// While handling an event, uses the manager from another thread: that only
// finishes when the delivery runs outside the manager's lock.
class ReentrantSink : public IServerEventSink {
 public:
  ReentrantSink(ServerEventManager& manager, IServerEventSink& late) : manager_(manager), late_(late) {}
  // Destroying a joinable std::thread ends the process, so the helper is joined first. This body
  // runs before the members are destroyed, so done_ is still there for a helper that is late.
  ~ReentrantSink() override {
    if (helper_.joinable()) helper_.join();
  }

  void onPreferencesModified(const std::string& id) override {
    ++deliveries;
    // Only the first delivery may go on: a promise gives out its future once, and assigning to a
    // helper_ that is still joinable would end the process.
    if (deliveries > 1) return;
    helper_ = std::thread([this] {
      manager_.subscribe(kPreferencesModifiedEvent, late_);
      manager_.fire(kLogSentEvent, &IServerEventSink::onLogSent);
      done_.set_value();
    });
    // The wait has a limit, so a helper blocked on the manager shows up as false instead of
    // stopping the test at this line.
    otherThreadFinished = done_.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // A nested firing on this thread is safe too.
    manager_.fire(kAccountUpdatedEvent, &IServerEventSink::onAccountUpdated);
  }

  int deliveries = 0;
  bool otherThreadFinished = false;

 private:
  ServerEventManager& manager_;
  IServerEventSink& late_;
  std::promise<void> done_;
  std::thread helper_;
};

TEST(ServerEventsTest, HandlersRunOutsideTheLockAndSeeTheSetCopiedAtFiring) {
  std::vector<std::string> journal;
  RecordingSink late(journal, "late");
  ServerEventManager manager;
  // Declared after the manager and the late sink, so it is destroyed before them and its
  // destructor joins the helper while both still exist.
  ReentrantSink reentrant(manager, late);
  manager.subscribe(kPreferencesModifiedEvent, reentrant);

  manager.fire(kPreferencesModifiedEvent, &IServerEventSink::onPreferencesModified, std::string("LogVerbose"));
  EXPECT_TRUE(reentrant.otherThreadFinished);
  EXPECT_TRUE(journal.empty());  // subscribed during the delivery: not called by it

  manager.fire(kPreferencesModifiedEvent, &IServerEventSink::onPreferencesModified, std::string("LogVerbose"));
  EXPECT_EQ(reentrant.deliveries, 2);
  EXPECT_EQ(journal, std::vector<std::string>{"late:pref:LogVerbose"});
}

class CountingSink : public IServerEventSink {
 public:
  // Relaxed order is enough because only the number matters; joining the firing thread makes its
  // increments visible to the final reads.
  void onLogSent() override { calls.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int> calls{0};
};

// A firing reads the sinks without the lock: sinks that join while another
// thread fires get every firing from their joining on (more of them than a
// few, which are copied differently), and a sink that was there all along
// misses none.
TEST(ServerEventsTest, SinksJoiningWhileAnotherThreadFiresMissNoLaterFiring) {
  constexpr int kFirings = 20000;
  constexpr int kLateSinks = 20;
  ServerEventManager manager;
  CountingSink early;
  manager.subscribe(kLogSentEvent, early);
  // Sized at construction and never grown: the atomic member makes the sinks neither copyable nor
  // movable, and the subscriptions need their addresses to stay put.
  std::vector<CountingSink> late(kLateSinks);
  std::atomic<bool> started{false};
  std::thread firing([&] {
    for (int i = 0; i < kFirings; ++i) {
      manager.fire(kLogSentEvent, &IServerEventSink::onLogSent);
      started.store(true);
    }
  });
  while (!started.load()) std::this_thread::yield();
  for (CountingSink& sink : late) {
    manager.subscribe(kLogSentEvent, sink);
    manager.subscribe(kLogSentEvent, sink);  // once only
  }
  firing.join();
  // Fired after the join, so a sink that joined only after the thread's last firing still gets one
  // call. Without it the lower bound of 1 below could fail.
  manager.fire(kLogSentEvent, &IServerEventSink::onLogSent);

  // 20000 firings on the thread plus the final one make 20001.
  EXPECT_EQ(early.calls.load(), kFirings + 1);
  for (const CountingSink& sink : late) {
    EXPECT_GE(sink.calls.load(), 1);
    EXPECT_LE(sink.calls.load(), kFirings + 1);
  }
  // Each late sink joined after the one before it: it got no more firings.
  for (std::size_t i = 1; i < late.size(); ++i) EXPECT_LE(late[i].calls.load(), late[i - 1].calls.load()) << i;
  // 20 late sinks and the early one make 21, although the late ones subscribed twice.
  EXPECT_EQ(manager.GetEventContext(kLogSentEvent)->sinks.size(), static_cast<std::size_t>(kLateSinks + 1));
}

TEST(ServerEventsTest, SingletonIsOneObject) {
  EXPECT_EQ(&ServerEventManager::GetSingleton(), &ServerEventManager::GetSingleton());
}

}  // namespace
