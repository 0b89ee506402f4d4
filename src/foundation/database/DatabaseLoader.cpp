#include "foundation/database/DatabaseLoader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"

namespace {

constexpr const char* kLoaderLogUnit = "DatabaseLoader";

// The first column of the first row of "select version from version"; 0
// when the file holds no such table or row (a file to rebuild), or when
// SQLite finds it damaged or not a database. Any other failure (another
// connection's lock, an I/O error, a full disk, no memory) says nothing about
// the file, so it gives no version and `failure` holds SQLite's primary code.
std::optional<int> ReadStoredVersion(sqlite3* connection, int& failure) {
  sqlite3_stmt* statement = nullptr;
  int version = 0;
  int result = sqlite3_prepare_v2(connection, "select version from version", -1, &statement, nullptr);
  if (result == SQLITE_OK) {
    result = sqlite3_step(statement);
    if (result == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  switch (result & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
    case SQLITE_ERROR:  // no version table
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return version;
    default:
      failure = result & 0xff;
      return std::nullopt;
  }
}

int64_t ModificationTime(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_mtime) : -1;
}

}  // namespace

DatabaseLoader::DatabaseLoader(bool skipFirstPass) : FileWatcher(skipFirstPass) {}

DatabaseLoader::~DatabaseLoader() {
  stop();
  const std::lock_guard lock(loaderMutex_);
  live_.reset();
}

DatabaseHandlePtr DatabaseLoader::openDatabase(const std::string& path) {
  return OpenDatabaseFile(path, kLoaderLogUnit, __LINE__,
                          "sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | "
                          "SQLITE_OPEN_FULLMUTEX, 0)");
}

std::string DatabaseLoader::liveDatabasePath() const {
  return (std::filesystem::path(GetDatabasesDirectory()) / (databaseName() + ".db")).string();
}

std::string DatabaseLoader::newDatabasePath() const {
  return (std::filesystem::path(GetDatabasesDirectory()) / (databaseName() + "-new.db")).string();
}

bool DatabaseLoader::withDatabase(const std::function<void(const DatabaseHandlePtr&)>& use) const {
  DatabaseHandlePtr database;
  {
    const std::lock_guard lock(loaderMutex_);
    database = live_;
  }
  if (!database) return false;
  use(database);
  return true;
}

bool DatabaseLoader::hasDatabase() const {
  const std::lock_guard lock(loaderMutex_);
  return live_ != nullptr;
}

void DatabaseLoader::start() {
  const std::string live = liveDatabasePath();
  bool rebuild = false;
  if (FileExists(live)) {
    const std::lock_guard lock(loaderMutex_);
    live_ = openDatabase(live);
    if (live_) {
      // Another process may be writing the file: wait for its lock rather
      // than take the file for one without a version and rebuild it.
      sqlite3_busy_timeout(live_->get(), busyTimeoutMilliseconds());
      int failure = SQLITE_OK;
      const std::optional<int> stored = ReadStoredVersion(live_->get(), failure);
      if (!stored && (failure == SQLITE_BUSY || failure == SQLITE_LOCKED)) {
        Log::Printf(LogLevel::Error, "DB %s stayed locked by another connection; keeping it as it is.",
                    databaseName().c_str());
      } else if (!stored) {
        Log::Printf(LogLevel::Error, "DB %s could not be read at start (%s); keeping it as it is.",
                    databaseName().c_str(), sqlite3_errstr(failure));
      }
      if (!stored || *stored == schemaVersion()) {
        setNewestTime(ModificationTime(live));
        install(live_->get());
      } else {
        Log::Printf(LogLevel::Info, "DB schema for %s changed from %d to %d.", databaseName().c_str(), *stored,
                    schemaVersion());
        rebuild = true;
      }
    }
  }
  // populate runs without the loader lock.
  if (rebuild) load();
  FileWatcher::start();
}

void DatabaseLoader::load() {
  const std::string live = liveDatabasePath();
  const std::string fresh = newDatabasePath();

  DatabaseHandlePtr building;
  {
    const std::lock_guard lock(loaderMutex_);
    RemoveFile(fresh);
    building = OpenDatabaseFile(fresh, kLoaderLogUnit, __LINE__,
                                "sqlite3_open_v2(newDbFile.string().c_str(), &db, SQLITE_OPEN_READWRITE | "
                                "SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, 0)");
  }
  // Nothing can be built without the new file; the live database stays.
  if (!building) return;

  ExecSql(kLoaderLogUnit, __LINE__, building->get(), "PRAGMA journal_mode=WAL",
          "sqlite3_exec(db, \"PRAGMA journal_mode=WAL\", NULL, NULL, NULL)");
  const bool ok = populate(building->get());
  Log::Printf(LogLevel::Debug, "Loading %s is complete (success=%d)", databaseName().c_str(), ok ? 1 : 0);
  if (stopRequested() || !ok) return;

  const std::lock_guard lock(loaderMutex_);
  // Without its version stamp the next start would rebuild the file again and
  // lose everything stored in it meanwhile: keep the old database instead.
  if (!stampVersion(building->get())) return;
  live_.reset();
  building.reset();
  swapFiles(live, fresh);

  live_ = OpenDatabaseFile(live, kLoaderLogUnit, __LINE__,
                           "sqlite3_open_v2(dbFile.string().c_str(), &db, SQLITE_OPEN_READWRITE | "
                           "SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, 0)");
  if (live_) install(live_->get());
}

bool DatabaseLoader::stampVersion(sqlite3* connection) const {
  if (ExecSql(kLoaderLogUnit, __LINE__, connection, "CREATE TABLE version (\"version\" INTEGER NOT NULL)",
              "sqlite3_exec(db, \"CREATE TABLE version (\\\"version\\\" INTEGER NOT NULL)\", NULL, NULL, NULL)") !=
      SQLITE_OK) {
    return false;
  }
  const std::string insert = "INSERT INTO version (version) VALUES (" + std::to_string(schemaVersion()) + ")";
  return ExecSql(kLoaderLogUnit, __LINE__, connection, insert.c_str(),
                 "sqlite3_exec(db, insert.c_str(), NULL, NULL, NULL)") ==
         SQLITE_OK;
}

void DatabaseLoader::swapFiles(const std::string& live, const std::string& fresh) const {
  RemoveFile(live);
  MovePath(fresh, live);
  // SQLite removes the companions of a cleanly closed database; stale ones of
  // the old file must never sit beside the new one.
  for (const char* suffix : {"-shm", "-wal"}) {
    RemoveFile(live + suffix);
    if (FileExists(fresh + suffix)) MovePath(fresh + suffix, live + suffix);
  }
}

void DatabaseLoader::handleChangedFile() {
  const std::lock_guard change(changeMutex_);
  Log::Printf(LogLevel::Info, "DatabaseLoader::handleChangedFile(%p)", static_cast<void*>(this));
  load();
}

bool DatabaseLoader::findFileAtPreferenceLocation(std::vector<std::string>& paths,
                                                  const std::string& preferenceId) const {
  const std::string value = GetSettings().getString(preferenceId);
  if (value.empty()) return false;
  std::error_code error;
  if (std::filesystem::is_regular_file(value, error)) {
    Log::Printf(LogLevel::Debug, "Found a database file from preference location: %s", value.c_str());
    paths.push_back(value);
    return true;
  }
  Log::Printf(LogLevel::Warn, "Database file not found at preference location: %s (%s)", value.c_str(),
              error ? error.message().c_str() : "not a regular file");
  return false;
}
