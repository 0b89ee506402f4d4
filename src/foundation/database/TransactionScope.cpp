#include "foundation/database/TransactionScope.h"

#include <sqlite3.h>

#include <atomic>
#include <ctime>
#include <exception>
#include <utility>

#include "foundation/logging/Log.h"

namespace {

constexpr const char* kTransactionLogUnit = "TransactionScope";

std::mutex& TransactionMutex() {
  static std::mutex mutex;
  return mutex;
}

// The slowest end of a scope so far, in seconds of process CPU time.
std::atomic<double> gSlowestEnd{0.0};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Raises the record to `elapsed` when that is slower; true when it did.
bool RecordIfSlowest(double elapsed) {
  double slowest = gSlowestEnd.load();
  while (elapsed > slowest) {
    if (gSlowestEnd.compare_exchange_weak(slowest, elapsed)) return true;
  }
  return false;
}

}  // namespace

TransactionScope::TransactionScope(DatabaseHandlePtr database)
    : database_(std::move(database)),
      connection_(database_ ? database_->get() : nullptr),
      uncaughtAtStart_(std::uncaught_exceptions()) {
  begin();
}

TransactionScope::TransactionScope(sqlite3* connection)
    : connection_(connection), uncaughtAtStart_(std::uncaught_exceptions()) {
  begin();
}

void TransactionScope::begin() {
  lock_ = std::unique_lock(TransactionMutex());
  const int ret = sqlite3_exec(connection_, "BEGIN", nullptr, nullptr, nullptr);
  if (ret != SQLITE_OK) {
    LogSqliteError(kTransactionLogUnit, __LINE__, ret, connection_, "ret");
    lock_.unlock();
    throw TransactionException("Unable to begin transaction");
  }
}

TransactionScope::~TransactionScope() noexcept(false) {
  const double started = ProcessCpuSeconds();
  const int ret = sqlite3_exec(connection_, commit_ ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  if (ret != SQLITE_OK) {
    LogSqliteError(kTransactionLogUnit, __LINE__, ret, connection_, "ret");
    // SQLite keeps the transaction open after some failed COMMITs (a busy
    // database, a deferred constraint); left so, every later BEGIN on this
    // connection would fail.
    if (sqlite3_get_autocommit(connection_) == 0) sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  lock_.unlock();
  if (ret != SQLITE_OK) {
    if (std::uncaught_exceptions() <= uncaughtAtStart_) {
      throw TransactionException("Unable to commit or rollback transaction");
    }
    Log::Printf(LogLevel::Error, "TransactionError: Unable to commit or rollback transaction");
  }
  const double elapsed = ProcessCpuSeconds() - started;
  if (RecordIfSlowest(elapsed)) {
    Log::Printf(LogLevel::Debug, "[PERF] Slowest TransactionScope in %f ms.", elapsed * 1000);
  }
}
