#include "foundation/system/MemoryAllocator.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

#include "foundation/logging/Log.h"

namespace {

// Blocks of at least this size are mapped on their own.
constexpr int kMapThreshold = 1 << 20;
// Free memory at an arena's top beyond this goes back to the system at once,
// while the process works. A request's memory comes and goes at the top of
// its thread's arena: with a limit below a request's swing, the same pages
// went back and faulted in again at every request (at 128 KiB, 16 clients
// paging a 1,000-child folder took about twice the page faults and half as
// much system time again as at 1 MiB or more).
constexpr int kTrimThresholdWorking = 2 << 20;
// The same once the process is quiet. malloc_trim gives back the free pages
// between blocks and the main arena's top, not another arena's top, which
// goes back only as its own threads free memory beside it (a connection
// task ending): at the working limit every arena a load used kept up to
// 2 MiB there for good (after a minute of 64 browsing clients and 32
// streams, 7 MB more resident than with this limit).
constexpr int kTrimThresholdQuiet = 128 << 10;
// Arenas allowed per core (the library's default is eight). Each arena keeps
// the most it ever held (its top up to the trim threshold, and freed blocks
// between live ones until the process goes quiet), and with one per thread
// under a load of a hundred connection tasks every arena in turn reaches its
// own high-water mark: resident memory kept rising for many minutes. Shared
// by more threads, fewer arenas reach theirs sooner and hold less in all. One
// per core was too few: sixteen clients paging a large folder on eight cores
// lost a fifth of their answers to waits for arena locks; two per core lost
// none.
constexpr unsigned kArenasPerCore = 2;

}  // namespace

bool TuneMemoryAllocator() {
  // mallopt answers 1 on success.
  if (mallopt(M_MXFAST, 0) != 1) {
    Log::Printf(LogLevel::Warn, "Memory allocator: could not turn off fast bins");
    return false;
  }
  if (mallopt(M_MMAP_THRESHOLD, kMapThreshold) != 1 || mallopt(M_TRIM_THRESHOLD, kTrimThresholdWorking) != 1) {
    Log::Printf(LogLevel::Warn, "Memory allocator: could not set the limits of unused memory");
    return false;
  }
  if (mallopt(M_ARENA_MAX, static_cast<int>(MaxMemoryArenas())) != 1) {
    Log::Printf(LogLevel::Warn, "Memory allocator: could not bound the number of arenas");
    return false;
  }
  return true;
}

unsigned MaxMemoryArenas() { return kArenasPerCore * std::max(1u, std::thread::hardware_concurrency()); }

void ReturnFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdQuiet);
  malloc_trim(0);
}

void KeepFreedMemoryForWork() { mallopt(M_TRIM_THRESHOLD, kTrimThresholdWorking); }
