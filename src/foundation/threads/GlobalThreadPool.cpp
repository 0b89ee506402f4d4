/*
 * Builds the shared pool once, on first use, and registers its stop in the same initializer, so
 * callers only get a pool that the process stop covers.
 */
#include "foundation/threads/GlobalThreadPool.h"

#include "foundation/logging/LogContext.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/threads/ProcessStop.h"

namespace {
constexpr uint64_t kGlobalPoolMinimumThreads = 0;
constexpr uint64_t kGlobalPoolMaximumThreads = 20;
}  // namespace

GlobalThreadPool::GlobalThreadPool()
    : TimerElasticThreadPool(kGlobalPoolMinimumThreads, kGlobalPoolMaximumThreads, "TMS GTP") {}

GlobalThreadPool& GlobalThreadPool::GetSingleton() {
  static GlobalThreadPool& instance = []() -> GlobalThreadPool& {
    const ScopedLogContext empty({});
    // Never destroyed; its workers and timer thread end with the process's
    // orderly stop.
    static NoDestructor<GlobalThreadPool> storage;
    // If every stop step has already run, this calls Stop at once and the caller gets a stopped
    // pool.
    RegisterProcessStop(ProcessStopStage::kGlobalPool, [] { storage->Stop(); });
    return *storage;
  }();
  return instance;
}
