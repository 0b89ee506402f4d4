// One open SQLite connection, always held through a shared pointer so that it
// stays open as long as any holder (a loader, a transaction) keeps it.
//
// Threading: connections are opened in SQLite's full-mutex mode, so one
// connection may be used by several threads.
#pragma once

#include <memory>
#include <string>

struct sqlite3;

class DatabaseHandle {
 public:
  // Takes ownership of `connection` (may be null).
  explicit DatabaseHandle(sqlite3* connection) : connection_(connection) {}
  // Closes the connection.
  ~DatabaseHandle();
  DatabaseHandle(const DatabaseHandle&) = delete;
  DatabaseHandle& operator=(const DatabaseHandle&) = delete;

  sqlite3* get() const { return connection_; }

 private:
  sqlite3* const connection_;
};

using DatabaseHandlePtr = std::shared_ptr<DatabaseHandle>;

// Opens (creating it when missing) the database file at `path` read-write in
// full-mutex mode. Returns an empty pointer when SQLite cannot open it; the
// failure is logged with `expression` through LogSqliteError.
DatabaseHandlePtr OpenDatabaseFile(const std::string& path, const char* sourceUnit, int line, const char* expression);

// Logs a failed SQLite call at ERROR as "<unit>:<line> Error <code>: <SQLite's
// message of the connection> (<expression>)".
void LogSqliteError(const char* sourceUnit, int line, int code, sqlite3* connection, const char* expression);

// Runs `sql` (one or more statements without results) on `connection`; a
// failure is logged with `expression` through LogSqliteError. Returns
// SQLite's result code.
int ExecSql(const char* sourceUnit, int line, sqlite3* connection, const char* sql, const char* expression);
