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
