#include "dlna_server/RecentObjectIdWrites.h"

#include <utility>

namespace {

// Stale entries are dropped after this many rows remembered.
constexpr std::size_t kRowsBetweenSweeps = 4096;

}  // namespace

void RecentObjectIdWrites::Pending::addRow(std::string key, std::string fingerprint) {
  rows_.insert_or_assign(std::move(key), std::move(fingerprint));
}

void RecentObjectIdWrites::Pending::addServer(std::string machineIdentifier, std::string record) {
  servers_.insert_or_assign(std::move(machineIdentifier), std::move(record));
}

const std::string* RecentObjectIdWrites::Pending::server(const std::string& machineIdentifier) const {
  const auto found = servers_.find(machineIdentifier);
  return found == servers_.end() ? nullptr : &found->second;
}

const std::string* RecentObjectIdWrites::Pending::row(const std::string& key) const {
  const auto found = rows_.find(key);
  return found == rows_.end() ? nullptr : &found->second;
}

RecentObjectIdWrites::RecentObjectIdWrites(int64_t windowSeconds) : window_(windowSeconds) {}

bool RecentObjectIdWrites::isFresh(const RowWrite& write, int64_t now) const {
  // A clock set back makes every entry stale rather than fresh for longer.
  return now >= write.writtenAt && now - write.writtenAt < window_;
}

bool RecentObjectIdWrites::rowIsCurrent(const std::string& key, const std::string& fingerprint, int64_t now,
                                        const Pending* pending) const {
  if (pending != nullptr) {
    if (const std::string* written = pending->row(key)) return *written == fingerprint;
  }
  const std::lock_guard lock(mutex_);
  const auto found = rows_.find(key);
  return found != rows_.end() && found->second.fingerprint == fingerprint && isFresh(found->second, now);
}

bool RecentObjectIdWrites::serverIsCurrent(const std::string& machineIdentifier, const std::string& record,
                                           const Pending* pending) const {
  if (pending != nullptr) {
    if (const std::string* written = pending->server(machineIdentifier)) return *written == record;
  }
  const std::lock_guard lock(mutex_);
  const auto found = servers_.find(machineIdentifier);
  return found != servers_.end() && found->second == record;
}

void RecentObjectIdWrites::rememberRowLocked(std::string key, std::string fingerprint, int64_t now) {
  rows_.insert_or_assign(std::move(key), RowWrite{std::move(fingerprint), now});
  if (++rowsSinceSweep_ < kRowsBetweenSweeps) return;
  rowsSinceSweep_ = 0;
  std::erase_if(rows_, [&](const auto& entry) { return !isFresh(entry.second, now); });
}

void RecentObjectIdWrites::rememberRow(std::string key, std::string fingerprint, int64_t now) {
  const std::lock_guard lock(mutex_);
  rememberRowLocked(std::move(key), std::move(fingerprint), now);
}

void RecentObjectIdWrites::rememberServer(std::string machineIdentifier, std::string record) {
  const std::lock_guard lock(mutex_);
  servers_.insert_or_assign(std::move(machineIdentifier), std::move(record));
}

void RecentObjectIdWrites::commit(Pending& pending, int64_t now) {
  const std::lock_guard lock(mutex_);
  for (auto& [key, fingerprint] : pending.rows_) rememberRowLocked(key, std::move(fingerprint), now);
  for (auto& [identifier, record] : pending.servers_) servers_.insert_or_assign(identifier, std::move(record));
  pending.rows_.clear();
  pending.servers_.clear();
}

void RecentObjectIdWrites::clear() {
  const std::lock_guard lock(mutex_);
  rows_.clear();
  servers_.clear();
  rowsSinceSweep_ = 0;
}
