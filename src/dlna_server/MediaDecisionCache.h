// Recent media decisions, so that the several requests a client makes for
// one item (HEAD, then GET, then ranges) are decided once. An entry lives
// `lifetime` seconds after its last use; stale entries are swept every
// `sweepPeriod` lookups. The key is composed by item serving from the item
// and everything that feeds its decision for the client.
//
// Threading: any thread, any number at once; one mutex guards the entries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct MetadataItemDecisionInfo;

class MediaDecisionCache {
 public:
  using Decision = std::shared_ptr<MetadataItemDecisionInfo>;
  // Seconds since 1970.
  using Clock = std::function<int64_t()>;

  MediaDecisionCache(int32_t lifetimeSeconds, int32_t sweepPeriod);
  MediaDecisionCache(int32_t lifetimeSeconds, int32_t sweepPeriod, Clock clock);

  // The decision stored under `key` when it is not stale (its last use is
  // refreshed), else empty. Every `sweepPeriod`-th lookup first drops every
  // stale entry.
  Decision lookup(const std::string& key);
  // Stores (or replaces) the decision under `key`, used now.
  void store(const std::string& key, Decision decision);
  std::size_t size() const;
  // Replaces the clock (tests: a manual clock for the lifetime).
  void setClock(Clock clock);

 private:
  struct Entry {
    int64_t lastUse = 0;
    Decision decision;
  };
  bool isStale(const Entry& entry, int64_t now) const;

  mutable std::mutex mutex_;
  Clock clock_;  // guarded by mutex_
  const int32_t lifetime_;
  int32_t lookups_ = 0;  // guarded by mutex_
  const int32_t sweepPeriod_;
  std::map<std::string, Entry> entries_;  // guarded by mutex_
};
