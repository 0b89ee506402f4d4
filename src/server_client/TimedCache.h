// A process-wide map from key text to a shared value, with a maximum age: an
// entry not used for longer than the age is stale, is no longer returned,
// and is removed by the sweep that runs every `sweepPeriod` lookups or by
// sweepStale (or replaced by a store before either). The document cache
// and the server-properties cache are its instances.
//
// Memory: with a weighing function, the cache keeps the sum of its values'
// weights (their bytes, for the document cache), stale entries included
// until a sweep removes them. A value's weight must not change while it is
// stored: values are immutable once shared.
//
// Threading: every member may be called from any thread; each lookup (with
// its sweep) and each store holds the cache's one mutex throughout and does
// no I/O under it. Values are shared with every reader, so they must be safe
// to read from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Seconds since the epoch, from the system clock.
int64_t TimedCacheNow();

template <typename Value>
class TimedCache {
 public:
  // Answers the current time in seconds since the epoch.
  using Clock = std::function<int64_t()>;
  // Answers the bytes a value holds.
  using Weigh = std::function<std::size_t(const Value&)>;

  // `maxAgeSeconds`: how long an entry stays fresh after its last use.
  // `sweepPeriod`: lookups between sweeps; 0 or less never sweeps.
  // `weigh`: null for none (heldBytes() stays 0).
  TimedCache(int64_t maxAgeSeconds, int sweepPeriod, Clock clock = TimedCacheNow, Weigh weigh = nullptr)
      : maxAge_(maxAgeSeconds), sweepPeriod_(sweepPeriod), weigh_(std::move(weigh)), clock_(std::move(clock)) {}
  TimedCache(const TimedCache&) = delete;
  TimedCache& operator=(const TimedCache&) = delete;

  // The fresh value stored under `key`, whose last use becomes now; an empty
  // handle when there is none or it is stale. Sweeps first when this lookup
  // completes a sweep period.
  std::shared_ptr<Value> lookup(const std::string& key) {
    // Declared before the lock: swept values are freed after it is released
    // (freeing a large document takes a while).
    std::vector<std::shared_ptr<Value>> swept;
    const std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    if (sweepPeriod_ > 0 && ++lookups_ >= sweepPeriod_) {
      lookups_ = 0;
      sweepLocked(now, swept);
    }
    return useLocked(key, now);
  }

  // Removes every stale entry now, without a lookup and without counting
  // towards the sweep period: what a process that has gone quiet runs, so
  // that entries nobody looks up any more do not stay until the next
  // requests. Returns how many entries it removed.
  std::size_t sweepStale() {
    std::vector<std::shared_ptr<Value>> swept;  // freed after the lock, as in lookup
    const std::lock_guard lock(mutex_);
    sweepLocked(clock_(), swept);
    return swept.size();
  }

  // As lookup, but neither counted towards the sweep period nor sweeping: a
  // second look for a request whose lookup has been counted already.
  std::shared_ptr<Value> recheck(const std::string& key) {
    const std::lock_guard lock(mutex_);
    return useLocked(key, clock_());
  }

  // Stores `value` under `key`, replacing what was there; its last use is now.
  void store(const std::string& key, std::shared_ptr<Value> value) {
    const std::size_t bytes = weigh_ && value ? weigh_(*value) : 0;
    const std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    entry.lastUse = clock_();
    heldBytes_ += bytes;
    heldBytes_ -= entry.bytes;
    entry.bytes = bytes;
    // The value replaced is freed after the lock is released.
    std::swap(entry.value, value);
  }

  // Lookups between sweeps.
  int sweepPeriod() const { return sweepPeriod_; }

  // The weight of every value held, stale ones not swept yet included.
  std::size_t heldBytes() const {
    const std::lock_guard lock(mutex_);
    return heldBytes_;
  }
  // Entries held, stale ones not swept yet included.
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
  }

  // For tests: replaces the clock. Entries keep their time stamps.
  void setClockForTesting(Clock clock) {
    const std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
  }

 private:
  struct Entry {
    int64_t lastUse = 0;  // seconds since the epoch; 0 and -1 mean stale
    std::size_t bytes = 0;
    std::shared_ptr<Value> value;
  };

  bool isStale(int64_t lastUse, int64_t now) const {
    return lastUse == 0 || lastUse == -1 || now - lastUse > maxAge_;
  }

  void sweepLocked(int64_t now, std::vector<std::shared_ptr<Value>>& swept) {
    std::erase_if(entries_, [&](auto& entry) {
      if (!isStale(entry.second.lastUse, now)) return false;
      heldBytes_ -= entry.second.bytes;
      swept.push_back(std::move(entry.second.value));
      return true;
    });
  }

  std::shared_ptr<Value> useLocked(const std::string& key, int64_t now) {
    const auto found = entries_.find(key);
    if (found == entries_.end() || isStale(found->second.lastUse, now)) return nullptr;
    found->second.lastUse = now;
    return found->second.value;
  }

  const int64_t maxAge_;
  const int sweepPeriod_;
  const Weigh weigh_;
  mutable std::mutex mutex_;
  int lookups_ = 0;                                 // guarded by mutex_
  std::size_t heldBytes_ = 0;                       // guarded by mutex_
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
  Clock clock_;                                     // guarded by mutex_
};
