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

// Turns the fast bins off. Returns false, after a WARN line, when the
// allocator refuses (a replaced allocator, such as a sanitizer's).
bool TuneMemoryAllocator();
