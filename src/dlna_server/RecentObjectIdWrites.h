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
// Threading: any thread; one mutex guards the entries. A `Pending` belongs
// to one transaction.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class RecentObjectIdWrites {
 public:
  // The writes of one transaction, not yet committed.
  class Pending {
   public:
    void addRow(std::string key, std::string fingerprint);
    void addServer(std::string machineIdentifier, std::string record);
    // The record this transaction wrote last for the identifier, or null.
    const std::string* server(const std::string& machineIdentifier) const;
    // The fingerprint this transaction wrote for the key, or null.
    const std::string* row(const std::string& key) const;

   private:
    friend class RecentObjectIdWrites;
    std::unordered_map<std::string, std::string> rows_;
    std::unordered_map<std::string, std::string> servers_;
  };

  explicit RecentObjectIdWrites(int64_t windowSeconds);

  // True when the row `key` (a table's tag and the row's key) was written
  // with exactly `fingerprint` less than the window before `now`, by
  // `pending` or by a committed write.
  bool rowIsCurrent(const std::string& key, const std::string& fingerprint, int64_t now,
                    const Pending* pending) const;
  // True when the last server record written for `machineIdentifier` is
  // `record`.
  bool serverIsCurrent(const std::string& machineIdentifier, const std::string& record, const Pending* pending) const;

  // Writes that committed at `now`.
  void rememberRow(std::string key, std::string fingerprint, int64_t now);
  void rememberServer(std::string machineIdentifier, std::string record);
  void commit(Pending& pending, int64_t now);

  void clear();

 private:
  struct RowWrite {
    std::string fingerprint;
    int64_t writtenAt = 0;
  };
  bool isFresh(const RowWrite& write, int64_t now) const;
  // REQUIRES: mutex_ held.
  void rememberRowLocked(std::string key, std::string fingerprint, int64_t now);

  const int64_t window_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, RowWrite> rows_;        // guarded by mutex_
  std::unordered_map<std::string, std::string> servers_;  // guarded by mutex_
  std::size_t rowsSinceSweep_ = 0;                        // guarded by mutex_
};
