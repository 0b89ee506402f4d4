#include "dlna_server/RecentObjectIdWrites.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A shard's stale entries are dropped after this many rows remembered in
// it, or half as many as its last sweep kept when that is more: each sweep
// walks the whole shard, so its cost per row stays bounded however many rows
// a minute brings, and the table holds at most about one and a half times
// the rows written within the window (and 4096 more in all).
constexpr std::size_t kMinimumRowsBetweenShardSweeps = 256;

// Server record versions, drawn for every table from one sequence: a version
// names one state of one table's records.
std::atomic<uint64_t> gLastServersVersion{0};
uint64_t NextServersVersion() { return gLastServersVersion.fetch_add(1, std::memory_order_relaxed) + 1; }

// Whether `text` is what RecordText makes of `record`.
bool IsRecordText(std::string_view text, RecentObjectIdWrites::ServerRecord record) {
  return text.size() == record.url.size() + 1 + record.accessToken.size() && text.starts_with(record.url) &&
         text[record.url.size()] == '\0' && text.ends_with(record.accessToken);
}

template <typename Word>
Word LoadWord(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// The end of `text` (not empty) as one word: its last eight bytes, or for a
// shorter text its first and last four, or its first, middle and last byte.
uint64_t TailWord(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  if (size >= 8) return LoadWord<uint64_t>(bytes + size - 8);
  if (size >= 4) return uint64_t{LoadWord<uint32_t>(bytes)} << 32 | LoadWord<uint32_t>(bytes + size - 4);
  return uint64_t{static_cast<unsigned char>(bytes[0])} << 16 |
         uint64_t{static_cast<unsigned char>(bytes[size / 2])} << 8 | static_cast<unsigned char>(bytes[size - 1]);
}

// The calling thread's reader slot: threads are given slots in turn.
std::size_t ThreadReaderSlot(std::size_t slotCount) {
  static std::atomic<std::size_t> nextThread{0};
  thread_local const std::size_t threadNumber = nextThread.fetch_add(1, std::memory_order_relaxed);
  return threadNumber % slotCount;
}

}  // namespace

// A check's hold on a shard: its rows do not change until it ends.
//
// The count goes up before `writing` is read, and a writer sets `writing`
// before it reads the counts (all sequentially consistent): a check that
// finds no writer in is seen by every writer that comes after, which then
// waits for it to end. A check that finds a writer in steps back and waits
// for the shard's mutex, so that writers are never kept out by a stream of
// checks.
class RecentObjectIdWrites::ShardReadLock {
 public:
  explicit ShardReadLock(RowShard& shard) : count_(shard.readers[ThreadReaderSlot(kReaderSlotCount)].count) {
    Enter(shard, count_);
  }
  ~ShardReadLock() { count_.fetch_sub(1, std::memory_order_release); }
  ShardReadLock(const ShardReadLock&) = delete;
  ShardReadLock& operator=(const ShardReadLock&) = delete;

  // Counts a check in `count`, a reader slot of `shard`, once no writer is in.
  static void Enter(RowShard& shard, std::atomic<uint32_t>& count) {
    for (;;) {
      count.fetch_add(1, std::memory_order_seq_cst);
      if (!shard.writing.load(std::memory_order_seq_cst)) return;
      count.fetch_sub(1, std::memory_order_release);
      const std::lock_guard writerGone(shard.writeMutex);
    }
  }

 private:
  std::atomic<uint32_t>& count_;
};

// A check's hold on the shards of a mask's bits, taken in ascending order:
// a check waiting for one shard's writer holds only shards before it, so
// waits cannot form a cycle.
class RecentObjectIdWrites::ShardReadLocks {
 public:
  ShardReadLocks(std::array<RowShard, kShardCount>& shards, uint32_t mask)
      : shards_(shards), mask_(mask), slot_(ThreadReaderSlot(kReaderSlotCount)) {
    for (uint32_t left = mask_; left != 0; left &= left - 1) {
      RowShard& shard = shards_[static_cast<std::size_t>(std::countr_zero(left))];
      ShardReadLock::Enter(shard, shard.readers[slot_].count);
    }
  }
  ~ShardReadLocks() {
    for (uint32_t left = mask_; left != 0; left &= left - 1) {
      shards_[static_cast<std::size_t>(std::countr_zero(left))].readers[slot_].count.fetch_sub(
          1, std::memory_order_release);
    }
  }
  ShardReadLocks(const ShardReadLocks&) = delete;
  ShardReadLocks& operator=(const ShardReadLocks&) = delete;

 private:
  std::array<RowShard, kShardCount>& shards_;
  const uint32_t mask_;
  const std::size_t slot_;
};

// A writer's hold on a shard: no check reads it meanwhile. Checks hold a
// shard for a few lookups at most, so the writer yields while it waits for
// them.
class RecentObjectIdWrites::ShardWriteLock {
 public:
  explicit ShardWriteLock(RowShard& shard) : shard_(shard), lock_(shard.writeMutex) {
    shard.writing.store(true, std::memory_order_seq_cst);
    for (const ReaderCount& reader : shard.readers) {
      while (reader.count.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
  }
  ~ShardWriteLock() { shard_.writing.store(false, std::memory_order_release); }
  ShardWriteLock(const ShardWriteLock&) = delete;
  ShardWriteLock& operator=(const ShardWriteLock&) = delete;

 private:
  RowShard& shard_;
  const std::lock_guard<std::mutex> lock_;
};

std::string RecentObjectIdWrites::RecordText(ServerRecord record) {
  std::string text;
  text.reserve(record.url.size() + 1 + record.accessToken.size());
  text.append(record.url).append(1, '\0').append(record.accessToken);
  return text;
}

void RecentObjectIdWrites::Pending::addRow(std::string key, Digest fingerprint) {
  rows_.insert_or_assign(std::move(key), RowWrite{fingerprint, 0});
}

void RecentObjectIdWrites::Pending::addServer(std::string machineIdentifier, std::string record) {
  servers_.insert_or_assign(std::move(machineIdentifier), std::move(record));
}

const std::string* RecentObjectIdWrites::Pending::server(std::string_view machineIdentifier) const {
  const auto found = servers_.find(machineIdentifier);
  return found == servers_.end() ? nullptr : &found->second;
}

const RecentObjectIdWrites::RowWrite* RecentObjectIdWrites::Pending::row(std::string_view key) const {
  const auto found = rows_.find(key);
  return found == rows_.end() ? nullptr : &found->second;
}

RecentObjectIdWrites::Digest RecentObjectIdWrites::FingerprintOf(std::initializer_list<std::string_view> fields) {
  // Eight bytes a step, each folded in by a multiplication by an odd number
  // and a shift (steps that lose nothing); a field's last step takes its
  // last bytes with its length, so that texts split differently fold
  // differently. The fields are short (ids, paths, tokens), and a call per
  // field to the library's hash cost more than the folding. The steps go
  // to two hashes in turn, joined at the end: a step waits for the one
  // before the last, not for the last one's multiplication (every row of
  // every answer is digested twice, its key and its fingerprint).
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  constexpr uint64_t kLengthOdd = 0xD6E8FEB86659FD93ULL;
  uint64_t hash = fields.size();
  uint64_t other = 0;
  const auto step = [](uint64_t into, uint64_t word) {
    const uint64_t product = (into ^ word) * kOdd;
    return product ^ (product >> 29);
  };
  const auto fold = [&](uint64_t word) {
    const uint64_t folded = step(hash, word);
    hash = other;
    other = folded;
  };
  uint64_t size = 0;
  for (const std::string_view field : fields) {
    std::size_t at = 0;
    // Two words, one into each hash: the same as two folds.
    for (; at + 16 <= field.size(); at += 16) {
      hash = step(hash, LoadWord<uint64_t>(field.data() + at));
      other = step(other, LoadWord<uint64_t>(field.data() + at + 8));
    }
    if (at + 8 <= field.size()) {
      fold(LoadWord<uint64_t>(field.data() + at));
      at += 8;
    }
    // The last bytes as one word, read as whole words that may overlap what
    // was folded before (the length tells them apart).
    const uint64_t last = at < field.size() ? TailWord(field) : 0;
    fold(last + field.size() * kLengthOdd);
    size += field.size() + 1;
  }
  // Joined as a step joins a word: a change that reached either hash
  // reaches the digest.
  uint64_t joined = step(hash, other);
  joined ^= joined >> 33;
  joined *= 0xFF51AFD7ED558CCDULL;
  joined ^= joined >> 33;
  return Digest{.hash = joined, .size = size};
}

RecentObjectIdWrites::RecentObjectIdWrites(int64_t windowSeconds)
    : window_(windowSeconds), serversVersion_(NextServersVersion()) {
  for (RowShard& shard : shards_) shard.rowsBetweenSweeps = kMinimumRowsBetweenShardSweeps;
}

uint64_t RecentObjectIdWrites::KeyHash(std::string_view key) {
  // Folded as fingerprints are, a word a step and mixed at the end (its
  // bits pick both the shard and the slot): cheaper than the library's hash
  // for the long keys of short-key rows, and every check hashes its key.
  return FingerprintOf({key}).hash;
}

std::size_t RecentObjectIdWrites::ShardIndex(uint64_t keyHash) {
  // The hash's top four bits: the tables' slots come from its low ones.
  static_assert(kShardCount == 16);
  return static_cast<std::size_t>(keyHash >> 60);
}

RecentObjectIdWrites::RowShard& RecentObjectIdWrites::shardOf(uint64_t keyHash) const {
  return shards_[ShardIndex(keyHash)];
}

bool RecentObjectIdWrites::isFresh(const RowWrite& write, int64_t now) const {
  // A clock set back makes every entry stale rather than fresh for longer.
  return now >= write.writtenAt && now - write.writtenAt < window_;
}

bool RecentObjectIdWrites::rowIsCurrent(std::string_view key, Digest digest, int64_t now,
                                        const Pending* pending) const {
  RowCheck row{key, digest};
  checkGroup({&row, 1}, now, pending);
  return row.current;
}

void RecentObjectIdWrites::rowsAreCurrent(std::span<RowCheck> rows, int64_t now, const Pending* pending) const {
  for (std::size_t first = 0; first < rows.size(); first += kRowCheckGroup) {
    checkGroup(rows.subspan(first, std::min(kRowCheckGroup, rows.size() - first)), now, pending);
  }
}

void RecentObjectIdWrites::checkGroup(std::span<RowCheck> rows, int64_t now, const Pending* pending) const {
  // The rows to look up: their index in `rows`, their key hashes and their
  // shards' tables.
  std::array<uint8_t, kRowCheckGroup> lookups;
  std::array<uint64_t, kRowCheckGroup> hashes;
  std::array<const HashedTextMap<RowWrite>*, kRowCheckGroup> tables;
  std::size_t lookupCount = 0;
  uint32_t shardMask = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    RowCheck& row = rows[index];
    if (pending != nullptr) {
      if (const RowWrite* written = pending->row(row.key)) {
        row.current = written->fingerprint == row.fingerprint;
        continue;
      }
    }
    const uint64_t keyHash = KeyHash(row.key);
    const std::size_t shard = ShardIndex(keyHash);
    lookups[lookupCount] = static_cast<uint8_t>(index);
    hashes[lookupCount] = keyHash;
    tables[lookupCount++] = &shards_[shard].rows;
    shardMask |= uint32_t{1} << shard;
  }
  if (lookupCount == 0) return;
  // The shards are held once for all the lookups: a hold's locked
  // read-modify-write orders memory as a fence does, so with a hold per row
  // each lookup's misses (its slot, its key's text) waited for the last
  // one's to end; with none between them the processor overlaps them.
  const ShardReadLocks lock(shards_, shardMask);
  for (std::size_t at = 0; at < lookupCount; ++at) {
    RowCheck& row = rows[lookups[at]];
    const RowWrite* found = tables[at]->find(hashes[at], row.key);
    row.current = found != nullptr && found->fingerprint == row.fingerprint && isFresh(*found, now);
  }
}

bool RecentObjectIdWrites::serverIsCurrent(std::string_view machineIdentifier, ServerRecord record,
                                           const Pending* pending) const {
  if (pending != nullptr) {
    if (const std::string* written = pending->server(machineIdentifier)) return IsRecordText(*written, record);
  }
  const std::shared_lock lock(serversMutex_);
  const auto found = servers_.find(machineIdentifier);
  return found != servers_.end() && IsRecordText(found->second, record);
}

void RecentObjectIdWrites::countRowLocked(RowShard& shard, int64_t now) {
  if (++shard.rowsSinceSweep < shard.rowsBetweenSweeps) return;
  shard.rowsSinceSweep = 0;
  shard.rows.eraseIf([&](const RowWrite& write) { return !isFresh(write, now); });
  shard.rowsBetweenSweeps = std::max(kMinimumRowsBetweenShardSweeps, shard.rows.size() / 2);
}

void RecentObjectIdWrites::rememberRow(std::string_view key, Digest digest, int64_t now) {
  const uint64_t keyHash = KeyHash(key);
  RowShard& shard = shardOf(keyHash);
  const ShardWriteLock lock(shard);
  // A key too long to hold is only written again.
  shard.rows.insertOrAssign(keyHash, key, RowWrite{digest, now});
  countRowLocked(shard, now);
}

void RecentObjectIdWrites::rememberServer(std::string machineIdentifier, std::string record) {
  const std::lock_guard lock(serversMutex_);
  servers_.insert_or_assign(std::move(machineIdentifier), std::move(record));
  serversVersion_.store(NextServersVersion(), std::memory_order_release);
}

void RecentObjectIdWrites::commit(Pending& pending, int64_t now) {
  // The entries sorted by shard first, so that each shard is locked once.
  struct Sorted {
    uint64_t keyHash;
    const std::pair<const std::string, RowWrite>* entry;
  };
  std::array<std::vector<Sorted>, kShardCount> byShard;
  for (const auto& entry : pending.rows_) {
    const uint64_t keyHash = KeyHash(entry.first);
    byShard[static_cast<std::size_t>(&shardOf(keyHash) - shards_.data())].push_back({keyHash, &entry});
  }
  for (std::size_t index = 0; index < kShardCount; ++index) {
    if (byShard[index].empty()) continue;
    RowShard& shard = shards_[index];
    const ShardWriteLock lock(shard);
    for (const Sorted& sorted : byShard[index]) {
      shard.rows.insertOrAssign(sorted.keyHash, sorted.entry->first, RowWrite{sorted.entry->second.fingerprint, now});
      countRowLocked(shard, now);
    }
  }
  {
    const std::lock_guard lock(serversMutex_);
    for (auto& [identifier, record] : pending.servers_) servers_.insert_or_assign(identifier, std::move(record));
    if (!pending.servers_.empty()) serversVersion_.store(NextServersVersion(), std::memory_order_release);
  }
  pending.rows_.clear();
  pending.servers_.clear();
}

std::size_t RecentObjectIdWrites::rowCount() const {
  std::size_t count = 0;
  for (RowShard& shard : shards_) {
    const ShardReadLock lock(shard);
    count += shard.rows.size();
  }
  return count;
}

std::size_t RecentObjectIdWrites::dropStale(int64_t now) {
  std::size_t dropped = 0;
  for (RowShard& shard : shards_) {
    const ShardWriteLock lock(shard);
    dropped += shard.rows.eraseIf([&](const RowWrite& write) { return !isFresh(write, now); });
    shard.rowsSinceSweep = 0;
    shard.rowsBetweenSweeps = std::max(kMinimumRowsBetweenShardSweeps, shard.rows.size() / 2);
  }
  return dropped;
}

void RecentObjectIdWrites::clear() {
  for (RowShard& shard : shards_) {
    const ShardWriteLock lock(shard);
    shard.rows.release();
    shard.rowsSinceSweep = 0;
    shard.rowsBetweenSweeps = kMinimumRowsBetweenShardSweeps;
  }
  const std::lock_guard lock(serversMutex_);
  servers_.clear();
  serversVersion_.store(NextServersVersion(), std::memory_order_release);
}
