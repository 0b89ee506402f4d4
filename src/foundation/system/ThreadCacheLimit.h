// glibc's allocator gives every thread a cache of freed blocks, up to seven
// of each size up to about 1 KiB, which the thread keeps for as long as it
// lives and which keeps those blocks from merging with their free
// neighbours. The number of connection tasks follows the peaks of the load,
// and under a steady load of a hundred clients resident memory rose by 2-3.5
// MB over ten minutes, about 100 KB for each task made after the first
// minute. Limited to blocks of at most 256 bytes (the many short-lived
// strings and records of a request, where the cache pays most), it rose by
// about 1.2 MB and stayed 5-7 MB lower, for about 5% more instructions a
// decision. glibc takes the limit only from the environment
// (GLIBC_TUNABLES) as the process starts, so the program starts itself
// again, once, with it set.
#pragma once

#include <optional>
#include <string>

// The largest block a thread's cache keeps, in bytes.
inline constexpr int kThreadCacheMaxBytes = 256;

// GLIBC_TUNABLES with the limit added to `current` (null: unset), or nullopt
// when `current` already sets it (an operator's own value is kept).
std::optional<std::string> TunablesWithThreadCacheLimit(const char* current);

// Replaces the process by the same program (same pid and arguments) with
// the limit added to its environment, unless it is there already. Returns
// true when no restart was needed, false when it failed (errno says why; the
// program then runs without the limit). Under a tool that runs the program
// (valgrind) set GLIBC_TUNABLES beforehand: the new start would escape it.
// REQUIRES: first thing in main, before any other thread starts.
bool RestartWithThreadCacheLimit(char** argv);
