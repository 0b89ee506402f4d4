/*
 * Measures fast-bin contents before and after TuneMemoryAllocator() to show that the call keeps
 * cross-thread frees out of those bins. The setting belongs to the whole process, so the untuned
 * measurement has to come first.
 */
#include "MemoryAllocator.h"

#include <malloc.h>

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
  // join() comes before the frees, as both threads use the blocks vector without a lock.
  std::thread([&] {
    for (void*& block : blocks) block = std::malloc(48);
  }).join();
  for (void* block : blocks) std::free(block);
  return mallinfo2().fsmblks;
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
  // Without this nonzero start, the zero expected after tuning would prove nothing, for the bins
  // might have been empty all along.
  ASSERT_GT(FastBinBytesAfterCrossThreadFrees(), 0u) << "the fixture must park chunks in fast bins first";
  ASSERT_TRUE(TuneMemoryAllocator());
  EXPECT_EQ(FastBinBytesAfterCrossThreadFrees(), 0u);
  EXPECT_EQ(log.count("Memory allocator"), 0u);
}
