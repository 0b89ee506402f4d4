/*
 * Checks how TunablesWithThreadCacheLimit extends a colon-separated list of glibc tunables. An
 * unset or empty list becomes the limit alone, and other lists keep their entries with the limit
 * appended. A list that already sets the limit gives nullopt, whatever its value.
 */
#include "foundation/system/ThreadCacheLimit.h"

#include <gtest/gtest.h>

TEST(ThreadCacheLimitTest, TheLimitIsAddedOnceAndAnOperatorsOwnIsKept) {
  // A null current stands for an unset variable, and nullopt means that there is nothing to
  // change.
  struct Case {
    const char* current;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.tcache_max=256"},
      {"", "glibc.malloc.tcache_max=256"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.tcache_max=256"},
      // Set already: by the restart itself (no second one), or by the operator.
      {"glibc.malloc.tcache_max=256", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_max=0", std::nullopt},
      {"glibc.malloc.tcache_max=4096:glibc.malloc.arena_max=2", std::nullopt},
      // Names that only begin like it are other tunables.
      {"glibc.malloc.tcache_max_extra=1", "glibc.malloc.tcache_max_extra=1:glibc.malloc.tcache_max=256"},
      {"glibc.malloc.tcache_count=0", "glibc.malloc.tcache_count=0:glibc.malloc.tcache_max=256"},
      {"x.glibc.malloc.tcache_max=1", "x.glibc.malloc.tcache_max=1:glibc.malloc.tcache_max=256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current != nullptr ? c.current : "(unset)");
    EXPECT_EQ(TunablesWithThreadCacheLimit(c.current), c.expected);
  }
}
