#include "foundation/system/MemoryAllocator.h"

#include <malloc.h>

#include "foundation/logging/Log.h"

namespace {

// Blocks of at least this size are mapped on their own.
constexpr int kMapThreshold = 1 << 20;
// Free memory at an arena's top beyond this goes back to the system.
constexpr int kTrimThreshold = 4 << 20;
// The number of arenas is left at the library's default (eight per core).
// Under a long load of some 140 threads, bounding it to 8 lowered resident
// memory by about 6 MB but not its slow rise after the first minute, which
// comes from the threads' caches of freed blocks and levels off by itself;
// fewer arenas would only add waits for their locks.

}  // namespace

bool TuneMemoryAllocator() {
  // mallopt answers 1 on success.
  if (mallopt(M_MXFAST, 0) != 1) {
    Log::Printf(LogLevel::Warn, "Memory allocator: could not turn off fast bins");
    return false;
  }
  if (mallopt(M_MMAP_THRESHOLD, kMapThreshold) != 1 || mallopt(M_TRIM_THRESHOLD, kTrimThreshold) != 1) {
    Log::Printf(LogLevel::Warn, "Memory allocator: could not set the limits of unused memory");
    return false;
  }
  return true;
}

void ReturnFreedMemory() { malloc_trim(0); }
