/*
 * Makes the process-wide pool of 0 to 20 threads on first use; concurrent first callers wait for
 * the one construction.
 */
#include "GlobalThreadPool.h"

#include "LogContext.h"
#include "NoDestructor.h"

namespace {
constexpr uint64_t kMinimumThreads = 0;
constexpr uint64_t kMaximumThreads = 20;
}  // namespace

GlobalThreadPool::GlobalThreadPool() : TimerElasticThreadPool(kMinimumThreads, kMaximumThreads, "TMS GTP") {}

GlobalThreadPool& GlobalThreadPool::GetSingleton() {
  static GlobalThreadPool& instance = []() -> GlobalThreadPool& {
    // In force only while the pool is constructed: it ends with the lambda.
    const ScopedLogContext empty({});
    // Never destroyed: tasks may still run while the process exits.
    static NoDestructor<GlobalThreadPool> storage;
    return *storage;
  }();
  return instance;
}
