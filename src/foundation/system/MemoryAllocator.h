// Process-wide tuning of the C library's allocator, for speed with bounded
// memory. The program applies it first thing at start, before any thread
// runs; the benchmarks that measure the program's work apply it too. Memory
// freed while the process works stays with the allocator for the next
// request; it goes back to the system once the process is quiet, and once a
// minute under a load that never pauses (IdleMemoryReturn.h).
//
// Large documents are parsed and turned into object trees on the HTTP
// client's completion threads and freed later on other threads (the request
// that used them, the document cache's sweep). With glibc's fast bins every
// such small free is parked in the allocating thread's arena until that
// arena's next large request consolidates them all at once: about 75 ms for a
// 10,000-child listing, more than its parse. Without fast bins a free merges
// at once; small allocations that stay on one thread still go through the
// per-thread cache.
//
// A block of 1 MiB or more (a large document's download, a long answer) gets
// pages of its own, unmapped when freed; an arena keeps at most 2 MiB of free
// memory at its top while the process works, 128 KiB once it is quiet. glibc
// would otherwise raise both limits to the size of the largest block freed,
// so that after one large document every arena could keep about twice its
// size unused for the rest of the process.
//
// At most two arenas per core, however many threads allocate (see
// MemoryAllocator.cpp).
#pragma once

// Turns the fast bins off, fixes both limits and bounds the arenas. Returns
// false, after a WARN line, when the allocator refuses (a replaced allocator,
// such as a sanitizer's).
bool TuneMemoryAllocator();

// The number of arenas TuneMemoryAllocator allows: two per core.
unsigned MaxMemoryArenas();

// Gives the free pages of every arena back to the system (malloc_trim), and
// the free memory at the top of the main one; from now on an arena keeps at
// most 128 KiB free at its top, so that the tops of the other arenas go back
// as their threads free memory beside them (a connection task ending). Costs
// a walk of every arena, and memory given back faults in again when next
// used: call it when the process has gone quiet, not at every request.
void ReturnFreedMemory();

// Lets an arena keep up to 2 MiB free at its top again, as TuneMemoryAllocator
// did: for when the process works again after ReturnFreedMemory.
void KeepFreedMemoryForWork();
