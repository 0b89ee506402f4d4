/*
 * Checks that a scope object begins a SQLite transaction, commits it only when marked, and
 * otherwise rolls it back on destruction. Results are judged from outside the scope: a second
 * connection counts the committed rows, sqlite3_get_autocommit() returning 1 proves that no
 * transaction is left open, and the captured log shows what was reported.
 */
#include "foundation/database/TransactionScope.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/database/DatabaseLoader.h"
#include "support/LogCapture.h"
#include "support/SqliteExec.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// Returns -1 if the query can't be prepared or gives no row, so a failure is never mistaken for an
// empty table. The table name is concatenated because SQLite can't bind identifiers.
int Count(sqlite3* connection, const char* table) {
  sqlite3_stmt* statement = nullptr;
  int count = -1;
  const std::string sql = std::string("select count(*) from ") + table;
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int(statement, 0);
  }
  // Finalizing a null statement does nothing, so this also suits a failed prepare.
  sqlite3_finalize(statement);
  return count;
}

class TransactionScopeTest : public ::testing::Test {
 protected:
  TransactionScopeTest() {
    TestSettings::Install();
    database_ = DatabaseLoader::openDatabase(env_.path("transactions.db"));
    // A deferred foreign key lets a COMMIT fail on purpose.
    EXPECT_TRUE(ExecSql(db(),
                     "PRAGMA foreign_keys=ON;"
                     "CREATE TABLE items (name TEXT);"
                     "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                     "CREATE TABLE child (parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
  }

  sqlite3* db() const { return database_->get(); }
  // Another connection sees only committed rows.
  int CommittedItems() {
    const DatabaseHandlePtr other = DatabaseLoader::openDatabase(env_.path("transactions.db"));
    return Count(other->get(), "items");
  }

  LogCapture log_;
  TempEnvironment env_;
  // Declared after env_, so it is released before env_ is destroyed.
  DatabaseHandlePtr database_;
};

TEST_F(TransactionScopeTest, CommitsOnlyWhenMarked) {
  // The unmarked round must come first: its row is rolled back and leaves 0, then the marked round
  // leaves 1. In reverse order the committed row would still be counted.
  for (const bool mark : {false, true}) {
    {
      TransactionScope scope(database_);
      ASSERT_TRUE(ExecSql(db(), "INSERT INTO items VALUES ('a')"));
      if (mark) scope.setCommit();
    }
    EXPECT_EQ(CommittedItems(), mark ? 1 : 0) << mark;
    EXPECT_EQ(sqlite3_get_autocommit(db()), 1);
  }
}

TEST_F(TransactionScopeTest, RollsBackWhenTheScopeEndsByAnException) {
  EXPECT_THROW(
      {
        TransactionScope scope(db());
        ASSERT_TRUE(ExecSql(db(), "INSERT INTO items VALUES ('a')"));
        throw std::logic_error("batch failed");
      },
      std::logic_error);
  EXPECT_EQ(CommittedItems(), 0);
  // The lock was released: the next scope begins.
  TransactionScope next(database_);
}

TEST_F(TransactionScopeTest, FailedCommitRaisesAndLeavesTheConnectionUsable) {
  try {
    TransactionScope scope(database_);
    // No parent has id 42, but the deferred key accepts the insert and fails only at COMMIT.
    // SQLite keeps the transaction open after such a failure, so the autocommit check below also
    // proves that a rollback followed.
    ASSERT_TRUE(ExecSql(db(), "INSERT INTO items VALUES ('a'); INSERT INTO child VALUES (42)"));
    // This only marks the scope. COMMIT runs when the try block ends, and the exception leaves
    // from the destructor.
    scope.setCommit();
  } catch (const TransactionException& e) {
    EXPECT_STREQ(e.what(), "Unable to commit or rollback transaction");
  }
  EXPECT_EQ(log_.count("TransactionScope:"), 1u);
  EXPECT_EQ(log_.count("FOREIGN KEY constraint failed (ret)"), 1u);
  EXPECT_EQ(sqlite3_get_autocommit(db()), 1);
  EXPECT_EQ(CommittedItems(), 0);
  {
    TransactionScope next(database_);
    ASSERT_TRUE(ExecSql(db(), "INSERT INTO items VALUES ('b')"));
    next.setCommit();
  }
  EXPECT_EQ(CommittedItems(), 1);
}

// A second exception leaving a destructor during unwinding would terminate the process, so the
// failed commit is logged and "first" still reaches the handler.
TEST_F(TransactionScopeTest, FailedCommitDuringUnwindingOnlyLogs) {
  try {
    TransactionScope scope(database_);
    ASSERT_TRUE(ExecSql(db(), "INSERT INTO child VALUES (42)"));
    scope.setCommit();
    throw std::logic_error("first");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(log_.count("ERROR - TransactionError: Unable to commit or rollback transaction"), 1u);
  EXPECT_EQ(sqlite3_get_autocommit(db()), 1);
}

TEST_F(TransactionScopeTest, FailedBeginRaisesAndReleasesTheLock) {
  // SQLite does not nest transactions, so this open one makes the scope's own BEGIN fail.
  ASSERT_TRUE(ExecSql(db(), "BEGIN"));
  try {
    TransactionScope scope(db());
    ADD_FAILURE() << "BEGIN inside a transaction succeeded";
  } catch (const TransactionException& e) {
    EXPECT_STREQ(e.what(), "Unable to begin transaction");
  }
  EXPECT_EQ(log_.count("cannot start a transaction within a transaction (ret)"), 1u);
  // The outer transaction survives the failed scope and must end before another scope can begin.
  ASSERT_TRUE(ExecSql(db(), "ROLLBACK"));
  TransactionScope next(db());
  next.setCommit();
}

}  // namespace
