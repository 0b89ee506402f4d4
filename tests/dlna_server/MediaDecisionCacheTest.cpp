/*
 * Checks, on a clock set by hand, when a decision cache lets go of its entries. The fixture's
 * cache takes an age limit of 30 seconds, a sweep at every third lookup and a function that reads
 * now_. The tests store decisions by key, move the clock, then ask lookup what is fresh and size
 * what is still held.
 */
#include "dlna_server/MediaDecisionCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "media_decisions/MetadataItemDecisionInfo.h"

namespace {

class MediaDecisionCacheTest : public ::testing::Test {
 protected:
  MediaDecisionCache::Decision decision() const { return std::make_shared<MetadataItemDecisionInfo>(); }

  std::atomic<int64_t> now_{1000};
  MediaDecisionCache cache_{30, 3, [this] { return now_.load(); }};
};

TEST_F(MediaDecisionCacheTest, AHitRefreshesItsEntryAndAStaleOneIsMissed) {
  const auto first = decision();
  cache_.store("/library/metadata/1", first);
  EXPECT_EQ(cache_.lookup("/library/metadata/1"), first);
  EXPECT_EQ(cache_.lookup("/library/metadata/2"), nullptr);
  now_ = 1030;  // 30 seconds after the last use: still fresh, and used again now
  EXPECT_EQ(cache_.lookup("/library/metadata/1"), first);
  // 31 seconds after the use at 1030, one past the limit.
  now_ = 1061;
  EXPECT_EQ(cache_.lookup("/library/metadata/1"), nullptr);
  // A newer decision replaces the stale one.
  const auto second = decision();
  cache_.store("/library/metadata/1", second);
  EXPECT_EQ(cache_.lookup("/library/metadata/1"), second);
}

TEST_F(MediaDecisionCacheTest, EverySweepPeriodthLookupDropsStaleEntries) {
  cache_.store("old", decision());
  // Makes "old" 100 seconds stale, yet it stays counted until the third lookup.
  now_ = 1100;
  cache_.store("new", decision());
  EXPECT_EQ(cache_.lookup("new") != nullptr, true);  // lookup 1
  EXPECT_EQ(cache_.lookup("new") != nullptr, true);  // lookup 2
  EXPECT_EQ(cache_.size(), 2u);
  EXPECT_EQ(cache_.lookup("new") != nullptr, true);  // lookup 3: the sweep
  EXPECT_EQ(cache_.size(), 1u);
}

TEST(MediaDecisionCacheSweepTest, NoSweepWithAPeriodOfZero) {
  int64_t now = 0;
  MediaDecisionCache cache(30, 0, [&] { return now; });
  now = 1;
  cache.store("a", std::make_shared<MetadataItemDecisionInfo>());
  now = 100;
  // The entry is 99 seconds old: each lookup misses it and none removes it.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cache.lookup("a"), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
