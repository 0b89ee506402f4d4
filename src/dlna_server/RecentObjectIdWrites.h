// What this process wrote to the object-id database lately, so that a row
// written again unchanged is not written again at once.
//
// Every Browse records a row for each object of the whole listing, whatever
// page it answers; a client paging through a folder, or many clients on one
// folder, would otherwise rewrite the same rows many times a second under
// the database's one mutex. An unchanged row is written again (refreshing
// its time) once its last write is `window` seconds old; rows expire only
// after 14 days, so its time lags by less than the window.
//
// Server rows have no time: one is skipped only when the last record
// written for its machine identifier is the same, so the last record
// written still wins.
//
// What a transaction writes is remembered only once it commits (`Pending`),
// and everything is forgotten when the file is opened again (it may be
// another file).
//
// A row is remembered by its key and a digest of its fingerprint (a 64-bit
// hash and the length), not the fingerprint's text (its URLs and tokens): a
// large listing leaves tens of thousands of rows here for the window, and
// their texts took several times the memory of the rest. A fingerprint is
// digested from its fields as they lie (FingerprintOf), never joined into
// one text: every row of every answer is checked. A digest is only
// ever compared with the one last written for the same key; a changed row
// whose new fingerprint gave the same digest would at worst have its
// rewrite delayed by the window.
//
// The committed rows of a shard are one flat table (HashedTextMap) looked
// up with the key's hash, worked out once for the shard and the table:
// every row of every answer is checked, and most checks find their row.
//
// Threading: any thread. The rows are spread by key over shards, and a
// write excludes only the checks of its own shards. The checks are by far
// the most calls (every row of every answer, from every paging thread), so
// a check writes nothing that other threads' checks write: it counts itself
// in its thread's reader slot of the shard (a cache line of its own), then
// looks whether a writer is in. A writer takes the shard's mutex, marks the
// shard as being written (later checks wait on the mutex), and waits until
// no check is counted in any slot. With a reader-writer mutex, every check
// wrote the mutex's one word, whose line moved from core to core. Checks of
// several rows at once hold their shards together, taken in the shards'
// order: a writer holds one shard at a time, so no cycle of waits forms. The
// server records have one reader-writer mutex. A `Pending` belongs to one
// transaction.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "dlna_server/HashedTextMap.h"

class RecentObjectIdWrites {
 public:
  // A digest of a row's fingerprint.
  struct Digest {
    uint64_t hash = 0;
    uint64_t size = 0;
    bool operator==(const Digest&) const = default;
  };
  // The digest of the fingerprint made of `fields` in order; the same texts
  // split into fields differently digest differently but by chance. A row
  // is always given the same fields.
  static Digest FingerprintOf(std::initializer_list<std::string_view> fields);

 private:
  struct RowWrite {
    Digest fingerprint;
    int64_t writtenAt = 0;
  };
  // Maps looked up by a view of a text: the checks of rows that need no
  // write make no copies.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <typename Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

 public:
  // A server record, as written: its URL and access token.
  struct ServerRecord {
    std::string_view url;
    std::string_view accessToken;
  };
  // The text a server record is remembered as.
  static std::string RecordText(ServerRecord record);

  // The writes of one transaction, not yet committed.
  class Pending {
   public:
    void addRow(std::string key, Digest fingerprint);
    // The same for a fingerprint of one field.
    void addRow(std::string key, std::string_view fingerprint) { addRow(std::move(key), FingerprintOf({fingerprint})); }
    void addServer(std::string machineIdentifier, std::string record);
    // The record this transaction wrote last for the identifier, or null.
    const std::string* server(std::string_view machineIdentifier) const;

   private:
    friend class RecentObjectIdWrites;
    // What this transaction wrote for the key, or null.
    const RowWrite* row(std::string_view key) const;
    // Their times are set when they commit.
    TextMap<RowWrite> rows_;
    TextMap<std::string> servers_;
  };

  explicit RecentObjectIdWrites(int64_t windowSeconds);

  // True when the row `key` (a table's tag and the row's key) was written
  // with exactly `fingerprint` less than the window before `now`, by
  // `pending` or by a committed write.
  bool rowIsCurrent(std::string_view key, Digest fingerprint, int64_t now, const Pending* pending) const;
  // The same for a fingerprint of one field.
  bool rowIsCurrent(std::string_view key, std::string_view fingerprint, int64_t now, const Pending* pending) const {
    return rowIsCurrent(key, FingerprintOf({fingerprint}), now, pending);
  }
  // A row to check with rowsAreCurrent, and its answer.
  struct RowCheck {
    std::string_view key;
    Digest fingerprint;
    bool current = false;
  };
  // Sets each row's `current` as rowIsCurrent would. A few rows at a time
  // are looked up under one hold of their shards, so that their cache
  // misses overlap instead of following one another.
  void rowsAreCurrent(std::span<RowCheck> rows, int64_t now, const Pending* pending) const;
  // True when the last server record written for `machineIdentifier` is
  // `record`.
  bool serverIsCurrent(std::string_view machineIdentifier, ServerRecord record, const Pending* pending) const;

  // Changes whenever a server record may have changed, and differs from
  // every other table's: a caller that found records current may take them
  // as current again while it stays the same. Read it before the checks.
  uint64_t serversVersion() const { return serversVersion_.load(std::memory_order_acquire); }

  // Writes that committed at `now`.
  void rememberRow(std::string_view key, Digest fingerprint, int64_t now);
  // The same for a fingerprint of one field.
  void rememberRow(std::string_view key, std::string_view fingerprint, int64_t now) {
    rememberRow(key, FingerprintOf({fingerprint}), now);
  }
  void rememberServer(std::string machineIdentifier, std::string record);
  void commit(Pending& pending, int64_t now);

  void clear();
  // Forgets the rows last written a window or more before `now`, as the
  // sweeps of later writes would; how many. For a process gone quiet.
  std::size_t dropStale(int64_t now);
  // How many rows are remembered, stale ones not yet dropped included.
  std::size_t rowCount() const;

 private:
  // Checks under way in one reader slot of a shard. Threads take the slots
  // in turn; beyond kReaderSlotCount threads, some share one.
  struct alignas(64) ReaderCount {
    std::atomic<uint32_t> count{0};
  };
  static constexpr std::size_t kReaderSlotCount = 16;
  // Rows whose key hashes to one shard; aligned apart so that checks on
  // different shards touch no common cache line.
  struct alignas(64) RowShard {
    // Held by the shard's writer; a check that finds `writing` set waits
    // for it here.
    std::mutex writeMutex;
    // Set, with writeMutex held, while the rows may change.
    std::atomic<bool> writing{false};
    // The fields below are written only with writeMutex held, `writing`
    // set and no reader counted, and read with a reader counted and
    // `writing` clear (ShardReadLock, ShardWriteLock).
    HashedTextMap<RowWrite> rows;
    std::size_t rowsSinceSweep = 0;
    std::size_t rowsBetweenSweeps = 0;
    std::array<ReaderCount, kReaderSlotCount> readers;
  };
  static constexpr std::size_t kShardCount = 16;
  class ShardReadLock;
  class ShardReadLocks;
  class ShardWriteLock;
  // The rows rowsAreCurrent looks up under one hold at most.
  static constexpr std::size_t kRowCheckGroup = 16;

  static uint64_t KeyHash(std::string_view key);
  static std::size_t ShardIndex(uint64_t keyHash);
  RowShard& shardOf(uint64_t keyHash) const;
  // rowsAreCurrent for at most kRowCheckGroup rows.
  void checkGroup(std::span<RowCheck> rows, int64_t now, const Pending* pending) const;
  bool isFresh(const RowWrite& write, int64_t now) const;
  // Drops the shard's stale entries once every so many rows remembered in
  // it (at least as many as half the rows its last sweep kept). REQUIRES:
  // a ShardWriteLock of the shard held.
  void countRowLocked(RowShard& shard, int64_t now);

  const int64_t window_;
  mutable std::array<RowShard, kShardCount> shards_;
  mutable std::shared_mutex serversMutex_;
  TextMap<std::string> servers_;  // guarded by serversMutex_
  // Set anew, with serversMutex_ held, on each change of servers_.
  std::atomic<uint64_t> serversVersion_;
};
