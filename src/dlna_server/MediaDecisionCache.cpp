/*
 * Keeps decisions by key in a map, each with the time of its last use, which both a store and a
 * successful lookup set.
 */
#include "dlna_server/MediaDecisionCache.h"

#include <ctime>
#include <utility>

MediaDecisionCache::MediaDecisionCache(int32_t lifetimeSeconds, int32_t sweepPeriod)
    : MediaDecisionCache(lifetimeSeconds, sweepPeriod, [] { return static_cast<int64_t>(std::time(nullptr)); }) {}

MediaDecisionCache::MediaDecisionCache(int32_t lifetimeSeconds, int32_t sweepPeriod, Clock clock)
    : clock_(std::move(clock)), lifetime_(lifetimeSeconds), sweepPeriod_(sweepPeriod) {}

void MediaDecisionCache::setClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

bool MediaDecisionCache::isStale(const Entry& entry, int64_t now) const {
  // With a lifetime of 60, an entry last used at 100 is still good at 160 and stale at 161. Times
  // 0 and -1 count as stale at once.
  return entry.lastUse == 0 || entry.lastUse == -1 || entry.lastUse + lifetime_ < now;
}

MediaDecisionCache::Decision MediaDecisionCache::lookup(const std::string& key) {
  Decision found;
  std::lock_guard lock(mutex_);
  // The clock runs under the mutex, so it must not call back into this cache.
  const int64_t now = clock_();
  // A period of zero or less turns sweeping off; stale entries then stay in the map, though they
  // are not returned.
  if (sweepPeriod_ > 0 && ++lookups_ >= sweepPeriod_) {
    lookups_ = 0;
    std::erase_if(entries_, [&](const auto& item) { return isStale(item.second, now); });
  }
  const auto entry = entries_.find(key);
  if (entry == entries_.end() || isStale(entry->second, now)) return found;
  entry->second.lastUse = now;
  return entry->second.decision;
}

void MediaDecisionCache::store(const std::string& key, Decision decision) {
  std::lock_guard lock(mutex_);
  const int64_t now = clock_();
  entries_[key] = Entry{now, std::move(decision)};
}

std::size_t MediaDecisionCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}
