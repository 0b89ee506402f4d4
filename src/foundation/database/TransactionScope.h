// A scoped SQLite transaction: "BEGIN" when made, "COMMIT" at the end when
// the owner marked it with setCommit (its statements succeeded), "ROLLBACK"
// otherwise, also when the scope ends by an exception.
//
// Threading: one process-wide lock serialises the transactions of every
// database and thread, from BEGIN to the end of the scope. It is not
// re-entrant: a thread must not open a second scope while its first is open.
// Lock order: a database loader's lock before this one.
#pragma once

#include <mutex>
#include <stdexcept>

#include "foundation/database/DatabaseHandle.h"

class TransactionException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TransactionScope {
 public:
  // Takes the transaction lock and runs "BEGIN" on the connection.
  // THROWS TransactionException ("Unable to begin transaction") when BEGIN
  // fails; the lock is released first.
  explicit TransactionScope(DatabaseHandlePtr database);
  explicit TransactionScope(sqlite3* connection);
  // Commits when marked, else rolls back, and releases the lock. A failure is
  // logged; unless an exception is already propagating it then THROWS
  // TransactionException ("Unable to commit or rollback transaction"),
  // otherwise it logs "TransactionError: ..." and lets the first one go on.
  // A failed COMMIT does not leave the transaction open.
  ~TransactionScope() noexcept(false);
  TransactionScope(const TransactionScope&) = delete;
  TransactionScope& operator=(const TransactionScope&) = delete;

  void setCommit(bool commit = true) { commit_ = commit; }

 private:
  void begin();

  DatabaseHandlePtr database_;  // may be empty; then connection_ is used
  sqlite3* connection_;
  bool commit_ = false;
  int uncaughtAtStart_;
  std::unique_lock<std::mutex> lock_;
};
