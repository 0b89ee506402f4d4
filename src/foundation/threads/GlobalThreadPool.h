// The process-wide timer pool "TMS GTP" (0 to 20 workers): child-process
// jobs and their exit callbacks, keep-alive and other delayed tasks.
#pragma once

#include "foundation/threads/ElasticThreadPool.h"

template <typename T>
class NoDestructor;

class GlobalThreadPool : public TimerElasticThreadPool {
 public:
  // Built on first use under an empty log context; never destroyed, but
  // stopped by StopProcessThreads (ProcessStop.h).
  static GlobalThreadPool& GetSingleton();

 private:
  friend class NoDestructor<GlobalThreadPool>;
  GlobalThreadPool();
};
