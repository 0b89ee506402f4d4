#include "foundation/system/MemoryAllocator.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
}

// Memory freed at an arena's top goes back to the system on its own once it
// passes a small bound: each of the arenas keeping a few megabytes there
// added up to every arena's own high-water mark.
TEST(MemoryAllocatorTest, FreedMemoryAtAnArenasTopGoesBackOnItsOwn) {
  if (kThreadSanitizer || kAddressSanitizer) GTEST_SKIP() << "a sanitizer's allocator manages its own memory";
  ASSERT_TRUE(TuneMemoryAllocator());
  long grown = 0;
  long afterFree = 0;
  const long before = ResidentBytes();
  std::thread([&] {
    std::vector<void*> blocks(3 * kMegabyte / 160);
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
  ASSERT_GT(grown - before, 2 * kMegabyte) << "the blocks must be resident before the test";
  EXPECT_LT(afterFree - before, kMegabyte);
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
