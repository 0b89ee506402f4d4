// Process-wide tuning of the C library's allocator. The program applies it
// first thing at start, before any thread runs; the benchmarks that measure
// the program's work apply it too.
//
// Large documents are parsed and turned into object trees on the HTTP
// client's completion threads and freed later on other threads (the request
// that used them, the document cache's sweep). With glibc's fast bins every
// such small free is parked in the allocating thread's arena until that
// arena's next large request consolidates them all at once: about 75 ms for a
// 10,000-child listing, more than its parse. Without fast bins a free merges
// at once; small allocations that stay on one thread still go through the
// per-thread cache.
#pragma once

//
// Memory freed is given back to the system. A large document's download
// (one block of its size) goes to pages of its own, unmapped when freed; an
// arena keeps at most 128 KiB of free memory at its top. glibc
// would otherwise raise both limits to the size of the largest block freed,
// so that after one large document every arena could keep about twice its
// size unused for the rest of the process.
//
// At most two arenas per core, however many threads allocate (see
// MemoryAllocator.cpp).
//
// Turns the fast bins off, fixes both limits and bounds the arenas. Returns
// false, after a WARN line, when the allocator refuses (a replaced allocator,
// such as a sanitizer's).
bool TuneMemoryAllocator();

// The number of arenas TuneMemoryAllocator allows: two per core.
unsigned MaxMemoryArenas();

// Gives the free pages of every arena back to the system (malloc_trim). A
// large document's tree is spread over the pages of the completion thread's
// arena that parsed it; glibc returns only the free memory at an arena's top
// on its own, so once such a tree is freed the process would otherwise keep
// its full size. Costs a walk of every arena: call it after freeing much,
// not after each free.
void ReturnFreedMemory();
