// Test helper: runs SQL on a raw SQLite connection, for tests that set up or
// inspect a database file behind the code under test.
#pragma once

#include <sqlite3.h>

// Runs every statement in `sql`; true when all succeeded.
inline bool ExecSql(sqlite3* connection, const char* sql) {
  return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}
