#include "foundation/system/MemoryAllocator.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

#include "foundation/logging/Log.h"

namespace {

// Blocks of at least this size are mapped on their own.
constexpr int kMapThreshold = 1 << 20;
// Free memory at an arena's top beyond this goes back to the system. Every
// arena keeps up to this much, and over a long load each one's top reaches
// its own high-water mark in turn (a moment's burst of large answers there):
// at 4 MiB the arenas' tops kept resident memory rising by megabytes for many
// minutes, which ReturnFreedMemory cannot lower (malloc_trim gives back the
// free pages between blocks, not an arena's top).
constexpr int kTrimThreshold = 128 << 10;
// Arenas allowed per core (the library's default is eight). Each arena keeps
// the most it ever held (its top up to the trim threshold, and freed blocks
// between live ones), and with one per thread under a load of a hundred
// connection tasks every arena in turn reaches its own high-water mark:
// resident memory kept rising for many minutes. Shared by more threads, fewer
// arenas reach theirs sooner and hold less in all. One per core was too few:
// sixteen clients paging a large folder on eight cores lost a fifth of their
// answers to waits for arena locks; two per core lost none.
constexpr unsigned kArenasPerCore = 2;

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
  if (mallopt(M_ARENA_MAX, static_cast<int>(MaxMemoryArenas())) != 1) {
    Log::Printf(LogLevel::Warn, "Memory allocator: could not bound the number of arenas");
    return false;
  }
  return true;
}

unsigned MaxMemoryArenas() { return kArenasPerCore * std::max(1u, std::thread::hardware_concurrency()); }

void ReturnFreedMemory() { malloc_trim(0); }
