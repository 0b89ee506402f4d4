/*
 * Turns off glibc's fast bins by setting their largest request size to 0.
 */
#include "MemoryAllocator.h"

#include <malloc.h>

#include "Log.h"

bool TuneMemoryAllocator() {
  // mallopt answers 1 on success.
  if (mallopt(M_MXFAST, 0) == 1) return true;
  Log::Printf(LogLevel::Warn, "Memory allocator: could not turn off fast bins");
  return false;
}
