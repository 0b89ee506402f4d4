#include "foundation/threads/ProcessStop.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/threads/NoDestructor.h"

namespace {

struct Step {
  ProcessStopStage stage;
  std::function<void()> stop;
};

struct Registry {
  std::mutex mutex;
  std::vector<Step> steps;  // guarded by mutex
  bool stopped = false;     // guarded by mutex; set once every step has run
  std::atomic<bool> stopping{false};
};

// Never destroyed: a pool may register while the process exits.
Registry& GetRegistry() {
  static NoDestructor<Registry> registry;
  return *registry;
}

// The step to run next: the earliest stage, and within it the latest
// registration. Marks the registry stopped when none is left.
std::optional<std::function<void()>> TakeNextStep(Registry& registry) {
  const std::lock_guard lock(registry.mutex);
  if (registry.steps.empty()) {
    registry.stopped = true;
    return std::nullopt;
  }
  auto next = registry.steps.begin();
  for (auto it = registry.steps.begin(); it != registry.steps.end(); ++it) {
    if (it->stage <= next->stage) next = it;
  }
  std::function<void()> stop = std::move(next->stop);
  registry.steps.erase(next);
  return stop;
}

}  // namespace

void RegisterProcessStop(ProcessStopStage stage, std::function<void()> stop) {
  Registry& registry = GetRegistry();
  {
    const std::lock_guard lock(registry.mutex);
    // While the stop runs, a step registered now (also of an earlier stage)
    // is taken next in its turn.
    if (!registry.stopped) {
      registry.steps.push_back(Step{stage, std::move(stop)});
      return;
    }
  }
  stop();
}

void StopProcessThreads() {
  Registry& registry = GetRegistry();
  if (registry.stopping.exchange(true)) return;
  // Steps run without the mutex: stopping a pool may log, and the logger
  // registers its own step on first use.
  while (std::optional<std::function<void()>> step = TakeNextStep(registry)) (*step)();
}

bool ProcessThreadsStopping() { return GetRegistry().stopping.load(); }
