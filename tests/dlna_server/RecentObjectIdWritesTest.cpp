#include "dlna_server/RecentObjectIdWrites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr int64_t kWindow = 60;
constexpr int64_t kStart = 1'700'000'000;

std::string RecentRowKey(int row) { return "o" + std::to_string(row); }
std::string RecentRowFingerprint(int row) { return "fingerprint of " + std::to_string(row); }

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

}  // namespace
