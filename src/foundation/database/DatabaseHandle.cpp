#include "foundation/database/DatabaseHandle.h"

#include <sqlite3.h>

#include <mutex>

#include "foundation/logging/Log.h"

DatabaseHandle::~DatabaseHandle() {
  if (connection_ != nullptr) sqlite3_close(connection_);
}

void LogSqliteError(const char* sourceUnit, int line, int code, sqlite3* connection, const char* expression) {
  const char* message = connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(code);
  Log::Printf(LogLevel::Error, "%s:%d Error %d: %s (%s)\n", sourceUnit, line, code, message, expression);
}

namespace {

// SQLite keeps process-wide memory statistics by default: every allocation
// and release it makes (about ten per statement run) then takes a global
// mutex to count itself. Nothing here reads them, so they are switched off
// before SQLite starts. A process that started SQLite already keeps its
// setting (the call is refused then, harmlessly).
void PrepareSqliteOnce() {
  static std::once_flag prepared;
  std::call_once(prepared, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

DatabaseHandlePtr OpenDatabaseFile(const std::string& path, const char* sourceUnit, int line, const char* expression) {
  PrepareSqliteOnce();
  sqlite3* connection = nullptr;
  const int result =
      sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite hands back a connection even when the open failed; it only
  // carries the error message and must still be closed.
  auto handle = std::make_shared<DatabaseHandle>(connection);
  if (result != SQLITE_OK) {
    LogSqliteError(sourceUnit, line, result, connection, expression);
    return nullptr;
  }
  return handle;
}

int ExecSql(const char* sourceUnit, int line, sqlite3* connection, const char* sql, const char* expression) {
  const int result = sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) LogSqliteError(sourceUnit, line, result, connection, expression);
  return result;
}
