// The processors this process may run on: what a pool sizes its threads by
// (the machine may have more, kept for others by the process's affinity).
//
// Threading: any thread.
#pragma once

#include <cstddef>

// The processors the calling thread may run on (its affinity), at least 1.
size_t UsableProcessorCount();
