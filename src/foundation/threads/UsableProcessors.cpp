/*
 * Counts the CPUs in the calling thread's affinity mask; a failed query gives 1.
 */
#include "foundation/threads/UsableProcessors.h"

#include <sched.h>

#include <algorithm>

size_t UsableProcessorCount() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
  return static_cast<size_t>(std::max(1, CPU_COUNT(&usable)));
}
