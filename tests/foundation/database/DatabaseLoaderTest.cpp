/*
 * Checks how a database file is built, kept or replaced at start, using real SQLite files in a
 * temporary environment. A loader subclass counts its populate and install calls, so the tests can
 * tell a rebuild from a plain reopen. load builds a new file, stamps its version and puts it in
 * the live place; start opens the live file and rebuilds it when the stored version is not 6.
 * Locks, read errors and failed builds are then provoked, and the old rows must survive them.
 */
#include "foundation/database/DatabaseLoader.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/database/TransactionScope.h"
#include "foundation/files/Files.h"
#include "support/LogCapture.h"
#include "support/SqliteExec.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// The texts of the first column of every row `sql` gives.
std::vector<std::string> Column(sqlite3* connection, const char* sql) {
  std::vector<std::string> values;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      // The text is copied here because the next step call invalidates SQLite's pointer. A NULL
      // column becomes an empty string.
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  // Also reached when prepare failed: statement is then null, for which finalize does nothing. A
  // bad query therefore looks like one without rows.
  sqlite3_finalize(statement);
  return values;
}

// Leaves out the version table, because the loader adds that itself after populate. The
// VersionStampFails case depends on this.
bool FillFresh(sqlite3* connection) {
  return ExecSql(connection,
              "CREATE TABLE items (name TEXT NOT NULL);"
              "CREATE TABLE installs (n INTEGER);"
              "INSERT INTO items VALUES ('fresh');");
}

// A loader as the server's one subclass uses it: it may build the file
// itself before start, and its install writes inside a transaction.
class TestLoader : public DatabaseLoader {
 public:
  // Stops the loader while the overrides below still exist; once the base destructor runs, virtual
  // calls no longer reach them.
  ~TestLoader() override { stop(); }

  std::function<bool(sqlite3*)> populateWith = FillFresh;
  int busyTimeout = 5000;
  std::atomic<int> populates{0};
  std::atomic<int> installs{0};

  // The rows of `sql` on the live database; empty without one.
  std::vector<std::string> query(const char* sql) const {
    // The callback is not run without a database, so rows stays empty. Callers that must tell this
    // apart from an empty table use hasDatabase.
    std::vector<std::string> rows;
    withDatabase([&](const DatabaseHandlePtr& database) { rows = Column(database->get(), sql); });
    return rows;
  }

 protected:
  bool populate(sqlite3* connection) override {
    // Counted before the work, so a populate that fails counts as well.
    ++populates;
    return populateWith(connection);
  }
  std::string databaseLocationPreference() const override { return ""; }
  void install(sqlite3* connection) override {
    // This counts calls, while the rows in the installs table count committed transactions.
    // Comparing both shows whether an install really reached the live file.
    ++installs;
    TransactionScope transaction(connection);
    if (ExecSql(connection, "INSERT INTO installs VALUES (1)")) transaction.setCommit();
  }
  std::string databaseName() const override { return "com.example.test"; }
  // The hand-written live files below carry this number, so changing it turns their "kept" cases
  // into rebuilds.
  int schemaVersion() const override { return 6; }
  int busyTimeoutMilliseconds() const override { return busyTimeout; }
};

class DatabaseLoaderTest : public ::testing::Test {
 protected:
  DatabaseLoaderTest() { TestSettings::Install(); }

  // Writes a live file the way an earlier run (or an older program) left it.
  void WriteLiveFile(const std::string& path, const char* sql) {
    sqlite3* connection = nullptr;
    // sqlite3_open creates a missing file but opens an existing one as it is, so tests that loop
    // remove the old file first. A failed ASSERT leaves this helper, not the calling test.
    ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
    EXPECT_TRUE(ExecSql(connection, sql)) << sqlite3_errmsg(connection);
    // Closing drops this connection's locks, so the loader does not meet them at start.
    sqlite3_close(connection);
  }

  LogCapture log_;
  // Loaders are locals of the test bodies, so they are stopped before this environment and the log
  // capture go away.
  TempEnvironment env_;
};

TEST_F(DatabaseLoaderTest, FirstStartBuildsInstallsAndReopens) {
  TestLoader loader;
  EXPECT_FALSE(loader.hasDatabase());
  bool called = false;
  EXPECT_FALSE(loader.withDatabase([&](const DatabaseHandlePtr&) { called = true; }));
  EXPECT_FALSE(called);

  // The subclass finds no file and builds it before start.
  loader.load();
  EXPECT_TRUE(loader.hasDatabase());
  EXPECT_EQ(loader.installs, 1);
  loader.start();
  EXPECT_EQ(loader.populates, 1);
  // load ran install once and start runs it again on the reopened file, without another populate.
  // The two rows in installs confirm that both were committed.
  EXPECT_EQ(loader.installs, 2);
  EXPECT_EQ(loader.query("select name from items"), std::vector<std::string>{"fresh"});
  EXPECT_EQ(loader.query("select version from version"), std::vector<std::string>{"6"});
  EXPECT_EQ(loader.query("select count(*) from installs"), std::vector<std::string>{"2"});
  // The finished build now stands at the live path, so nothing may remain under the new file's
  // name.
  EXPECT_FALSE(FileExists(loader.newDatabasePath()));
  EXPECT_EQ(log_.count("Loading com.example.test is complete (success=1)"), 1u);
}

// A matching version means no populate at all; install still runs once, on the existing file.
TEST_F(DatabaseLoaderTest, StartKeepsAFileOfTheExpectedVersion) {
  TestLoader loader;
  WriteLiveFile(loader.liveDatabasePath(),
                "CREATE TABLE items (name TEXT); CREATE TABLE installs (n INTEGER);"
                "INSERT INTO items VALUES ('kept'); CREATE TABLE version (\"version\" INTEGER NOT NULL);"
                "INSERT INTO version (version) VALUES (6);");
  loader.start();
  EXPECT_EQ(loader.populates, 0);
  EXPECT_EQ(loader.installs, 1);
  EXPECT_EQ(loader.query("select name from items"), std::vector<std::string>{"kept"});
}

TEST_F(DatabaseLoaderTest, OtherVersionsAreRebuiltAndLoseTheirRows) {
  const struct {
    const char* name;
    const char* versionSql;
    int stored;
  } cases[] = {
      {"older", "CREATE TABLE version (\"version\" INTEGER NOT NULL); INSERT INTO version (version) VALUES (5);", 5},
      {"no version table", "", 0},
      {"empty version table", "CREATE TABLE version (\"version\" INTEGER NOT NULL);", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each round keeps the log counts apart. It is declared before the loader, so
    // the loader is destroyed first.
    const LogCapture log;
    TestLoader loader;
    RemoveFile(loader.liveDatabasePath());
    WriteLiveFile(loader.liveDatabasePath(),
                  (std::string("CREATE TABLE items (name TEXT); INSERT INTO items VALUES ('old');") + c.versionSql)
                      .c_str());
    loader.start();
    EXPECT_EQ(log.count("DB schema for com.example.test changed from " + std::to_string(c.stored) + " to 6."), 1u);
    EXPECT_EQ(loader.populates, 1);
    // The old file has no installs table, so the one install has to come after the rebuild.
    EXPECT_EQ(loader.installs, 1);
    EXPECT_EQ(loader.query("select name from items"), std::vector<std::string>{"fresh"});
    EXPECT_EQ(loader.query("select version from version"), std::vector<std::string>{"6"});
  }
}

// Another process writing the live file while the loader starts: its lock
// is waited for, and a file still locked afterwards is kept, never rebuilt.
TEST_F(DatabaseLoaderTest, StartWaitsForAWritersLockAndNeverRebuildsALockedFile) {
  // The first lock lasts 300 ms against a wait of 5000 ms and is sat out. The second lasts 600 ms
  // against 50 ms, so the loader gives up waiting while the file is still locked.
  const struct {
    const char* name;
    int busyTimeout;
    std::chrono::milliseconds heldFor;
    bool stillLocked;
  } cases[] = {
      {"released in time", 5000, std::chrono::milliseconds(300), false},
      {"held past the wait", 50, std::chrono::milliseconds(600), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture log;
    TestLoader loader;
    loader.busyTimeout = c.busyTimeout;
    RemoveFile(loader.liveDatabasePath());
    WriteLiveFile(loader.liveDatabasePath(),
                  "CREATE TABLE items (name TEXT); CREATE TABLE installs (n INTEGER);"
                  "INSERT INTO items VALUES ('kept'); CREATE TABLE version (\"version\" INTEGER NOT NULL);"
                  "INSERT INTO version (version) VALUES (6);");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(loader.liveDatabasePath().c_str(), &writer), SQLITE_OK);
    // The lock is taken before the thread starts, so the loader does not race the writer for it.
    // In SQLite's default journal mode an exclusive transaction keeps other connections from
    // reading too.
    ASSERT_TRUE(ExecSql(writer, "BEGIN EXCLUSIVE; INSERT INTO items VALUES ('written')"));
    std::thread commit([&] {
      std::this_thread::sleep_for(c.heldFor);
      EXPECT_TRUE(ExecSql(writer, "COMMIT"));
    });
    loader.start();
    // The commit must be through before the connection is closed and the rows are compared;
    // "written" is visible only after it.
    commit.join();
    sqlite3_close(writer);

    EXPECT_EQ(loader.populates, 0);
    EXPECT_EQ(log.count("DB schema for com.example.test changed"), 0u);
    EXPECT_EQ(log.count("DB com.example.test stayed locked by another connection; keeping it as it is."),
              c.stillLocked ? 1u : 0u);
    EXPECT_EQ(loader.query("select name from items order by name"), (std::vector<std::string>{"kept", "written"}));
  }
}

// While installed (the default file system for connections opened then),
// the next `failingReads` reads past the first page of files whose name ends
// in `failingSuffix` fail as a bad disk's do: the file opens (its header and
// schema are on the first page) and a table cannot be read for a moment.
class FailingReadFileSystem {
 public:
  // Registers a copy of the default file system whose xOpen is replaced, while the other entries
  // remain the base's functions. SQLite's callbacks carry no pointer to this object, so the state
  // they need is static and one instance can be in use at a time.
  explicit FailingReadFileSystem(std::string failingSuffix) {
    suffix_ = std::move(failingSuffix);
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "failing-reads";
    // SQLite allocates this many bytes for each file: our record first, then the room the base
    // file system needs for its own.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.xOpen = &Open;
    methods_ = Forwarding();
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FailingReadFileSystem() {
    // The base becomes the default again before ours is removed, so the choice of a new default is
    // not left to SQLite. Connections opened through ours must be closed by then, as they point at
    // vfs_.
    sqlite3_vfs_register(base_, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  // SQLite keeps the address of vfs_, so a copy would not be the registered object.
  FailingReadFileSystem(const FailingReadFileSystem&) = delete;
  FailingReadFileSystem& operator=(const FailingReadFileSystem&) = delete;

  // Set it to n to make the next n matching reads fail. It goes on falling below zero with later
  // reads, which then succeed.
  static inline std::atomic<int> failingReads{0};

 private:
  // Our file record, followed by the base file system's own.
  struct File {
    // Has to come first: SQLite passes a pointer to this header, and Of casts it back to the whole
    // record.
    sqlite3_file header;
    bool watched;
    // The base's record starts right behind this one, in the extra space that szOsFile asked for.
    sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    File* own = Of(file);
    // SQLite calls xClose on a file whose pMethods is set, even after a failed open. It therefore
    // stays null until the base has set its own, and is set whenever the base did, so that the
    // base's file gets closed.
    own->header.pMethods = nullptr;
    const int result = base_->xOpen(base_, name, own->inner(), flags, outFlags);
    if (own->inner()->pMethods == nullptr) return result;
    // SQLite passes a null name for temporary files, and a string_view must not be built from
    // null. A rollback journal's name ends in "-journal", so it is not watched when the suffix is
    // that of the database.
    own->watched = name != nullptr && std::string_view(name).ends_with(suffix_);
    own->header.pMethods = &methods_;
    return result;
  }

  // Every call goes to the base file system's file but the failing reads.
  static sqlite3_io_methods Forwarding() {
    sqlite3_io_methods m{};
    // Version 3 promises SQLite the shared-memory and fetch entries. They are passed on to the
    // base's file, which therefore has to offer them as well.
    m.iVersion = 3;
    m.xClose = [](sqlite3_file* f) { return Of(f)->inner()->pMethods->xClose(Of(f)->inner()); };
    m.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
      // The order of the conditions matters: the counter drops only for reads of a watched file
      // beyond the first page, so opening the file does not use up a failure.
      if (Of(f)->watched && offset >= kPageSize && failingReads.fetch_sub(1) > 0) return SQLITE_IOERR_READ;
      return Of(f)->inner()->pMethods->xRead(Of(f)->inner(), data, amount, offset);
    };
    m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
      return Of(f)->inner()->pMethods->xWrite(Of(f)->inner(), data, amount, offset);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return Of(f)->inner()->pMethods->xTruncate(Of(f)->inner(), size);
    };
    m.xSync = [](sqlite3_file* f, int flags) { return Of(f)->inner()->pMethods->xSync(Of(f)->inner(), flags); };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return Of(f)->inner()->pMethods->xFileSize(Of(f)->inner(), size);
    };
    m.xLock = [](sqlite3_file* f, int level) { return Of(f)->inner()->pMethods->xLock(Of(f)->inner(), level); };
    m.xUnlock = [](sqlite3_file* f, int level) {
      return Of(f)->inner()->pMethods->xUnlock(Of(f)->inner(), level);
    };
    m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return Of(f)->inner()->pMethods->xCheckReservedLock(Of(f)->inner(), out);
    };
    m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return Of(f)->inner()->pMethods->xFileControl(Of(f)->inner(), op, arg);
    };
    m.xSectorSize = [](sqlite3_file* f) { return Of(f)->inner()->pMethods->xSectorSize(Of(f)->inner()); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Of(f)->inner()->pMethods->xDeviceCharacteristics(Of(f)->inner());
    };
    m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return Of(f)->inner()->pMethods->xShmMap(Of(f)->inner(), region, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return Of(f)->inner()->pMethods->xShmLock(Of(f)->inner(), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { Of(f)->inner()->pMethods->xShmBarrier(Of(f)->inner()); };
    m.xShmUnmap = [](sqlite3_file* f, int drop) {
      return Of(f)->inner()->pMethods->xShmUnmap(Of(f)->inner(), drop);
    };
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
      // Memory-mapped reads would bypass xRead.
      *out = nullptr;
      (void)f, (void)offset, (void)amount;
      return SQLITE_OK;
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
      return Of(f)->inner()->pMethods->xUnfetch(Of(f)->inner(), offset, page);
    };
    return m;
  }

  // SQLite's default page size, which the files written here use, so the second page starts at
  // offset 4096.
  static constexpr sqlite3_int64 kPageSize = 4096;
  static inline sqlite3_vfs* base_ = nullptr;
  static inline sqlite3_io_methods methods_{};
  static inline std::string suffix_;
  sqlite3_vfs vfs_{};
};

// A live file whose version cannot be read at start (a passing disk error)
// says nothing about its version: it is kept, never rebuilt over.
TEST_F(DatabaseLoaderTest, StartKeepsAFileItCannotRead) {
  TestLoader loader;
  WriteLiveFile(loader.liveDatabasePath(),
                "CREATE TABLE items (name TEXT); CREATE TABLE installs (n INTEGER);"
                "INSERT INTO items VALUES ('kept'); CREATE TABLE version (\"version\" INTEGER NOT NULL);"
                "INSERT INTO version (version) VALUES (6);");
  {
    // Installed after the live file was written, so that file's own creation is not disturbed.
    const FailingReadFileSystem fileSystem("com.example.test.db");
    FailingReadFileSystem::failingReads = 1;
    loader.start();
    EXPECT_EQ(loader.populates, 0);
    EXPECT_EQ(log_.count("DB schema for com.example.test changed"), 0u);
    EXPECT_EQ(log_.count("DB com.example.test could not be read at start (disk I/O error); keeping it as it is."), 1u)
        << log_.text();
    // Closes the loader's connection while the failing file system still exists. The loader's
    // destructor calls stop once more, which has to be harmless.
    loader.stop();
  }
  // Reads through the normal file system again, which proves that the file itself was left with
  // its row and version.
  TestLoader next;
  next.start();
  EXPECT_EQ(next.populates, 0);
  EXPECT_EQ(next.query("select name from items"), std::vector<std::string>{"kept"});
}

// The ways a rebuild can fail after the live database is in use; each must
// leave the live database working with its rows.
struct FailedBuildCase {
  const char* name;
  // Runs between the successful start and the second load, so that only the second build meets the
  // fault.
  std::function<void(TestLoader&)> breakBuild;
  const char* logged;
  int populates;  // populate calls of the failed build
};

void PrintTo(const FailedBuildCase& c, std::ostream* out) { *out << c.name; }

// The fixture derives from the plain Test class, so the parameter support is added as a second
// base.
class FailedBuildTest : public DatabaseLoaderTest, public ::testing::WithParamInterface<FailedBuildCase> {};

TEST_P(FailedBuildTest, LeavesTheLiveDatabaseWorking) {
  const FailedBuildCase& c = GetParam();
  TestLoader loader;
  loader.load();
  loader.start();
  ASSERT_TRUE(loader.withDatabase(
      [](const DatabaseHandlePtr& database) { ASSERT_TRUE(ExecSql(database->get(), "INSERT INTO items VALUES ('mine')")); }));
  const int populatesBefore = loader.populates;
  const int installsBefore = loader.installs;

  c.breakBuild(loader);
  // Begins after the good first build, so the expected message can come only from the failing
  // load.
  const LogCapture log;
  loader.load();

  EXPECT_EQ(loader.populates - populatesBefore, c.populates);
  // A failed build must not reach install, neither on the new file nor on the live one.
  EXPECT_EQ(loader.installs, installsBefore);
  EXPECT_GE(log.count(c.logged), 1u) << log.text();
  EXPECT_EQ(loader.query("select name from items"), (std::vector<std::string>{"fresh", "mine"}));
  EXPECT_TRUE(loader.withDatabase(
      [](const DatabaseHandlePtr& database) { EXPECT_TRUE(ExecSql(database->get(), "INSERT INTO items VALUES ('x')")); }));

  // The next start finds the right version and keeps the rows.
  TestLoader next;
  // The first loader is still open here, so two loaders share the live file. The three rows are
  // fresh, mine and x.
  next.start();
  EXPECT_EQ(next.populates, 0);
  EXPECT_EQ(next.query("select count(*) from items"), std::vector<std::string>{"3"});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedBuildTest,
    ::testing::Values(
        FailedBuildCase{"PopulateFails", [](TestLoader& l) { l.populateWith = [](sqlite3*) { return false; }; },
                        "Loading com.example.test is complete (success=0)", 1},
        // The version stamp cannot be written when the schema already holds a
        // table of that name.
        FailedBuildCase{"VersionStampFails",
                        [](TestLoader& l) {
                          l.populateWith = [](sqlite3* c) {
                            // FillFresh succeeds and populate returns true, so the build gets as
                            // far as the stamp before it fails.
                            return FillFresh(c) && ExecSql(c, "CREATE TABLE version (v TEXT)");
                          };
                        },
                        "table version already exists", 1},
        // A folder that cannot be removed sits where the new file goes.
        FailedBuildCase{"NewFileCannotBeOpened",
                        [](TestLoader& l) {
                          // The inner folder makes the outer one non-empty, which a plain remove
                          // refuses. The open then fails before populate is called, hence the
                          // expected 0.
                          std::filesystem::create_directories(l.newDatabasePath() + "/occupied");
                        },
                        "sqlite3_open_v2(newDbFile.string().c_str()", 0}),
    [](const ::testing::TestParamInfo<FailedBuildCase>& info) { return info.param.name; });

TEST_F(DatabaseLoaderTest, FailedFirstBuildLeavesNoDatabase) {
  TestLoader loader;
  loader.populateWith = [](sqlite3*) { return false; };
  loader.load();
  loader.start();
  EXPECT_FALSE(loader.hasDatabase());
  EXPECT_FALSE(loader.withDatabase([](const DatabaseHandlePtr&) { ADD_FAILURE() << "called without a database"; }));
  // The unfinished file stays under its own name and is never moved to the live path, so start
  // finds nothing to open.
  EXPECT_TRUE(FileExists(loader.newDatabasePath()));
  EXPECT_FALSE(FileExists(loader.liveDatabasePath()));
}

TEST_F(DatabaseLoaderTest, PreferenceLocationNamesARegularFile) {
  // Makes the inherited protected function callable from the test.
  struct Exposed : TestLoader {
    using TestLoader::findFileAtPreferenceLocation;
  } loader;
  TestSettings& settings = TestSettings::Install();
  const std::string file = env_.path("elsewhere.db");
  // The temporary stream closes at the end of this statement, so the file exists before the first
  // check.
  std::ofstream(file) << "x";
  const struct {
    std::string value;
    // The last case is an existing folder: being there is not enough, it has to be a regular file.
    // When nothing is found, the list must stay empty.
    bool found;
  } cases[] = {{"", false}, {file, true}, {env_.path("missing.db"), false}, {env_.root(), false}};
  for (const auto& c : cases) {
    settings.set("DatabaseLocation", c.value);
    std::vector<std::string> paths;
    EXPECT_EQ(loader.findFileAtPreferenceLocation(paths, "DatabaseLocation"), c.found) << c.value;
    EXPECT_EQ(paths, c.found ? std::vector<std::string>{c.value} : std::vector<std::string>{}) << c.value;
  }
}

}  // namespace
