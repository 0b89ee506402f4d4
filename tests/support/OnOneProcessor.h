// Test support: the calling thread, and the threads it starts, on one
// processor of those it may use, for the scope's life.
#pragma once

#include <sched.h>

class OnOneProcessor {
 public:
  OnOneProcessor() {
    CPU_ZERO(&all_);
    pinned_ = sched_getaffinity(0, sizeof all_, &all_) == 0;
    if (!pinned_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OnOneProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof all_, &all_);
  }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t all_;
  bool pinned_ = false;
};
