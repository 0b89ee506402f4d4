/*
 * Checks that promises of HttpContext objects collected in an HttpCompletionBatch are resolved on
 * a thread pool after post(). Coroutines are created for pending contexts before these are added
 * to the batch, and count in shared atomics where they resumed and whether they got their own
 * context back. The counters are read after the coroutines have settled.
 */
#include "foundation/http/HttpCompletionBatch.h"


#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/threads/ElasticThreadPool.h"
#include "foundation/threads/Promise.h"
#include "support/HttpClientTestSupport.h"
#include "support/ThreadName.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPoolName = "TMS HttpClientC";

// Nothing is sent to this address. The tests need just a context whose promise is pending, so that
// the batch is what resolves it.
HttpContextPtr PendingContext() {
  auto context = std::make_shared<HttpContext>("http://127.0.0.1:9/", "GET");
  context->promise = Promise<HttpContextPtr>::Create();
  return context;
}

// Awaits the exchange, notes where it resumed and whether it got its own
// context, then holds its pool thread until `release` is set (or 20 s).
PromisePtr<int> Continuation(HttpContextPtr context, std::shared_future<void> release, std::atomic<int>* onPool,
                             std::atomic<int>* resumed) {
  // Awaits a copy of the promise pointer, since the context drops its own once the batch has
  // resolved it.
  const HttpContextPtr done = co_await HttpContextPromisePtr(context->promise);
  if (ThreadName() == kPoolName) ++*onPool;
  if (done == context) ++*resumed;
  release.wait_for(20s);
  co_return 0;
}

}  // namespace

TEST(HttpCompletionBatchTest, EveryExchangeIsResolvedOnceOnThePool) {
  ElasticThreadPool pool(0, 5, kPoolName);
  std::promise<void> gate;
  gate.set_value();
  const std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> onPool{0};
  std::atomic<int> resumed{0};
  HttpCompletionBatch batch;
  std::vector<HttpContextPtr> contexts;
  std::vector<PromisePtr<int>> continuations;
  for (int i = 0; i < 12; ++i) {
    contexts.push_back(PendingContext());
    continuations.push_back(Continuation(contexts.back(), open, &onPool, &resumed));
    batch.add(contexts.back());
    // Batches of different sizes, one of them empty.
    if (i == 0 || i == 4 || i == 11) batch.post(pool);
  }
  // The posts at 0, 4 and 11 took 1, 4 and 7 contexts, so nothing is left here; an empty batch
  // must neither fail nor resolve a promise again.
  batch.post(pool);
  for (const auto& continuation : continuations) ASSERT_TRUE(WaitSettled(continuation, 20s));
  EXPECT_EQ(onPool.load(), 12);
  EXPECT_EQ(resumed.load(), 12);
  for (const auto& context : contexts) EXPECT_FALSE(context->promise) << "the context lets go of its promise";
}

TEST(HttpCompletionBatchTest, AContinuationThatRunsLongDoesNotHoldBackTheRest) {
  ElasticThreadPool pool(0, 5, kPoolName);
  std::promise<void> gate;
  const std::shared_future<void> release = gate.get_future().share();
  std::atomic<int> onPool{0};
  std::atomic<int> resumed{0};
  HttpCompletionBatch batch;
  std::vector<HttpContextPtr> contexts;
  std::vector<PromisePtr<int>> continuations;
  // The first continuation holds its thread until the test opens the gate;
  // the others finish at once.
  std::promise<void> opened;
  opened.set_value();
  const std::shared_future<void> open = opened.get_future().share();
  for (int i = 0; i < 4; ++i) {
    contexts.push_back(PendingContext());
    continuations.push_back(Continuation(contexts.back(), i == 0 ? release : open, &onPool, &resumed));
    batch.add(contexts.back());
  }
  batch.post(pool);
  // The 10 s bound is shorter than the 20 s for which the first continuation can hold its thread,
  // so exchanges queued behind it would time out here rather than pass late.
  for (std::size_t i = 1; i < continuations.size(); ++i) {
    EXPECT_TRUE(WaitSettled(continuations[i], 10s)) << "exchange " << i << " waits behind the first";
  }
  EXPECT_FALSE(continuations[0]->isResolved());
  gate.set_value();
  EXPECT_TRUE(WaitSettled(continuations[0], 20s));
  EXPECT_EQ(resumed.load(), 4);
}
