#include "foundation/system/MemoryAllocator.h"

#include <malloc.h>

#include "foundation/logging/Log.h"

namespace {

// Blocks of at least this size are mapped on their own.
constexpr int kMapThreshold = 1 << 20;
// Free memory at an arena's top beyond this goes back to the system.
constexpr int kTrimThreshold = 4 << 20;
// At most this many arenas (the library's default is eight per core). Each
// arena keeps the most it ever held (its top up to the trim threshold, and
// freed blocks between live ones), and with one per thread under a load of a
// hundred connection tasks every arena in turn reaches its own high-water
// mark: resident memory kept rising for many minutes. Shared by more threads,
// fewer arenas reach theirs sooner and hold less in all; small blocks mostly
// go through each thread's cache and do not take an arena's lock.
constexpr int kMaxArenas = 8;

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
  if (mallopt(M_ARENA_MAX, kMaxArenas) != 1) {
    Log::Printf(LogLevel::Warn, "Memory allocator: could not bound the number of arenas");
    return false;
  }
  return true;
}

void ReturnFreedMemory() { malloc_trim(0); }
