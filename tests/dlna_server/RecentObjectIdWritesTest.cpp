#include "dlna_server/RecentObjectIdWrites.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kWindow = 60;
constexpr int64_t kStart = 1'700'000'000;

std::string RecentRowKey(int row) { return "o" + std::to_string(row); }
std::string RecentRowFingerprint(int row) { return "fingerprint of " + std::to_string(row); }

// A fingerprint changed in any one byte, whatever its length, wherever
// the byte lies (in whole words, in the last partial one) and whichever
// field holds it (the first, a middle one, the last), or split into fields
// differently, digests differently; the same fields digest the same.
TEST(RecentObjectIdWritesTest, FingerprintsDifferingAnywhereDigestApart) {
  enum class Place { kFirst, kMiddle, kLast };
  const auto digestAt = [](Place place, std::string_view text) {
    switch (place) {
      case Place::kFirst:
        return RecentObjectIdWrites::FingerprintOf({text, "middle", "after"});
      case Place::kMiddle:
        return RecentObjectIdWrites::FingerprintOf({"before", text, "after"});
      case Place::kLast:
        return RecentObjectIdWrites::FingerprintOf({"before", "middle", text});
    }
    return RecentObjectIdWrites::Digest{};
  };
  for (const Place place : {Place::kFirst, Place::kMiddle, Place::kLast}) {
    for (std::size_t size = 0; size <= 24; ++size) {
      SCOPED_TRACE("field " + std::to_string(static_cast<int>(place)) + " of " + std::to_string(size) + " bytes");
      std::string text;
      for (std::size_t index = 0; index < size; ++index) text += static_cast<char>('a' + index);
      const auto digest = digestAt(place, text);
      EXPECT_EQ(digestAt(place, std::string(text)), digest);
      for (std::size_t index = 0; index < size; ++index) {
        std::string changed = text;
        changed[index] = '#';
        EXPECT_NE(digestAt(place, changed), digest) << "byte " << index;
      }
      EXPECT_NE(digestAt(place, text + '\0'), digest);
    }
  }
  for (std::size_t size = 1; size <= 24; ++size) {
    std::string text;
    for (std::size_t index = 0; index < size; ++index) text += static_cast<char>('a' + index);
    const auto digest = RecentObjectIdWrites::FingerprintOf({"before", text, "after"});
    const std::string_view whole(text);
    EXPECT_NE(
        RecentObjectIdWrites::FingerprintOf({"before", whole.substr(0, size - 1), whole.substr(size - 1), "after"}),
        digest);
    EXPECT_NE(RecentObjectIdWrites::FingerprintOf({"before" + text, "after"}), digest) << size;
  }
  EXPECT_NE(RecentObjectIdWrites::FingerprintOf({"ab", "c"}), RecentObjectIdWrites::FingerprintOf({"a", "bc"}));
  EXPECT_NE(RecentObjectIdWrites::FingerprintOf({"abc", ""}), RecentObjectIdWrites::FingerprintOf({"abc"}));
}

// Rows arrive in waves a window apart, far more than one sweep's worth each:
// through every sweep the table answers exactly as without one, and it
// holds no more than about one and a half waves.
TEST(RecentObjectIdWritesTest, AnswersStayExactWhileStaleRowsAreDropped) {
  RecentObjectIdWrites recent(kWindow);
  constexpr int kWave = 20'000;
  for (int wave = 0; wave < 5; ++wave) {
    const int64_t now = kStart + wave * kWindow;
    for (int row = wave * kWave; row < (wave + 1) * kWave; ++row) {
      // A row of the last wave written again as it was: its time moves on.
      const int old = row - kWave;
      if (old >= 0 && old % 1000 == 0) recent.rememberRow(RecentRowKey(old), RecentRowFingerprint(old), now);
      recent.rememberRow(RecentRowKey(row), RecentRowFingerprint(row), now);
    }
    EXPECT_LE(recent.rowCount(), kWave + kWave / 2 + 4096U) << "wave " << wave;
    for (int row = 0; row < (wave + 1) * kWave; row += 97) {
      const bool thisWave = row >= wave * kWave;
      const bool rewritten = row >= (wave - 1) * kWave && row < wave * kWave && row % 1000 == 0;
      SCOPED_TRACE("wave " + std::to_string(wave) + ", row " + std::to_string(row));
      EXPECT_EQ(recent.rowIsCurrent(RecentRowKey(row), RecentRowFingerprint(row), now + kWindow - 1, nullptr),
                thisWave || rewritten);
      EXPECT_FALSE(recent.rowIsCurrent(RecentRowKey(row), RecentRowFingerprint(row + 1), now, nullptr));
    }
  }
}

// A transaction's own writes answer before the committed ones, and become
// committed (with the commit's time) only when it commits.
TEST(RecentObjectIdWritesTest, PendingWritesWinAndLastFromTheirCommit) {
  RecentObjectIdWrites recent(kWindow);
  recent.rememberRow("o1", "old", kStart);
  recent.rememberServer("m", RecentObjectIdWrites::RecordText({"http://a/", "t"}));
  RecentObjectIdWrites::Pending pending;
  pending.addRow("o1", "new");
  pending.addServer("m", RecentObjectIdWrites::RecordText({"http://b/", "t"}));
  EXPECT_TRUE(recent.rowIsCurrent("o1", "new", kStart, &pending));
  EXPECT_FALSE(recent.rowIsCurrent("o1", "old", kStart, &pending));
  EXPECT_TRUE(recent.rowIsCurrent("o1", "old", kStart, nullptr));
  EXPECT_TRUE(recent.serverIsCurrent("m", {"http://b/", "t"}, &pending));
  EXPECT_FALSE(recent.serverIsCurrent("m", {"http://b/", "t"}, nullptr));
  // A record is its URL and token exactly, not their joined text.
  EXPECT_FALSE(recent.serverIsCurrent("m", {"http://a/t", ""}, nullptr));

  recent.commit(pending, kStart + 30);
  EXPECT_TRUE(recent.rowIsCurrent("o1", "new", kStart + 30 + kWindow - 1, nullptr));
  EXPECT_FALSE(recent.rowIsCurrent("o1", "new", kStart + 30 + kWindow, nullptr));
  // A clock set back makes the row stale.
  EXPECT_FALSE(recent.rowIsCurrent("o1", "new", kStart + 29, nullptr));
  EXPECT_TRUE(recent.serverIsCurrent("m", {"http://b/", "t"}, nullptr));
  recent.clear();
  EXPECT_EQ(recent.rowCount(), 0U);
  EXPECT_FALSE(recent.serverIsCurrent("m", {"http://b/", "t"}, nullptr));
}

// Paging threads check rows while others commit transactions and single
// writes: a check never misses a row committed before it, whatever else is
// being written, and every write lands once.
TEST(RecentObjectIdWritesTest, ChecksAndWritesFromManyThreads) {
  RecentObjectIdWrites recent(kWindow);
  constexpr int kKnown = 2000;
  constexpr int kWriters = 4;
  constexpr int kWrittenEach = 3000;
  for (int row = 0; row < kKnown; ++row) recent.rememberRow(RecentRowKey(row), RecentRowFingerprint(row), kStart);

  std::atomic<int> misses{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int reader = 0; reader < 8; ++reader) {
    threads.emplace_back([&, reader] {
      do {
        for (int row = reader; row < kKnown; row += 3) {
          if (!recent.rowIsCurrent(RecentRowKey(row), RecentRowFingerprint(row), kStart, nullptr)) ++misses;
          if (recent.rowIsCurrent(RecentRowKey(row), RecentRowFingerprint(row + 1), kStart, nullptr)) ++misses;
        }
      } while (writing.load());
    });
  }
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      const int first = kKnown + writer * kWrittenEach;
      for (int row = first; row < first + kWrittenEach; row += 100) {
        RecentObjectIdWrites::Pending pending;
        for (int own = row; own < row + 50; ++own) pending.addRow(RecentRowKey(own), RecentRowFingerprint(own));
        recent.commit(pending, kStart);
        for (int own = row + 50; own < row + 100; ++own) {
          recent.rememberRow(RecentRowKey(own), RecentRowFingerprint(own), kStart);
        }
        if (!recent.rowIsCurrent(RecentRowKey(row), RecentRowFingerprint(row), kStart, nullptr)) ++misses;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(recent.rowCount(), static_cast<std::size_t>(kKnown + kWriters * kWrittenEach));
  for (int row = 0; row < kKnown + kWriters * kWrittenEach; ++row) {
    ASSERT_TRUE(recent.rowIsCurrent(RecentRowKey(row), RecentRowFingerprint(row), kStart, nullptr)) << row;
  }
}

// Rows checked together answer exactly as each checked alone, whatever
// their case and however many are checked at once (more than one group,
// over every shard, a key given twice).
TEST(RecentObjectIdWritesTest, BatchChecksAnswerAsSingleChecks) {
  struct Case {
    const char* name;
    bool current;
    // The same without the transaction's writes.
    bool committedCurrent;
  };
  // Each case's rows: "<case> <n>", written (or not) so as to give the case.
  const Case cases[] = {
      {"found", true, true},
      {"absent", false, false},
      {"stale", false, false},
      {"clock set back", false, false},
      {"changed fingerprint", false, false},
      {"longer key", false, false},
      {"pending same", true, true},
      {"pending changed", false, true},
      {"pending only", true, false},
  };
  constexpr int kRowsPerCase = 9;
  const int64_t now = kStart + 100;
  RecentObjectIdWrites recent(kWindow);
  RecentObjectIdWrites::Pending pending;
  const auto keyOf = [](const Case& kind, int row) { return std::string(kind.name) + ' ' + std::to_string(row); };
  for (const Case& kind : cases) {
    const std::string_view name = kind.name;
    for (int row = 0; row < kRowsPerCase; ++row) {
      const std::string key = keyOf(kind, row);
      const std::string fingerprint = RecentRowFingerprint(row);
      if (name == "found" || name == "pending same") recent.rememberRow(key, fingerprint, now - kWindow + 1);
      if (name == "stale") recent.rememberRow(key, fingerprint, now - kWindow);
      if (name == "clock set back") recent.rememberRow(key, fingerprint, now + 1);
      if (name == "changed fingerprint") recent.rememberRow(key, fingerprint + '\0', now);
      if (name == "longer key") recent.rememberRow(key + 'x', fingerprint, now);
      if (name == "pending same") pending.addRow(key, fingerprint);
      if (name == "pending changed") {
        recent.rememberRow(key, fingerprint, now);
        pending.addRow(key, fingerprint + "!");
      }
      if (name == "pending only") pending.addRow(key, fingerprint);
    }
  }
  for (const bool withPending : {false, true}) {
    const RecentObjectIdWrites::Pending* given = withPending ? &pending : nullptr;
    // The cases interleaved, and the first row given again at the end.
    std::vector<std::string> keys;
    std::vector<std::string> fingerprints;
    std::vector<const Case*> kinds;
    for (int row = 0; row < kRowsPerCase; ++row) {
      for (const Case& kind : cases) {
        keys.push_back(keyOf(kind, row));
        fingerprints.push_back(RecentRowFingerprint(row));
        kinds.push_back(&kind);
      }
    }
    keys.push_back(keys.front());
    fingerprints.push_back(fingerprints.front());
    kinds.push_back(kinds.front());
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}, keys.size()}) {
      std::vector<RecentObjectIdWrites::RowCheck> checks;
      for (std::size_t index = 0; index < count; ++index) {
        checks.push_back({keys[index], RecentObjectIdWrites::FingerprintOf({fingerprints[index]}), !withPending});
      }
      recent.rowsAreCurrent(checks, now, given);
      for (std::size_t index = 0; index < count; ++index) {
        SCOPED_TRACE(keys[index] + (withPending ? " with the transaction" : " without it") + ", " +
                     std::to_string(count) + " at once");
        EXPECT_EQ(checks[index].current, withPending ? kinds[index]->current : kinds[index]->committedCurrent);
        EXPECT_EQ(checks[index].current, recent.rowIsCurrent(keys[index], fingerprints[index], now, given));
      }
    }
  }
}

// Checks of many rows at once, over many shards, while others commit
// transactions, write single rows and drop stale ones: none misses a row
// committed before it, and none waits for ever.
TEST(RecentObjectIdWritesTest, BatchChecksAndWritesFromManyThreads) {
  RecentObjectIdWrites recent(kWindow);
  constexpr int kKnown = 2000;
  constexpr int kBatch = 40;
  for (int row = 0; row < kKnown; ++row) recent.rememberRow(RecentRowKey(row), RecentRowFingerprint(row), kStart);

  std::atomic<int> misses{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int reader = 0; reader < 6; ++reader) {
    threads.emplace_back([&, reader] {
      std::vector<std::string> keys;
      std::vector<RecentObjectIdWrites::RowCheck> checks;
      do {
        for (int first = reader; first + kBatch <= kKnown; first += kBatch) {
          keys.clear();
          checks.clear();
          for (int row = first; row < first + kBatch; ++row) keys.push_back(RecentRowKey(row));
          for (int row = first; row < first + kBatch; ++row) {
            // Every other row with a fingerprint never written.
            const int written = row % 2 == 0 ? row : row + 1;
            checks.push_back({keys[row - first], RecentObjectIdWrites::FingerprintOf({RecentRowFingerprint(written)})});
          }
          recent.rowsAreCurrent(checks, kStart, nullptr);
          for (int row = first; row < first + kBatch; ++row) {
            if (checks[row - first].current != (row % 2 == 0)) ++misses;
          }
        }
      } while (writing.load());
    });
  }
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 3; ++writer) {
    writers.emplace_back([&, writer] {
      const int first = kKnown + writer * 3000;
      for (int row = first; row < first + 3000; row += 100) {
        RecentObjectIdWrites::Pending pending;
        for (int own = row; own < row + 50; ++own) pending.addRow(RecentRowKey(own), RecentRowFingerprint(own));
        recent.commit(pending, kStart);
        for (int own = row + 50; own < row + 100; ++own) {
          recent.rememberRow(RecentRowKey(own), RecentRowFingerprint(own), kStart);
        }
        // Nothing is stale: every shard is taken in turn and kept as it is.
        EXPECT_EQ(recent.dropStale(kStart), 0U);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(recent.rowCount(), static_cast<std::size_t>(kKnown + 3 * 3000));
}

}  // namespace

// Dropping the stale rows (a quiet process) forgets exactly those: fresh
// rows still answer, and a row's other fingerprints never do.
TEST(RecentObjectIdWritesTest, DroppingStaleRowsKeepsTheFreshOnes) {
  RecentObjectIdWrites recent(kWindow);
  for (int row = 0; row < 1000; ++row) recent.rememberRow(RecentRowKey(row), RecentRowFingerprint(row), kStart);
  for (int row = 1000; row < 1500; ++row) {
    recent.rememberRow(RecentRowKey(row), RecentRowFingerprint(row), kStart + kWindow);
  }
  EXPECT_EQ(recent.dropStale(kStart + kWindow), 1000U);
  EXPECT_EQ(recent.rowCount(), 500U);
  for (int row = 0; row < 1500; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(recent.rowIsCurrent(RecentRowKey(row), RecentRowFingerprint(row), kStart + kWindow, nullptr),
              row >= 1000);
    EXPECT_FALSE(recent.rowIsCurrent(RecentRowKey(row), RecentRowFingerprint(row) + '\0', kStart + kWindow, nullptr));
  }
  EXPECT_EQ(recent.dropStale(kStart + 2 * kWindow), 500U);
  EXPECT_EQ(recent.rowCount(), 0U);
}
