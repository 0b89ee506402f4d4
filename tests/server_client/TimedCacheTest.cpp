#include "server_client/TimedCache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr int64_t kMaxAge = 30;
constexpr int kSweepPeriod = 5;
constexpr int64_t kStart = 1'700'000'000;

// A cache whose clock the test moves by hand.
class TimedCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<std::string> storeAt(int64_t time, const std::string& key, const std::string& text) {
    now_ = time;
    auto value = std::make_shared<std::string>(text);
    cache_.store(key, value);
    return value;
  }
  std::shared_ptr<std::string> lookupAt(int64_t time, const std::string& key) {
    now_ = time;
    return cache_.lookup(key);
  }

  int64_t now_ = kStart;
  TimedCache<std::string> cache_{kMaxAge, kSweepPeriod, [this] { return now_; }};
};

TEST_F(TimedCacheTest, ReturnsStoredValueUntilMaxAgeHasPassed) {
  struct Case {
    int64_t age;
    bool fresh;
  };
  for (const Case& c : {Case{0, true}, Case{kMaxAge - 1, true}, Case{kMaxAge, true}, Case{kMaxAge + 1, false},
                        Case{10 * kMaxAge, false}}) {
    SCOPED_TRACE(c.age);
    const std::string key = "age-" + std::to_string(c.age);
    const auto stored = storeAt(kStart, key, key);
    EXPECT_EQ(lookupAt(kStart + c.age, key), c.fresh ? stored : nullptr);
  }
  EXPECT_EQ(lookupAt(kStart, "never-stored"), nullptr);
}

TEST_F(TimedCacheTest, LookupRenewsTheEntry) {
  const auto stored = storeAt(kStart, "k", "v");
  EXPECT_EQ(lookupAt(kStart + 20, "k"), stored);
  EXPECT_EQ(lookupAt(kStart + 20 + kMaxAge, "k"), stored);  // 30 after the last use
  EXPECT_EQ(lookupAt(kStart + 20 + 2 * kMaxAge + 1, "k"), nullptr);
}

TEST_F(TimedCacheTest, StoreReplacesValueAndRevivesStaleEntry) {
  storeAt(kStart, "k", "old");
  ASSERT_EQ(lookupAt(kStart + kMaxAge + 1, "k"), nullptr);
  const auto replacement = storeAt(kStart + kMaxAge + 2, "k", "new");
  EXPECT_EQ(lookupAt(kStart + kMaxAge + 3, "k"), replacement);
}

TEST_F(TimedCacheTest, TimeStampsZeroAndMinusOneAreAlwaysStale) {
  for (const int64_t stamp : {int64_t{0}, int64_t{-1}}) {
    SCOPED_TRACE(stamp);
    storeAt(stamp, "k", "v");
    EXPECT_EQ(lookupAt(stamp, "k"), nullptr);
  }
}

// A stale entry stays in memory until a sweep; the sweep keeps fresh ones.
TEST_F(TimedCacheTest, SweepEveryPeriodRemovesOnlyStaleEntries) {
  const std::weak_ptr<std::string> stale = storeAt(kStart, "stale", "v");
  const auto fresh = storeAt(kStart + kMaxAge, "fresh", "w");
  const int64_t later = kStart + kMaxAge + 1;
  for (int lookup = 1; lookup < kSweepPeriod; ++lookup) {
    EXPECT_EQ(lookupAt(later, "stale"), nullptr);
    EXPECT_FALSE(stale.expired()) << "swept after " << lookup << " lookups";
  }
  EXPECT_EQ(lookupAt(later, "fresh"), fresh);  // the period's last lookup sweeps
  EXPECT_TRUE(stale.expired());
  EXPECT_EQ(lookupAt(later, "fresh"), fresh);
}

// What a quiet process runs: the stale entries go at once, the fresh stay,
// and the lookups' own sweep period is neither counted nor restarted.
TEST_F(TimedCacheTest, SweepStaleRemovesOnlyStaleEntriesWithoutALookup) {
  const std::weak_ptr<std::string> stale = storeAt(kStart, "stale", "v");
  const auto fresh = storeAt(kStart + kMaxAge, "fresh", "w");
  EXPECT_EQ(lookupAt(kStart + kMaxAge, "fresh"), fresh);  // the period's first lookup
  now_ = kStart + kMaxAge + 1;
  EXPECT_EQ(cache_.sweepStale(), 1u);
  EXPECT_TRUE(stale.expired());
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_EQ(cache_.sweepStale(), 0u);

  const std::weak_ptr<std::string> staleLater = storeAt(kStart, "stale", "v");
  for (int lookup = 2; lookup < kSweepPeriod; ++lookup) EXPECT_EQ(lookupAt(kStart + kMaxAge + 1, "fresh"), fresh);
  EXPECT_FALSE(staleLater.expired());
  EXPECT_EQ(lookupAt(kStart + kMaxAge + 1, "fresh"), fresh);  // the period's last lookup sweeps
  EXPECT_TRUE(staleLater.expired());
}

// A second look for a request already counted neither counts towards the
// period nor sweeps, and renews the entry as a lookup does.
TEST_F(TimedCacheTest, RecheckIsNotCountedTowardsTheSweep) {
  const std::weak_ptr<std::string> stale = storeAt(kStart, "stale", "v");
  const auto fresh = storeAt(kStart + 10, "fresh", "w");
  const int64_t later = kStart + kMaxAge + 1;
  for (int lookup = 1; lookup < kSweepPeriod; ++lookup) EXPECT_EQ(lookupAt(later, "stale"), nullptr);
  for (int recheck = 0; recheck < 3 * kSweepPeriod; ++recheck) EXPECT_EQ(cache_.recheck("stale"), nullptr);
  EXPECT_FALSE(stale.expired());
  EXPECT_EQ(cache_.recheck("fresh"), fresh);  // renewed at `later`
  EXPECT_EQ(lookupAt(later + kMaxAge, "fresh"), fresh);  // the period's last lookup sweeps
  EXPECT_TRUE(stale.expired());
}

// The weight of what is held: stores add, a replaced value and each swept
// one take theirs away; a stale entry weighs until it is swept.
TEST(TimedCacheWeightTest, CountsTheBytesOfEveryValueHeld) {
  int64_t now = kStart;
  TimedCache<const std::string> cache(
      kMaxAge, kSweepPeriod, [&now] { return now; }, [](const std::string& value) { return value.size(); });
  const auto store = [&cache](const std::string& key, std::size_t bytes) {
    cache.store(key, std::make_shared<const std::string>(bytes, 'x'));
  };
  store("a", 100);
  store("b", 20);
  EXPECT_EQ(cache.heldBytes(), 120u);
  store("a", 7);  // replaces 100 bytes
  EXPECT_EQ(cache.heldBytes(), 27u);
  now += 20;
  store("c", 3);
  now = kStart + kMaxAge + 1;  // "a" and "b" are stale, "c" is not
  EXPECT_EQ(cache.lookup("a"), nullptr);
  EXPECT_EQ(cache.heldBytes(), 30u);
  EXPECT_EQ(cache.size(), 3u);
  for (int lookup = 1; lookup < kSweepPeriod; ++lookup) cache.lookup("c");
  EXPECT_EQ(cache.heldBytes(), 3u);
  EXPECT_EQ(cache.size(), 1u);
  store("d", 40);
  now += kMaxAge + 1;
  EXPECT_EQ(cache.sweepStale(), 2u);
  EXPECT_EQ(cache.heldBytes(), 0u);
}

TEST(TimedCacheSweepTest, PeriodZeroNeverSweeps) {
  int64_t now = kStart;
  TimedCache<std::string> cache(kMaxAge, 0, [&now] { return now; });
  auto value = std::make_shared<std::string>("v");
  const std::weak_ptr<std::string> watched = value;
  cache.store("k", std::move(value));
  now += kMaxAge + 1;
  for (int lookup = 0; lookup < 100; ++lookup) EXPECT_EQ(cache.lookup("k"), nullptr);
  EXPECT_FALSE(watched.expired());
}

}  // namespace
