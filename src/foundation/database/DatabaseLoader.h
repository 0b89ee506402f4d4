// The owner of one SQLite database file in the databases folder:
// "<name>.db" is the live file. start() opens it and compares the schema
// version stored in its "version" table with the version the subclass
// expects; when they differ (or when load() is asked for) a complete new file
// is built as "<name>-new.db", stamped with the version and swapped in place
// of the live file (with SQLite's "-shm" and "-wal" companions), reopened and
// handed to the subclass's install. A failed build leaves the live file and
// connection as they were.
//
// The live connection may not exist: before the first open, and for good
// when the first build failed. withDatabase() is the one way to reach it, so
// that case cannot be overlooked.
//
// Threading: the loader lock guards the live handle and the file swap;
// populate runs without it, install under it when called from load (so
// install may open transactions: the loader lock comes before the
// transaction lock). Swapping files while another holder still uses the old
// connection leaves that holder writing to the replaced file: rebuilds are
// meant for start-up. A subclass must call stop() in its destructor.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/database/DatabaseHandle.h"
#include "foundation/database/FileWatcher.h"

class DatabaseLoader : public FileWatcher {
 public:
  // Takes and releases the loader lock (so a swap in progress finishes),
  // then drops the live handle. REQUIRES: the subclass has called stop().
  ~DatabaseLoader() override;

  // Opens `path` read-write (creating it) in full-mutex mode; an empty
  // pointer when SQLite cannot open it (logged).
  static DatabaseHandlePtr openDatabase(const std::string& path);

  // Checks the live file's version, installs it or rebuilds it, then starts
  // the watcher thread. Without a live file only the thread is started. The
  // version is read waiting up to busyTimeoutMilliseconds() for another
  // connection's lock; a file still locked after that is installed as it is
  // (logged), never rebuilt.
  void start();

  // Builds a new file with populate and, when that succeeded, swaps it in
  // and installs it. Does nothing more than log when the new file cannot be
  // opened or stamped, when populate fails or when the watcher is stopping.
  void load();

  // Calls `use` with the live database and returns true; returns false
  // without calling it when there is none. The handle stays valid while
  // `use` runs even if a rebuild swaps the file meanwhile.
  bool withDatabase(const std::function<void(const DatabaseHandlePtr&)>& use) const;
  bool hasDatabase() const;

  // <databases folder>/<name>.db and <databases folder>/<name>-new.db.
  std::string liveDatabasePath() const;
  std::string newDatabasePath() const;

 protected:
  explicit DatabaseLoader(bool skipFirstPass = false);

  // Logs and runs load, one call at a time.
  void handleChangedFile() override;

  // Fills a freshly created database; true on success.
  virtual bool populate(sqlite3* connection) = 0;
  // Id of a text preference that may name another database file ("" for none).
  virtual std::string databaseLocationPreference() const = 0;
  // Appends the file named by the text preference `preferenceId` to `paths`
  // and returns true when it names a regular file.
  virtual bool findFileAtPreferenceLocation(std::vector<std::string>& paths, const std::string& preferenceId) const;
  // Applies settings and maintenance to a newly opened live database.
  virtual void install(sqlite3* connection) = 0;
  // The file's base name.
  virtual std::string databaseName() const = 0;
  // The schema version the live file must carry.
  virtual int schemaVersion() const { return 0; }
  // How long start() waits for another connection's lock on the live file.
  virtual int busyTimeoutMilliseconds() const { return 5000; }

 private:
  // Creates and fills the "version" table; false (logged) when a statement fails.
  bool stampVersion(sqlite3* connection) const;
  void swapFiles(const std::string& live, const std::string& fresh) const;

  mutable std::recursive_mutex loaderMutex_;
  DatabaseHandlePtr live_;  // guarded by loaderMutex_; empty until opened
  std::mutex changeMutex_;  // serialises handleChangedFile
};
