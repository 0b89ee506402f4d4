// How long the log's writer waits between batches of lines: long enough to
// take many lines at once, short enough that a thread logging fast finds its
// queue taken before it holds enough to wake the writer itself (a system
// call and an interrupt to the writer's core, tens of microseconds in a
// virtual machine). After each batch the wait is set for the longest queue
// to hold about aimBytes when the writer comes back.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

struct LogBatchPace {
  using Duration = std::chrono::steady_clock::duration;

  Duration shortest;
  Duration longest;
  std::size_t aimBytes = 0;
  // A wait that ended more than this (or half its length) later than asked
  // says the writer had no core: the pace it saw is the scheduler's, and a
  // shorter wait would only make smaller batches, each a write and a wake
  // more, on a machine that has no time to spare.
  Duration lateness;

  // The wait after a batch for which the longest queue gathered `most`
  // bytes in `since` (0: the batch was taken for another reason, and the
  // wait is the longest), the wait before it having been `last`. A
  // wait ends a little later than asked (the timer's slack), so a full wait
  // is corrected by what it brought rather than by how long it took; one cut
  // short (a wake, a full queue) says the pace by itself.
  Duration next(Duration last, Duration since, std::size_t most) const {
    if (most == 0 || since > last + std::max(lateness, last / 2)) return longest;
    const Duration aimed = std::min(last, since) * aimBytes / most;
    return std::clamp(aimed, shortest, longest);
  }
};
