/*
 * Covers promises on their own, as the return type of coroutines and together with thread pools.
 * The first tests settle promises by hand and check repeated settling, blocking reads and the log
 * line for an exception nobody read. The coroutine tests then follow who resumes, in which order,
 * on which thread and under which log context, mostly with small coroutines that record what they
 * see. The last tests let pool workers settle promises while coroutines await them, to bring out
 * deadlocks and lost or doubled resumptions.
 */
#include "foundation/threads/Promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/threads/ElasticThreadPool.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// Runs `body` on a thread of its own. A body that has not finished within
// `limit` is a deadlock: the process ends, since the thread cannot be joined.
void RunOnThreadWithin(std::chrono::seconds limit, const std::function<void()>& body) {
  // The packaged task stores an exception thrown by the body, which would otherwise end the
  // process on the new thread.
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the body did not finish within %llds\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  thread.join();
  // Rethrows what the body threw. This comes after the join, since destroying a thread that is
  // still joinable would terminate the process.
  done.get();
}

std::exception_ptr Error(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }

// Turns the outcome of a read into text, so that a missing exception fails a comparison like a
// wrong message does. Exceptions not derived from std::exception pass through.
std::string ErrorText(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// ---------------------------------------------------------------- settling

struct SettleTwiceCase {
  // Which of the two settles resolve; the others reject.
  const char* name;
  bool firstResolves;
  bool secondResolves;
};

void PrintTo(const SettleTwiceCase& c, std::ostream* os) { *os << c.name; }

class PromiseSettleTwiceTest : public ::testing::TestWithParam<SettleTwiceCase> {};

TEST_P(PromiseSettleTwiceTest, SecondSettleThrowsAndTheFirstResultStays) {
  const SettleTwiceCase& c = GetParam();
  const auto promise = Promise<int>::Create();
  // The value serves as the result or as the error text, so a read tells which settle won: 1 for
  // the first, 2 for the second.
  const auto settle = [&](bool resolves, int value) {
    if (resolves) {
      promise->resolve(value);
    } else {
      promise->reject(Error(std::to_string(value)));
    }
  };

  settle(c.firstResolves, 1);
  try {
    settle(c.secondResolves, 2);
    ADD_FAILURE() << "the second settle did not throw";
  } catch (const Promise<int>::ResolvedTwiceException& e) {
    EXPECT_STREQ(e.what(), "Promise was resolved or rejected more than once");
  }

  // Both get and wait are used on the same promise, so reading a result must not use it up,
  // whether it is a value or an exception.
  ASSERT_TRUE(promise->isResolved());
  if (c.firstResolves) {
    EXPECT_EQ(promise->get(), 1);
    EXPECT_EQ(promise->wait(), 1);
  } else {
    EXPECT_EQ(ErrorText([&] { promise->get(); }), "1");
    EXPECT_EQ(ErrorText([&] { promise->wait(); }), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, PromiseSettleTwiceTest,
                         ::testing::Values(SettleTwiceCase{"ResolveResolve", true, true},
                                           SettleTwiceCase{"ResolveReject", true, false},
                                           SettleTwiceCase{"RejectResolve", false, true},
                                           SettleTwiceCase{"RejectReject", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PromiseTest, RejectingWithoutAnExceptionSettlesNothing) {
  const auto promise = Promise<int>::Create();
  EXPECT_THROW(promise->reject(nullptr), std::invalid_argument);
  EXPECT_FALSE(promise->isResolved());
  // Only works if the refused reject left the promise unsettled; otherwise this would be a second
  // settle and throw.
  promise->resolve(1);
  EXPECT_EQ(promise->get(), 1);
}

TEST(PromiseTest, WaitBlocksUntilAnotherThreadSettles) {
  const auto value = Promise<std::string>::Create();
  const auto done = Promise<void>::Create();
  const auto failed = Promise<int>::Create();
  // The pause makes it likely that the first wait starts before its promise is settled. The three
  // promises cover a value, no value and an exception.
  std::thread settler([&] {
    std::this_thread::sleep_for(50ms);
    value->resolve("late");
    done->resolve();
    failed->reject(Error("refused"));
  });
  EXPECT_EQ(value->wait(), "late");
  done->wait();
  EXPECT_EQ(ErrorText([&] { failed->wait(); }), "refused");
  settler.join();
}

// ------------------------------------------------------ destruction logging

struct DestructionCase {
  const char* name;
  std::function<void()> scenario;  // makes and drops one promise
  const char* expectedLine;        // nullptr: nothing is logged
};

void PrintTo(const DestructionCase& c, std::ostream* os) { *os << c.name; }

class PromiseDestructionTest : public ::testing::TestWithParam<DestructionCase> {};

TEST_P(PromiseDestructionTest, LogsOnlyExceptionsNobodyRead) {
  // Has to exist before the scenario runs, because the line is written while the promise is
  // destroyed inside it.
  const LogCapture log;
  GetParam().scenario();
  const std::string text = log.text();
  if (GetParam().expectedLine) {
    EXPECT_NE(text.find(GetParam().expectedLine), std::string::npos) << text;
    // Together with the search above this means the expected line appeared and no second one did,
    // for instance from another owner of the same promise.
    EXPECT_EQ(log.count("Promise destroyed"), 1u) << text;
  } else {
    EXPECT_EQ(log.count("Promise destroyed"), 0u) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromiseDestructionTest,
    ::testing::Values(
        DestructionCase{"Abandoned", [] { Promise<int>::Create(); },
                        "Promise destroyed without handling exception: Promise fell out of scope without resolving or "
                        "rejecting"},
        DestructionCase{"AbandonedVoid", [] { Promise<void>::Create(); },
                        "Promise destroyed without handling exception: Promise fell out of scope without resolving or "
                        "rejecting"},
        DestructionCase{"RejectedUnread", [] { Promise<int>::Create()->reject(Error("boom")); },
                        "Promise destroyed without handling exception: boom"},
        DestructionCase{"RejectedWithNonStandardUnread",
                        [] { Promise<int>::Create()->reject(std::make_exception_ptr(42)); },
                        "Promise destroyed without handling unknown exception"},
        DestructionCase{"RejectedReadByGet",
                        [] {
                          const auto promise = Promise<int>::Create();
                          promise->reject(Error("boom"));
                          // Rethrowing the exception to a reader counts as handling it, so the
                          // destruction that follows stays silent.
                          EXPECT_THROW(promise->get(), std::runtime_error);
                        },
                        nullptr},
        DestructionCase{"RejectedReadByWait",
                        [] {
                          const auto promise = Promise<int>::Create();
                          promise->reject(Error("boom"));
                          EXPECT_THROW(promise->wait(), std::runtime_error);
                        },
                        nullptr},
        DestructionCase{"Resolved", [] { Promise<int>::Create()->resolve(1); }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ coroutines

PromisePtr<int> AddOne(PromisePtr<int> awaited) { co_return co_await awaited + 1; }

PromisePtr<int> Throws() {
  // The co_return after this line is never reached but makes the function a coroutine. Without it
  // the exception would leave the call itself instead of rejecting the returned promise.
  throw std::runtime_error("body failed");
  co_return 0;
}

PromisePtr<std::string> Recovers(PromisePtr<int> awaited) {
  try {
    // Awaiting a rejected promise rethrows its exception here, inside the coroutine, where an
    // ordinary handler can turn it into a value.
    co_await awaited;
  } catch (const std::runtime_error& e) {
    co_return std::string("caught ") + e.what();
  }
  co_return "not reached";
}

// The gate is passed by value and so is kept in the coroutine's frame while it is suspended. The
// counter is only referred to and must outlive the coroutine.
PromisePtr<void> CountAfter(PromisePtr<void> gate, int& counter) {
  co_await gate;
  ++counter;
}

TEST(CoroPromiseTest, ReturnsResolveAndExceptionsReject) {
  const auto input = Promise<int>::Create();
  const auto sum = AddOne(input);
  EXPECT_FALSE(sum->isResolved());
  // The waiting coroutine runs to its end inside this call, so get can read 41 + 1 = 42 right away
  // without waiting.
  input->resolve(41);
  EXPECT_EQ(sum->get(), 42);

  EXPECT_EQ(ErrorText([] { Throws()->wait(); }), "body failed");

  const auto failing = Promise<int>::Create();
  const auto recovered = Recovers(failing);
  failing->reject(Error("refused"));
  EXPECT_EQ(recovered->get(), "caught refused");

  const auto gate = Promise<void>::Create();
  int counter = 0;
  const auto counted = CountAfter(gate, counter);
  EXPECT_EQ(counter, 0);
  gate->resolve();
  EXPECT_EQ(counter, 1);
  // Rethrows if the coroutine failed, and so also shows that it finished.
  counted->get();
}

struct Resumption {
  std::string label;
  std::thread::id thread;
};

// Awaits `awaited`, notes who resumed when, awaits the now settled promise
// again (which takes its lock) and, when given, resolves `next`.
PromisePtr<int> NoteResumption(PromisePtr<int> awaited, std::string label, std::vector<Resumption>& order,
                               PromisePtr<int> next) {
  const int value = co_await awaited;
  // The vector has no lock. That is sufficient here because the continuations all run on the
  // settling thread, which is joined before the test reads the entries.
  order.push_back({label, std::this_thread::get_id()});
  // If resolve still held the promise's lock while resuming, this await would block on the very
  // thread that holds it, and the caller's time limit would report the deadlock.
  const int again = co_await awaited;
  if (next) next->resolve(value);
  co_return value + again;
}

TEST(CoroPromiseTest, AwaitersResumeInOrderOnTheSettlingThreadAfterItUnlocks) {
  const auto awaited = Promise<int>::Create();
  const auto chained = Promise<int>::Create();
  std::vector<Resumption> order;
  const auto first = NoteResumption(awaited, "first", order, nullptr);
  const auto second = NoteResumption(awaited, "second", order, chained);
  // Waits for a promise that the second coroutine resolves, so it resumes inside that nested
  // resolve: awaited resumes first, then second, and second resumes third before it returns
  // itself.
  const auto third = NoteResumption(chained, "third", order, nullptr);
  EXPECT_TRUE(order.empty());

  std::thread::id settler;
  RunOnThreadWithin(10s, [&] {
    settler = std::this_thread::get_id();
    awaited->resolve(5);
    // Every continuation ran before resolve returned.
    EXPECT_EQ(order.size(), 3u);
  });

  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].label, "first");
  EXPECT_EQ(order[1].label, "second");
  EXPECT_EQ(order[2].label, "third");
  for (const Resumption& resumption : order) EXPECT_EQ(resumption.thread, settler) << resumption.label;
  // Each coroutine read the value twice and returns the sum, 5 + 5 = 10. For the third, the value
  // 5 was passed on through chained.
  EXPECT_EQ(first->get(), 10);
  EXPECT_EQ(second->get(), 10);
  EXPECT_EQ(third->get(), 10);
}

// What a thread's log state was at one moment, and which thread it was.
struct ContextSnapshot {
  LogContextList list;
  int32_t level;
  std::thread::id thread;
};

ContextSnapshot Snapshot() { return {GetThreadLogContext(), GetThreadLogLevel(), std::this_thread::get_id()}; }

// Pushes "Coro", then notes the thread's context before and after awaiting.
PromisePtr<int> ContextAcrossAwait(PromisePtr<int> awaited, std::vector<ContextSnapshot>& seen) {
  // Lives in the coroutine's frame, so it stays in force across the suspension and is popped only
  // when the coroutine ends, possibly on another thread than the one that pushed it.
  const LogContextPush push("Coro");
  seen.push_back(Snapshot());
  const int value = co_await awaited;
  seen.push_back(Snapshot());
  Log::Printf(LogLevel::Error, "coroutine resumed with %d", value);
  co_return value;
}

TEST(CoroPromiseTest, AwaitingASettledPromiseDoesNotSuspend) {
  const LogContextPush push("Caller");
  const auto settled = Promise<int>::Create();
  settled->resolve(3);
  std::vector<ContextSnapshot> seen;

  // The promise is settled already, so the coroutine runs through to its end within this call, on
  // this thread.
  const auto result = ContextAcrossAwait(settled, seen);

  ASSERT_TRUE(result->isResolved());
  EXPECT_EQ(result->get(), 3);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].thread, std::this_thread::get_id());
  EXPECT_EQ(seen[0].list, (LogContextList{"Caller", "Coro"}));
  EXPECT_EQ(seen[1].list, seen[0].list);
  // The coroutine has popped its own name and left the caller's context as it was.
  EXPECT_EQ(GetThreadLogContext(), LogContextList{"Caller"});
}

TEST(CoroPromiseTest, LogContextFollowsTheCoroutineAcrossThreads) {
  const LogCapture log;
  const LogContextPush push("Caller");
  // Differs from the 0 expected on the resolving thread, so the level seen after resuming shows
  // whose setting was in force.
  GetThreadLogLevel() = 2;
  const auto awaited = Promise<int>::Create();
  std::vector<ContextSnapshot> seen;

  const auto result = ContextAcrossAwait(awaited, seen);
  // Suspended: the caller has its own context back.
  EXPECT_FALSE(result->isResolved());
  EXPECT_EQ(GetThreadLogContext(), LogContextList{"Caller"});

  ContextSnapshot resolverAfter;
  // The new thread has a context of its own. While it resumes the coroutine, the coroutine's
  // context must replace it, and once resolve returns it must be back.
  RunOnThreadWithin(10s, [&] {
    const LogContextPush resolverPush("Resolver");
    awaited->resolve(7);
    resolverAfter = Snapshot();
  });
  // The test thread goes on to run other tests, which must not inherit the changed level.
  GetThreadLogLevel() = 0;

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].list, (LogContextList{"Caller", "Coro"}));
  EXPECT_EQ(seen[1].level, 2);
  // The coroutine really moved: it was suspended on this thread and went on where resolve was
  // called.
  EXPECT_NE(seen[1].thread, seen[0].thread);
  EXPECT_EQ(resolverAfter.list, LogContextList{"Resolver"});
  EXPECT_EQ(resolverAfter.level, 0);
  EXPECT_EQ(resolverAfter.thread, seen[1].thread);
  EXPECT_EQ(log.count("[Caller/Coro] coroutine resumed with 7"), 1u) << log.text();
}

// ------------------------------------------------------------ with pools

// A promise that a task on `pool` resolves with `value`.
PromisePtr<int> ResolvedOnPool(ElasticThreadPool& pool, int value) {
  const auto promise = Promise<int>::Create();
  // The task holds its own copy of the pointer, so the promise stays alive until it is resolved
  // even if the caller has let go of it.
  pool.Post([promise, value] { promise->resolve(value); });
  return promise;
}

// Awaits a binary tree of pool-resolved promises; yields its number of leaves.
PromisePtr<int> CountLeaves(ElasticThreadPool& pool, int depth) {
  // Depth 0 is one leaf worth 1, and each further level doubles the count: depth 4 gives 16. The
  // right half starts only after the left one is complete.
  if (depth == 0) co_return co_await ResolvedOnPool(pool, 1);
  const int left = co_await CountLeaves(pool, depth - 1);
  const int right = co_await CountLeaves(pool, depth - 1);
  co_return left + right;
}

PromisePtr<void> AddLeaves(ElasticThreadPool& pool, int depth, std::atomic<int>& total) {
  // Coroutines of different trees may finish on different workers at the same time, hence the
  // atomic total.
  total += co_await CountLeaves(pool, depth);
}

TEST(CoroPromiseTest, MoreAwaitsInFlightThanPoolThreadsComplete) {
  constexpr int kTrees = 30;
  constexpr int kDepth = 4;
  ElasticThreadPool pool(0, 2, "TMS Nested");
  std::atomic<int> total{0};
  std::mutex mutex;
  std::vector<PromisePtr<void>> started;
  // Thirty trees share two workers. If an await blocked its thread, two trees would occupy both
  // workers and no leaf could be resolved any more.
  for (int i = 0; i < kTrees; ++i) {
    pool.Post([&] {
      auto promise = AddLeaves(pool, kDepth, total);
      const std::lock_guard lock(mutex);
      started.push_back(std::move(promise));
    });
  }
  // 30 trees of 16 leaves each make 480.
  EXPECT_TRUE(Eventually([&] { return total.load() == kTrees * (1 << kDepth); })) << total.load();
  // The total is complete slightly before the last coroutine resolves its promise and perhaps
  // before that promise is stored. Stopping first lets the workers finish both, and the list can
  // then be read without the mutex.
  pool.Stop();
  for (const auto& promise : started) EXPECT_TRUE(promise->isResolved());
}

TEST(CoroPromiseTest, ConcurrentSettleAndAwaitResumeEachCoroutineOnce) {
  constexpr int kRounds = 2000;
  ElasticThreadPool pool(0, 4, "TMS Race");
  std::vector<PromisePtr<int>> results;
  results.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    const auto awaited = ResolvedOnPool(pool, i);
    // The worker may resolve the promise before, during or after this coroutine starts to await
    // it. Over 2000 rounds these orders mix.
    results.push_back(AddOne(awaited));
  }
  // A lost resumption would leave wait blocked, and a result of i + 1 shows that each coroutine
  // got the value of its own round.
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(results[i]->wait(), i + 1);
  pool.Stop();
}

}  // namespace
