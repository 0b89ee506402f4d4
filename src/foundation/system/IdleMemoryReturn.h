// Freed memory goes back to the system once the process has gone quiet after
// work, not while it works. Memory given back costs a page fault for each page
// when it is taken again, and giving it back interrupts every core that runs
// one of the process's threads to flush its address cache: under load the
// same memory would go back and forth. When quiet, nobody waits for it, and
// the process keeps what its idle self needs.
//
// Quiet: the process ran less than `quietProcessorTime` in the last
// `checkInterval`. Work: it ran at least `workProcessorTime` since the memory
// was last given back (or since the start). Once the memory has gone back,
// the next interval that is not quiet lets the allocator keep freed memory
// for work again.
//
// Memory that caches hold for entries past their age is freed at each check
// too (`dropAged`): a cache that sweeps on its look-ups would otherwise keep
// them until the next request, however long the process stays quiet.
//
// A load that never pauses gives it back too, once every
// `returnWhileWorkingEvery` of busy intervals: what the allocator keeps for
// work (each arena's top, up to its limit) otherwise only grows, as each
// arena in turn meets its busiest moment, and a server under a steady load
// for many minutes kept rising by megabytes. Once a minute, the memory
// given back and faulted in again costs far less than the requests of that
// minute.
//
// Threading: IdleMemoryReturn is driven by one thread (tick); the process's
// watcher is a thread of its own ("TMS MemReturn"), stopped by
// StopProcessThreads.
#pragma once

#include <chrono>
#include <functional>

class IdleMemoryReturn {
 public:
  struct Options {
    std::chrono::milliseconds checkInterval{5000};
    // 1% of a core: the announcements and log writes of an idle server stay
    // below it, any run of requests goes above.
    std::chrono::nanoseconds quietProcessorTime = std::chrono::milliseconds(50);
    // About one Browse of a large folder: after less, little was freed.
    std::chrono::nanoseconds workProcessorTime = std::chrono::milliseconds(20);
    // Busy intervals in a row after which the memory goes back all the same
    // (rounded up to whole intervals); zero: only when quiet.
    std::chrono::milliseconds returnWhileWorkingEvery{60000};
  };

  // `processorTime`: the process's processor time so far (a clock that only
  // moves forward); `returnMemory`: gives freed memory back; `keepMemory`:
  // keeps it for work again; `dropAged` (may be empty): frees what caches
  // hold past its age, true when it freed anything. Reads the clock once, as
  // the start of the first interval.
  IdleMemoryReturn(Options options, std::function<std::chrono::nanoseconds()> processorTime,
                   std::function<void()> returnMemory, std::function<void()> keepMemory,
                   std::function<bool()> dropAged = nullptr);

  bool tick();

  const Options& options() const { return options_; }

 private:
  Options options_;
  std::function<std::chrono::nanoseconds()> processorTime_;
  std::function<void()> returnMemory_;
  std::function<void()> keepMemory_;
  std::function<bool()> dropAged_;
  std::chrono::nanoseconds lastTick_;
  std::chrono::nanoseconds lastReturn_;
  bool returned_ = false;  // since the last busy interval
  long busyIntervals_ = 0;  // in a row, since the memory last went back
};

// Starts the process's watcher, with the default options, over the process's
// processor time, RunIdleMemoryReleases (IdleMemoryRelease.h) followed by
// ReturnFreedMemory, and KeepFreedMemoryForWork
// (MemoryAllocator.h), and `dropAged` (the program's caches; called on the
// watcher's thread). Later calls do nothing.
void StartIdleMemoryReturn(std::function<bool()> dropAged = nullptr);
