#include "foundation/http/HttpCompletionBatch.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "foundation/threads/ElasticThreadPool.h"

namespace {

struct PostedBatch {
  explicit PostedBatch(std::vector<HttpContextPtr> contexts) : contexts(std::move(contexts)) {}

  const std::vector<HttpContextPtr> contexts;
  std::atomic<std::size_t> next{0};
  // At most one helper waits in the pool's queue at a time.
  std::atomic<bool> helperQueued{false};
};

void ResolveBatch(ElasticThreadPool& pool, const std::shared_ptr<PostedBatch>& batch) {
  for (;;) {
    const std::size_t index = batch->next.fetch_add(1);
    if (index >= batch->contexts.size()) return;
    if (index + 1 < batch->contexts.size() && !batch->helperQueued.exchange(true)) {
      pool.Post([&pool, batch] {
        batch->helperQueued.store(false);
        ResolveBatch(pool, batch);
      });
    }
    const HttpContextPtr& context = batch->contexts[index];
    // The context lets go of its promise before the continuations run.
    if (HttpContextPromisePtr promise = std::move(context->promise)) promise->resolve(context);
  }
}

}  // namespace

void HttpCompletionBatch::post(ElasticThreadPool& pool) {
  if (contexts_.empty()) return;
  auto batch = std::make_shared<PostedBatch>(std::exchange(contexts_, {}));
  // The pool outlives every task posted to it (it waits for them when stopped).
  pool.Post([&pool, batch] { ResolveBatch(pool, batch); });
}
