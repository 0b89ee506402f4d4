#include "foundation/system/MemoryAllocator.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempEnvironment.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Bytes of small chunks that one thread allocated and another freed, still
// parked in fast bins afterwards.
size_t FastBinBytesAfterCrossThreadFrees() {
  std::vector<void*> blocks(4000);
  std::thread([&] {
    for (void*& block : blocks) block = std::malloc(48);
  }).join();
  for (void* block : blocks) std::free(block);
  return mallinfo2().fsmblks;
}

// Resident memory of the process. Read without allocating: a block made
// here and kept in the thread's cache of freed blocks would sit above the
// blocks a test frees, so that they could never join the arena's top.
long ResidentBytes() {
  char text[128] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t length = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  long size = 0;
  long resident = 0;
  if (length <= 0 || std::sscanf(text, "%ld %ld", &size, &resident) != 2) return 0;
  return resident * sysconf(_SC_PAGESIZE);
}

constexpr long kMegabyte = 1 << 20;

// Arenas the allocator has made so far (malloc_info lists each as a heap).
size_t ArenaCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  malloc_info(0, stream);
  std::fclose(stream);
  size_t count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

}  // namespace

TEST(MemoryAllocatorTest, CrossThreadFreesNoLongerWaitInFastBins) {
  const TempEnvironment environment;
  const LogCapture log;
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer's own allocator ignores the C library's settings";
  if (kAddressSanitizer) {
    // AddressSanitizer's allocator refuses the tuning: the refusal is reported.
    EXPECT_FALSE(TuneMemoryAllocator());
    EXPECT_EQ(log.count("Memory allocator: could not turn off fast bins"), 1u);
    return;
  }
  ASSERT_GT(FastBinBytesAfterCrossThreadFrees(), 0u) << "the fixture must park chunks in fast bins first";
  ASSERT_TRUE(TuneMemoryAllocator());
  EXPECT_EQ(FastBinBytesAfterCrossThreadFrees(), 0u);
  EXPECT_EQ(log.count("Memory allocator"), 0u);
}

TEST(MemoryAllocatorTest, FreedMemoryGoesBackToTheSystem) {
  if (kThreadSanitizer || kAddressSanitizer) GTEST_SKIP() << "a sanitizer's allocator manages its own memory";
  ASSERT_TRUE(TuneMemoryAllocator());
  // As a large document: a download in one block, then a tree of small
  // blocks made on another thread (an arena of its own), all freed while
  // one block made last stays, so the arena cannot shrink from its top.
  void* pin = nullptr;
  long afterFree = 0;
  const long before = ResidentBytes();
  std::thread([&] {
    for (int round = 0; round < 2; ++round) {
      void* download = std::malloc(16 * kMegabyte);
      std::memset(download, 'x', 16 * kMegabyte);
      std::free(download);
    }
    std::vector<void*> tree(400000);
    for (void*& node : tree) {
      node = std::malloc(160);
      std::memset(node, 'x', 160);
    }
    pin = std::malloc(160);
    for (void* node : tree) std::free(node);
    afterFree = ResidentBytes();
  }).join();
  ASSERT_GT(afterFree - before, 40 * kMegabyte) << "the freed tree must still be resident before the test";
  ReturnFreedMemory();
  EXPECT_LT(ResidentBytes() - before, 8 * kMegabyte);
  std::free(pin);
  KeepFreedMemoryForWork();
}

// Memory freed at an arena's top stays there for the next request up to a
// bound while the process works, and what is beyond it goes back to the
// system on its own: a lower bound gave back and faulted in again the memory
// of every request, a higher one added up to every arena's own high-water
// mark. Once the process is quiet, little stays.
TEST(MemoryAllocatorTest, FreedMemoryAtAnArenasTopStaysUpToABoundWhileWorking) {
  if (kThreadSanitizer || kAddressSanitizer) GTEST_SKIP() << "a sanitizer's allocator manages its own memory";
  ASSERT_TRUE(TuneMemoryAllocator());
  enum Pace { kWorking, kQuiet };
  struct Case {
    Pace pace;
    long freed;
    long givenBackAtLeast;
    long givenBackBelow;
  };
  // The bound is 2 MiB while working, 128 KiB when quiet. A thread may be
  // given an arena that an ended one left with memory at its top, so what is
  // measured is what the free gives back, not what stays.
  const Case cases[] = {
      {kWorking, kMegabyte, -kMegabyte / 4, kMegabyte / 4},
      {kWorking, 3 * kMegabyte / 2, -kMegabyte / 4, kMegabyte / 4},
      {kWorking, 8 * kMegabyte, 8 * kMegabyte - 5 * kMegabyte / 2, 16 * kMegabyte},
      {kQuiet, kMegabyte, 3 * kMegabyte / 4, 2 * kMegabyte},
      {kWorking, kMegabyte, -kMegabyte / 4, kMegabyte / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.freed) + (c.pace == kQuiet ? " quiet" : " working"));
    if (c.pace == kQuiet) {
      ReturnFreedMemory();
    } else {
      KeepFreedMemoryForWork();
    }
    long grown = 0;
    long afterFree = 0;
    std::thread([&] {
      std::vector<void*> blocks(static_cast<size_t>(c.freed / 160));
      for (void*& block : blocks) {
        block = std::malloc(160);
        std::memset(block, 'x', 160);
      }
      grown = ResidentBytes();
      // In the order made: the first few wait in the thread's cache below the
      // others, which join the top.
      for (void* block : blocks) std::free(block);
      afterFree = ResidentBytes();
    }).join();
    EXPECT_GE(grown - afterFree, c.givenBackAtLeast);
    EXPECT_LT(grown - afterFree, c.givenBackBelow);
  }
  KeepFreedMemoryForWork();
}

// Many threads allocating at once share a few arenas instead of one each.
TEST(MemoryAllocatorTest, ThreadsShareABoundedNumberOfArenas) {
  if (kThreadSanitizer || kAddressSanitizer) GTEST_SKIP() << "a sanitizer's allocator manages its own memory";
  ASSERT_TRUE(TuneMemoryAllocator());
  const size_t before = ArenaCount();
  const int threadCount = static_cast<int>(MaxMemoryArenas()) + 24;
  std::mutex mutex;
  std::condition_variable allocated;
  int waiting = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < threadCount; ++i) {
    // Every thread holds its block until all have allocated, so none hands
    // its arena on to the next.
    threads.emplace_back([&] {
      void* block = std::malloc(4096);
      std::unique_lock lock(mutex);
      ++waiting;
      allocated.notify_all();
      allocated.wait(lock, [&] { return waiting == threadCount; });
      lock.unlock();
      std::free(block);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The main arena is one of the heaps listed.
  EXPECT_LE(ArenaCount(), std::max<size_t>(before, MaxMemoryArenas()));
}
