/*
 * Checks that the usable processor count follows the calling thread's affinity mask.
 */
#include "foundation/threads/UsableProcessors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "support/OnOneProcessor.h"

namespace {

TEST(UsableProcessorsTest, FollowTheAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableProcessorCount(), static_cast<size_t>(CPU_COUNT(&all)));
  {
    const OnOneProcessor pinned;
    ASSERT_TRUE(pinned.pinned());
    EXPECT_EQ(UsableProcessorCount(), 1u);
  }
  // Leaving the block must bring the whole mask back, so a count kept from the pinned block would
  // fail here.
  EXPECT_EQ(UsableProcessorCount(), static_cast<size_t>(CPU_COUNT(&all)));
}

}  // namespace
