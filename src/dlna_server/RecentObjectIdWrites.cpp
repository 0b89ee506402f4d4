#include "dlna_server/RecentObjectIdWrites.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {

// Stale entries are dropped after this many rows remembered, or half as
// many as the last sweep kept when that is more: each sweep walks the whole
// table, so its cost per row stays bounded however many rows a minute
// brings, and the table holds at most about one and a half times the rows
// written within the window.
constexpr std::size_t kMinimumRowsBetweenSweeps = 4096;

// Whether `text` is what RecordText makes of `record`.
bool IsRecordText(std::string_view text, RecentObjectIdWrites::ServerRecord record) {
  return text.size() == record.url.size() + 1 + record.accessToken.size() && text.starts_with(record.url) &&
         text[record.url.size()] == '\0' && text.ends_with(record.accessToken);
}

}  // namespace

std::string RecentObjectIdWrites::RecordText(ServerRecord record) {
  std::string text;
  text.reserve(record.url.size() + 1 + record.accessToken.size());
  text.append(record.url).append(1, '\0').append(record.accessToken);
  return text;
}

void RecentObjectIdWrites::Pending::addRow(std::string key, std::string fingerprint) {
  rows_.insert_or_assign(std::move(key), RowWrite{std::move(fingerprint), 0});
}

void RecentObjectIdWrites::Pending::addServer(std::string machineIdentifier, std::string record) {
  servers_.insert_or_assign(std::move(machineIdentifier), std::move(record));
}

const std::string* RecentObjectIdWrites::Pending::server(std::string_view machineIdentifier) const {
  const auto found = servers_.find(machineIdentifier);
  return found == servers_.end() ? nullptr : &found->second;
}

const std::string* RecentObjectIdWrites::Pending::row(std::string_view key) const {
  const auto found = rows_.find(key);
  return found == rows_.end() ? nullptr : &found->second.fingerprint;
}

RecentObjectIdWrites::RecentObjectIdWrites(int64_t windowSeconds)
    : window_(windowSeconds), rowsBetweenSweeps_(kMinimumRowsBetweenSweeps) {}

bool RecentObjectIdWrites::isFresh(const RowWrite& write, int64_t now) const {
  // A clock set back makes every entry stale rather than fresh for longer.
  return now >= write.writtenAt && now - write.writtenAt < window_;
}

bool RecentObjectIdWrites::rowIsCurrent(std::string_view key, std::string_view fingerprint, int64_t now,
                                        const Pending* pending) const {
  if (pending != nullptr) {
    if (const std::string* written = pending->row(key)) return *written == fingerprint;
  }
  const std::shared_lock lock(mutex_);
  const auto found = rows_.find(key);
  return found != rows_.end() && found->second.fingerprint == fingerprint && isFresh(found->second, now);
}

bool RecentObjectIdWrites::serverIsCurrent(std::string_view machineIdentifier, ServerRecord record,
                                           const Pending* pending) const {
  if (pending != nullptr) {
    if (const std::string* written = pending->server(machineIdentifier)) return IsRecordText(*written, record);
  }
  const std::shared_lock lock(mutex_);
  const auto found = servers_.find(machineIdentifier);
  return found != servers_.end() && IsRecordText(found->second, record);
}

void RecentObjectIdWrites::countRowLocked(int64_t now) {
  if (++rowsSinceSweep_ < rowsBetweenSweeps_) return;
  rowsSinceSweep_ = 0;
  std::erase_if(rows_, [&](const auto& entry) { return !isFresh(entry.second, now); });
  rowsBetweenSweeps_ = std::max(kMinimumRowsBetweenSweeps, rows_.size() / 2);
}

void RecentObjectIdWrites::rememberRow(std::string key, std::string fingerprint, int64_t now) {
  const std::lock_guard lock(mutex_);
  rows_.insert_or_assign(std::move(key), RowWrite{std::move(fingerprint), now});
  countRowLocked(now);
}

void RecentObjectIdWrites::rememberServer(std::string machineIdentifier, std::string record) {
  const std::lock_guard lock(mutex_);
  servers_.insert_or_assign(std::move(machineIdentifier), std::move(record));
}

void RecentObjectIdWrites::commit(Pending& pending, int64_t now) {
  const std::lock_guard lock(mutex_);
  while (!pending.rows_.empty()) {
    auto entry = pending.rows_.extract(pending.rows_.begin());
    entry.mapped().writtenAt = now;
    auto placed = rows_.insert(std::move(entry));
    if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
    countRowLocked(now);
  }
  for (auto& [identifier, record] : pending.servers_) servers_.insert_or_assign(identifier, std::move(record));
  pending.rows_.clear();
  pending.servers_.clear();
}

std::size_t RecentObjectIdWrites::rowCount() const {
  const std::shared_lock lock(mutex_);
  return rows_.size();
}

void RecentObjectIdWrites::clear() {
  const std::lock_guard lock(mutex_);
  rows_.clear();
  servers_.clear();
  rowsSinceSweep_ = 0;
  rowsBetweenSweeps_ = kMinimumRowsBetweenSweeps;
}
