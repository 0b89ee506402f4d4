#include "dlna_server/ObjectIdManagerDatabaseLoader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dlna_server/ObjectIds.h"
#include "foundation/database/DatabaseHandle.h"
#include "foundation/files/AppPaths.h"
#include "foundation/system/IdleMemoryRelease.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/SqliteExec.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr int64_t kStartTime = 1'700'000'000;
constexpr int64_t kDay = 86400;
const char* const kRemoteIdentifier = "2222222222222222222222222222222222222222";

// Every row `sql` gives on a connection of its own, columns as text ("" for NULL).
Rows QueryFile(const std::string& path, const std::string& sql) {
  Rows rows;
  sqlite3* connection = nullptr;
  sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(connection);
  return rows;
}

void ExecFile(const std::string& path, const std::string& sql) {
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
  EXPECT_TRUE(ExecSql(connection, sql.c_str())) << sqlite3_errmsg(connection);
  sqlite3_close(connection);
}

mode_t FileMode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

ServerConnection RemoteServer() { return ServerRecord(kRemoteIdentifier, "http://10.0.0.2:32400/", "remote-token"); }
ServerConnection LocalSentinel() { return ServerRecord(std::string(kLocalServerIdentifier), "", ""); }

ObjectIdRow MovieRow(ServerConnection server, ServerConnection parentServer = {}) {
  ObjectIdRow row;
  row.parentObjectId = "parent-id";
  row.tarnPath = "/library/metadata/42";
  row.tarnParentPath = "/library/sections/1/all";
  row.parentServer = std::move(parentServer);
  row.part = 1;
  row.server = std::move(server);
  return row;
}

class ObjectIdDatabaseTest : public ::testing::Test {
 protected:
  ObjectIdDatabaseTest() { TestSettings::Install(); }

  std::unique_ptr<ObjectIdManagerDatabaseLoader> open() {
    return std::make_unique<ObjectIdManagerDatabaseLoader>([this] { return now_.load(); });
  }
  std::string livePath() const { return GetDatabasesDirectory() + "/com.tarnapp.dlna.db"; }
  Rows query(const std::string& sql) const { return QueryFile(livePath(), sql); }

  LogCapture log_;
  TempEnvironment env_;
  std::atomic<int64_t> now_{kStartTime};
};

TEST_F(ObjectIdDatabaseTest, FreshFileHoldsOnlyTheTwoFixedServersAndIsOwnerOnly) {
  const auto database = open();
  EXPECT_EQ(query("select machine_identifier, url, access_token from remote_servers order by machine_identifier"),
            (Rows{{std::string(kLocalServerIdentifier), "", ""}, {std::string(kOnlineServerIdentifier), "", ""}}));
  EXPECT_EQ(query("select count(*) from object_ids"), (Rows{{"0"}}));
  EXPECT_EQ(query("select count(*) from short_keys"), (Rows{{"0"}}));
  EXPECT_EQ(query("select count(*) from sqlite_master where type='index' and name like 'index_%'"), (Rows{{"9"}}));
  EXPECT_EQ(query("select version from version"), (Rows{{"6"}}));
  EXPECT_EQ(query("PRAGMA journal_mode"), (Rows{{"wal"}}));
  // The loader's own connection syncs at WAL checkpoints (NORMAL, 1): a power
  // loss may cost the last writes but never the file.
  std::string synchronous;
  database->withDatabase([&](const DatabaseHandlePtr& handle) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle->get(), "PRAGMA synchronous", -1, &statement, nullptr);
    if (sqlite3_step(statement) == SQLITE_ROW) synchronous = std::to_string(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
  });
  EXPECT_EQ(synchronous, "1");
  // The loader's connection is open, so the WAL companions exist.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(FileMode(livePath() + suffix), 0600u);
  }
}

TEST_F(ObjectIdDatabaseTest, FilesWithWiderModesAreRestrictedWhenOpened) {
  open().reset();
  ::chmod(livePath().c_str(), 0644);
  // A connection that stays open keeps the companions, made with the file's
  // wider mode, beside the file.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(livePath().c_str(), &other), SQLITE_OK);
  ASSERT_TRUE(ExecSql(other, "PRAGMA journal_mode=WAL; select count(*) from object_ids;"));
  ASSERT_EQ(FileMode(livePath() + "-shm"), 0644u);

  const auto database = open();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(FileMode(livePath() + suffix), 0600u);
  }
  sqlite3_close(other);
}

TEST_F(ObjectIdDatabaseTest, RowsComeBackWithTheirServers) {
  const ServerConnection emptyServer;
  const struct {
    const char* name;
    std::string id;
    ObjectIdRow row;
    ServerConnection expectedServer;
    ServerConnection expectedParent;
  } cases[] = {
      {"remote item in a remote listing", "id-remote", MovieRow(RemoteServer(), RemoteServer()), RemoteServer(),
       RemoteServer()},
      // The caller puts the live record in place of the sentinel.
      {"local sentinel keeps no URL or token", "id-local", MovieRow(ServerRecord(std::string(kLocalServerIdentifier),
                                                                                 "http://127.0.0.1:32400/", "secret")),
       LocalSentinel(), emptyServer},
      {"empty parent server", "id-no-parent", MovieRow(RemoteServer()), RemoteServer(), emptyServer},
      {"text is bound, never part of the SQL", "x'); DROP TABLE object_ids; --", MovieRow(RemoteServer()),
       RemoteServer(), emptyServer},
  };
  const auto database = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(database->insertObjectID(c.id, c.row));
    ObjectIdRow found;
    found.server.name = "kept";
    ASSERT_TRUE(database->lookupObjectId(c.id, found));
    EXPECT_EQ(found.parentObjectId, "parent-id");
    EXPECT_EQ(found.tarnPath, "/library/metadata/42");
    EXPECT_EQ(found.tarnParentPath, "/library/sections/1/all");
    EXPECT_EQ(found.part, 1);
    EXPECT_EQ(found.server.machineIdentifier, c.expectedServer.machineIdentifier);
    EXPECT_EQ(found.server.url, c.expectedServer.url);
    EXPECT_EQ(found.server.accessToken, c.expectedServer.accessToken);
    EXPECT_EQ(found.server.name, "kept");
    EXPECT_EQ(found.parentServer.machineIdentifier, c.expectedParent.machineIdentifier);
    EXPECT_EQ(found.parentServer.url, c.expectedParent.url);
    EXPECT_EQ(found.parentServer.accessToken, c.expectedParent.accessToken);
  }
  ObjectIdRow untouched = MovieRow(RemoteServer());
  EXPECT_FALSE(database->lookupObjectId("unknown", untouched));
  EXPECT_EQ(untouched.tarnPath, "/library/metadata/42");
  EXPECT_EQ(query("select url, access_token from remote_servers where machine_identifier='" +
                  std::string(kLocalServerIdentifier) + "'")
                .at(0),
            (std::vector<std::string>{"", ""}));
}

TEST_F(ObjectIdDatabaseTest, WritingAnIdAgainReplacesItsRowAndTime) {
  const auto database = open();
  ASSERT_TRUE(database->insertObjectID("id", MovieRow(RemoteServer())));
  now_ += 60;
  ObjectIdRow second = MovieRow(RemoteServer());
  second.tarnPath = "/library/metadata/43";
  ASSERT_TRUE(database->insertObjectID("id", second));
  EXPECT_EQ(query("select tarn_path, last_accessed_time_t from object_ids"),
            (Rows{{"/library/metadata/43", std::to_string(kStartTime + 60)}}));
}

TEST_F(ObjectIdDatabaseTest, ShortKeysResolveToTheirUrlAndServer) {
  const auto database = open();
  // The icons' short keys name the local main server by its real identifier,
  // so its URL and token are stored; the fixed identifiers never get them.
  const ServerConnection localByName = ServerRecord("3333333333333333333333333333333333333333", "http://127.0.0.1:32400/", "local-token");
  const std::string iconUrl = "http://127.0.0.1:32400/photo/:/transcode?url=x";
  ASSERT_TRUE(database->insertShortKey("", iconUrl, ShortHash(iconUrl), localByName));
  ASSERT_TRUE(database->insertShortKey("/library/metadata/42", "/library/metadata/42/thumb", "thumb-key",
                                       ServerRecord(std::string(kOnlineServerIdentifier), "https://online/", "t")));

  std::string key;
  ServerConnection server;
  ASSERT_TRUE(database->lookupShortKey(ShortHash(iconUrl), key, server));
  EXPECT_EQ(key, iconUrl);
  EXPECT_EQ(server.machineIdentifier, localByName.machineIdentifier);
  EXPECT_EQ(server.url, "http://127.0.0.1:32400/");
  EXPECT_EQ(server.accessToken, "local-token");
  ASSERT_TRUE(database->lookupShortKey("thumb-key", key, server));
  EXPECT_EQ(server.machineIdentifier, kOnlineServerIdentifier);
  EXPECT_EQ(server.url, "");
  EXPECT_EQ(server.accessToken, "");
  EXPECT_FALSE(database->lookupShortKey("unknown", key, server));

  // The row's own key is the full digest of URL and server.
  EXPECT_EQ(query("select sha_key_id from short_keys where short_key='thumb-key'").at(0).at(0).size(), 40u);
}

TEST_F(ObjectIdDatabaseTest, StartPurgesRowsNotWrittenForFourteenDays) {
  {
    const auto database = open();
    now_ = kStartTime - 14 * kDay - 1;
    ASSERT_TRUE(database->insertObjectID("expired", MovieRow(RemoteServer())));
    ASSERT_TRUE(database->insertShortKey("", "/expired", "expired-key", RemoteServer()));
    now_ = kStartTime - 14 * kDay;
    ASSERT_TRUE(database->insertObjectID("exactly-14-days", MovieRow(RemoteServer())));
    now_ = kStartTime - 13 * kDay;
    ASSERT_TRUE(database->insertObjectID("recent", MovieRow(RemoteServer())));
    ASSERT_TRUE(database->insertShortKey("", "/recent", "recent-key", RemoteServer()));
  }
  // A row without a time (never written by this program) is never purged.
  ExecFile(livePath(), "INSERT INTO object_ids VALUES ('timeless', 'p', '/t', '', '', 0, NULL, '" +
                           std::string(kRemoteIdentifier) + "');");
  now_ = kStartTime;
  const auto database = open();
  EXPECT_EQ(query("select object_id from object_ids order by object_id"),
            (Rows{{"exactly-14-days"}, {"recent"}, {"timeless"}}));
  EXPECT_EQ(query("select short_key from short_keys"), (Rows{{"recent-key"}}));
  // Reading does not keep an id alive.
  ObjectIdRow row;
  ASSERT_TRUE(database->lookupObjectId("recent", row));
  EXPECT_EQ(query("select last_accessed_time_t from object_ids where object_id='recent'"),
            (Rows{{std::to_string(kStartTime - 13 * kDay)}}));
}

TEST_F(ObjectIdDatabaseTest, SchemaChangeRebuildsTheFileEmpty) {
  open()->insertObjectID("old", MovieRow(RemoteServer()));
  ExecFile(livePath(), "UPDATE version SET version = 5;");
  const LogCapture log;
  const auto database = open();
  EXPECT_EQ(log.count("DB schema for com.tarnapp.dlna changed from 5 to 6."), 1u);
  EXPECT_EQ(query("select count(*) from object_ids"), (Rows{{"0"}}));
  EXPECT_EQ(query("select count(*) from remote_servers"), (Rows{{"2"}}));
  EXPECT_EQ(query("select version from version"), (Rows{{"6"}}));
}

TEST_F(ObjectIdDatabaseTest, DamagedFileIsReplacedByAnEmptyOneWithAWarning) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"not a database",
       [](const std::string& path) {
         std::ofstream(path, std::ios::trunc) << std::string(8192, 'x');
       }},
      // The file opens and carries version 6, but an index no longer matches
      // its table.
      {"index out of step with its table",
       [](const std::string& path) {
         ExecFile(path, "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE INDEX "
                        "\"index_object_ids_on_tarn_path\" ON object_ids (\"object_id\")' WHERE name = "
                        "'index_object_ids_on_tarn_path'; PRAGMA writable_schema=OFF;");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const auto database = open();
      ASSERT_TRUE(database->insertObjectID("old", MovieRow(RemoteServer())));
    }
    c.damage(livePath());
    const LogCapture log;
    const auto database = open();
    EXPECT_EQ(log.count("failed its integrity check"), 1u) << log.text();
    EXPECT_EQ(query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
    EXPECT_EQ(query("select count(*) from object_ids"), (Rows{{"0"}}));
    EXPECT_TRUE(database->insertObjectID("new", MovieRow(RemoteServer())));
  }
}

// Another program keeping the sound file locked past the start's wait (in
// WAL mode only a connection in exclusive locking mode keeps readers out)
// must not cost its rows: the file is kept, not taken for damaged.
TEST_F(ObjectIdDatabaseTest, FileLockedByAnotherProgramAtStartIsKept) {
  { ASSERT_TRUE(open()->insertObjectID("old", MovieRow(RemoteServer()))); }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(livePath().c_str(), &other), SQLITE_OK);
  ASSERT_TRUE(ExecSql(other, ("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO object_ids VALUES ('other', "
                              "'', '/library/metadata/7', '', '', 0, " +
                              std::to_string(kStartTime) + ", '" + std::string(kLocalServerIdentifier) + "');")
                                 .c_str()));
  // Held past the integrity check's wait, released within the version read's.
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ExecSql(other, "COMMIT");
    sqlite3_close(other);
  });
  const LogCapture log;
  const auto database = open();
  holder.join();
  EXPECT_EQ(log.count("replacing it with an empty one"), 0u) << log.text();
  EXPECT_EQ(log.count("could not be checked"), 1u) << log.text();
  ObjectIdRow row;
  EXPECT_TRUE(database->lookupObjectId("old", row));
  EXPECT_EQ(query("select object_id from object_ids order by object_id"), (Rows{{"old"}, {"other"}}));
}

// A client keeps the id it was given: the same element of the same listing
// gets the same id on every Browse, also after a restart.
TEST_F(ObjectIdDatabaseTest, SameElementGetsTheSameIdAcrossRestarts) {
  FakeMainServer fake;
  fake.serveXml("/library/sections/1/all",
                R"(<MediaContainer><Video key="/library/metadata/42" title="Harbour"/></MediaContainer>)");
  const ServerConnection server = ServerRecord(kRemoteIdentifier, fake.baseUrl(), "");
  auto idOfFirstElement = [&] {
    const auto [container, status] = TarnClient::Create(server, nullptr, 10)->getContainer("/library/sections/1/all");
    EXPECT_TRUE(container);
    if (!container || container->items().empty()) return std::string();
    const std::string key = container->items()[0]->getKeyUrl();
    EXPECT_EQ(key, "/library/metadata/42");
    return MakeObjectId(server, key, 0, 1);
  };

  const std::string id = idOfFirstElement();
  {
    const auto database = open();
    ObjectIdRow row = MovieRow(server);
    ASSERT_TRUE(database->insertObjectID(id, row));
  }
  const auto restarted = open();
  const std::string again = idOfFirstElement();
  EXPECT_EQ(again, id);
  ObjectIdRow found;
  ASSERT_TRUE(restarted->lookupObjectId(again, found));
  EXPECT_EQ(found.tarnPath, "/library/metadata/42");
  EXPECT_EQ(found.server.url, fake.baseUrl());
}

// Another connection to the file (a second process, a backup tool) holding
// the write lock for a moment delays a write instead of failing it.
TEST_F(ObjectIdDatabaseTest, WriteWaitsForALockHeldBriefly) {
  const auto database = open();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(livePath().c_str(), &other), SQLITE_OK);
  ASSERT_TRUE(ExecSql(other, "BEGIN IMMEDIATE; INSERT INTO short_keys VALUES ('a', '', 'k', 's', NULL, '');"));
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExecSql(other, "COMMIT");
  });
  EXPECT_TRUE(database->insertObjectID("waited", MovieRow(RemoteServer())));
  holder.join();
  sqlite3_close(other);
  ObjectIdRow row;
  EXPECT_TRUE(database->lookupObjectId("waited", row));
}

// A batch that rolls back takes only its own rows with it, whatever other
// threads write meanwhile.
TEST_F(ObjectIdDatabaseTest, RolledBackBatchLosesNoOtherThreadsWrites) {
  const auto database = open();
  constexpr int kWriters = 6;
  constexpr int kIdsPerWriter = 30;
  std::atomic<bool> batchStarted{false};
  std::atomic<int> failures{0};
  std::thread batch([&] {
    database->writeBatch([&] {
      batchStarted = true;
      for (int i = 0; i < 20; ++i) {
        database->insertObjectID("batch-" + std::to_string(i), MovieRow(RemoteServer()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return false;
    });
  });
  while (!batchStarted) std::this_thread::yield();
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kIdsPerWriter; ++i) {
        ObjectIdRow row = MovieRow(RemoteServer(), RemoteServer());
        if (!database->insertObjectID("w" + std::to_string(w) + "-" + std::to_string(i), row)) ++failures;
      }
    });
  }
  batch.join();
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(query("select count(*) from object_ids where object_id like 'w%'"),
            (Rows{{std::to_string(kWriters * kIdsPerWriter)}}));
  EXPECT_EQ(query("select count(*) from object_ids where object_id like 'batch-%'"), (Rows{{"0"}}));
  EXPECT_EQ(query("select count(*) from remote_servers where machine_identifier = '" + std::string(kRemoteIdentifier) + "'"),
            (Rows{{"1"}}));
}

TEST_F(ObjectIdDatabaseTest, CommittedBatchKeepsItsRows) {
  const auto database = open();
  EXPECT_TRUE(database->writeBatch([&] {
    // A batch inside a batch joins it.
    return database->insertObjectID("a", MovieRow(RemoteServer())) && database->writeBatch([&] {
      return database->insertShortKey("/library/metadata/42", "/library/metadata/42/thumb", "k", RemoteServer());
    });
  }));
  ObjectIdRow row;
  EXPECT_TRUE(database->lookupObjectId("a", row));
  std::string key;
  ServerConnection server;
  EXPECT_TRUE(database->lookupShortKey("k", key, server));
}

// Rows of one batch share its statements and write each server record once;
// every row keeps its own values, and a server whose address or token
// changes within the batch is written again (the last record wins, as with
// single writes).
TEST_F(ObjectIdDatabaseTest, RowsOfABatchKeepTheirOwnValuesAndTheLastServerRecord) {
  const auto database = open();
  const ServerConnection moved = ServerRecord(kRemoteIdentifier, "http://10.0.0.3:32400/", "new-token");
  const ServerConnection other = ServerRecord("3333333333333333333333333333333333333333", "http://10.0.0.4:32400/", "t");
  ASSERT_TRUE(database->writeBatch([&] {
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
      ObjectIdRow row = MovieRow(RemoteServer(), other);
      row.tarnPath = "/library/metadata/" + std::to_string(i);
      row.part = i;
      ok = ok && database->insertObjectID("id-" + std::to_string(i), row);
      ok = ok && database->insertShortKey(row.tarnPath, row.tarnPath + "/thumb", "key-" + std::to_string(i),
                                          i < 4 ? RemoteServer() : other);
    }
    return ok && database->insertObjectID("id-moved", MovieRow(moved));
  }));
  for (int i = 0; i < 5; ++i) {
    ObjectIdRow row;
    ASSERT_TRUE(database->lookupObjectId("id-" + std::to_string(i), row));
    EXPECT_EQ(row.tarnPath, "/library/metadata/" + std::to_string(i));
    EXPECT_EQ(row.part, i);
    EXPECT_EQ(row.parentServer.url, other.url);
    std::string key;
    ServerConnection server;
    ASSERT_TRUE(database->lookupShortKey("key-" + std::to_string(i), key, server));
    EXPECT_EQ(key, "/library/metadata/" + std::to_string(i) + "/thumb");
    EXPECT_EQ(server.machineIdentifier, i < 4 ? kRemoteIdentifier : other.machineIdentifier);
  }
  EXPECT_EQ(query("select url, access_token from remote_servers where machine_identifier='" +
                  std::string(kRemoteIdentifier) + "'"),
            (Rows{{moved.url, moved.accessToken}}));
}

// Every Browse records the rows of its whole listing, so paging through a
// folder writes the same rows again and again: an unchanged row is left as
// it is for a minute, while anything that would change what the file holds
// is written at once.
TEST_F(ObjectIdDatabaseTest, AnUnchangedRowIsRewrittenOnlyOnceAMinute) {
  const auto database = open();
  const auto timeOf = [&](const std::string& table, const std::string& where) {
    return query("select last_accessed_time_t from " + table + " where " + where);
  };
  const auto remoteToken = [&] {
    return query("select access_token from remote_servers where machine_identifier='" +
                 std::string(kRemoteIdentifier) + "'");
  };
  const auto at = [](int64_t seconds) { return Rows{{std::to_string(kStartTime + seconds)}}; };
  ASSERT_TRUE(database->insertObjectID("a", MovieRow(RemoteServer())));
  ASSERT_TRUE(database->insertShortKey("/library/metadata/42", "/library/metadata/42/thumb", "k", RemoteServer()));

  now_ += 59;
  ASSERT_TRUE(database->insertObjectID("a", MovieRow(RemoteServer())));
  ASSERT_TRUE(database->insertShortKey("/library/metadata/42", "/library/metadata/42/thumb", "k", RemoteServer()));
  EXPECT_EQ(timeOf("object_ids", "object_id='a'"), at(0));
  EXPECT_EQ(timeOf("short_keys", "short_key='k'"), at(0));

  // The server's record is the last one written, skipped row or not.
  ASSERT_TRUE(database->insertObjectID("b", MovieRow(ServerRecord(kRemoteIdentifier, "http://10.0.0.3/", "new"))));
  EXPECT_EQ(remoteToken(), (Rows{{"new"}}));
  ASSERT_TRUE(database->insertObjectID("a", MovieRow(RemoteServer())));
  EXPECT_EQ(remoteToken(), (Rows{{"remote-token"}}));

  // A changed row is written at once; an unchanged one a minute after its
  // last write.
  ObjectIdRow changed = MovieRow(RemoteServer());
  changed.part = 2;
  ASSERT_TRUE(database->insertObjectID("a", changed));
  EXPECT_EQ(timeOf("object_ids", "object_id='a' and part=2"), at(59));
  now_ += 60;
  ASSERT_TRUE(database->insertObjectID("a", changed));
  ASSERT_TRUE(database->insertShortKey("/library/metadata/42", "/library/metadata/42/thumb", "k", RemoteServer()));
  EXPECT_EQ(timeOf("object_ids", "object_id='a'"), at(119));
  EXPECT_EQ(timeOf("short_keys", "short_key='k'"), at(119));

  // What a rolled-back batch wrote is written again by the next write.
  database->writeBatch([&] {
    database->insertObjectID("c", MovieRow(RemoteServer()));
    database->insertObjectID("b", MovieRow(ServerRecord(kRemoteIdentifier, "http://10.0.0.3/", "new")));
    return false;
  });
  EXPECT_EQ(remoteToken(), (Rows{{"remote-token"}}));
  ASSERT_TRUE(database->insertObjectID("c", MovieRow(RemoteServer())));
  ObjectIdRow row;
  EXPECT_TRUE(database->lookupObjectId("c", row));

  // Within one batch too, a record written again after another one wins.
  ASSERT_TRUE(database->writeBatch([&] {
    return database->insertObjectID("d", MovieRow(RemoteServer())) &&
           database->insertObjectID("e", MovieRow(ServerRecord(kRemoteIdentifier, "http://10.0.0.3/", "new"))) &&
           database->insertObjectID("f", MovieRow(RemoteServer()));
  }));
  EXPECT_EQ(remoteToken(), (Rows{{"remote-token"}}));

  // A clock set back does not keep rows from being written.
  now_ -= 3600;
  ASSERT_TRUE(database->insertObjectID("c", MovieRow(RemoteServer())));
  EXPECT_EQ(timeOf("object_ids", "object_id='c'"), at(119 - 3600));
}

// Checks made one after another on a thread (a converter checks each
// element's rows apart) see a server record written between them, by this
// database or another; the record found current before is current again
// once written back.
TEST_F(ObjectIdDatabaseTest, RowChecksSeeServerRecordsWrittenBetweenThem) {
  const ObjectIdRow row = MovieRow(RemoteServer());
  const ObjectIdRow moved = MovieRow(ServerRecord(kRemoteIdentifier, "http://10.0.0.3/", "new"));
  const auto isCurrent = [](const ObjectIdManagerDatabaseLoader& loader, const std::string& id,
                            const ObjectIdRow& checked) {
    ObjectIdManagerDatabaseLoader::CurrentRowCheck check(loader);
    return check.objectIdIsCurrent(id, checked);
  };
  {
    // Another database, which may leave its place to the next one.
    const auto other = open();
    ASSERT_TRUE(other->insertObjectID("b", moved));
    EXPECT_TRUE(isCurrent(*other, "b", moved));
  }
  const auto database = open();
  ASSERT_TRUE(database->insertObjectID("b", moved));
  ASSERT_TRUE(database->insertObjectID("a", row));
  EXPECT_FALSE(isCurrent(*database, "b", moved));
  EXPECT_TRUE(isCurrent(*database, "a", row));

  ASSERT_TRUE(database->insertObjectID("c", moved));
  EXPECT_FALSE(isCurrent(*database, "a", row));
  EXPECT_FALSE(database->writeBatch([&] { return database->insertObjectID("d", row) && false; }));
  EXPECT_FALSE(isCurrent(*database, "a", row));
  ASSERT_TRUE(database->writeBatch([&] { return database->insertObjectID("d", row); }));
  EXPECT_TRUE(isCurrent(*database, "a", row));
}

// Rows checked together answer as each checked alone: rows current,
// changed, never written, a minute old, or whose server's record was
// written otherwise since. A check's next rows, and another check's rows
// added meanwhile, are answered apart.
TEST_F(ObjectIdDatabaseTest, RowsCheckedTogetherAnswerAsEachAlone) {
  const std::string path = "/library/metadata/42";
  const ServerConnection before = ServerRecord("3333333333333333333333333333333333333333", "http://10.0.0.4/", "t");
  ServerConnection after = before;
  after.url = "http://10.0.0.5/";
  const auto database = open();
  ASSERT_TRUE(database->insertObjectID("old", MovieRow(RemoteServer())));
  ASSERT_TRUE(database->insertShortKey(path, "/old", "k0", RemoteServer()));
  now_ += 60;
  ASSERT_TRUE(database->insertObjectID("current", MovieRow(RemoteServer(), LocalSentinel())));
  ASSERT_TRUE(database->insertShortKey(path, "/thumb", "k1", RemoteServer()));
  ASSERT_TRUE(database->insertObjectID("moved", MovieRow(before)));
  ASSERT_TRUE(database->insertShortKey(path, "/moved", "k2", before));
  ASSERT_TRUE(database->insertObjectID("child", MovieRow(RemoteServer(), before)));
  ASSERT_TRUE(database->insertObjectID("other", MovieRow(after)));

  struct Check {
    const char* name;
    std::string id;  // empty for a short-key row
    ObjectIdRow row;
    std::string key;
    std::string shortKey;
    ServerConnection server;
    bool current;
  };
  ObjectIdRow changed = MovieRow(RemoteServer(), LocalSentinel());
  changed.part = 2;
  const Check checks[] = {
      {"current id", "current", MovieRow(RemoteServer(), LocalSentinel()), "", "", {}, true},
      {"current key", "", {}, "/thumb", "k1", RemoteServer(), true},
      {"changed id", "current", changed, "", "", {}, false},
      {"changed key", "", {}, "/thumb", "k9", RemoteServer(), false},
      {"old id", "old", MovieRow(RemoteServer()), "", "", {}, false},
      {"old key", "", {}, "/old", "k0", RemoteServer(), false},
      {"unknown id", "never", MovieRow(RemoteServer()), "", "", {}, false},
      {"unknown key", "", {}, "/never", "k3", RemoteServer(), false},
      {"moved server id", "moved", MovieRow(before), "", "", {}, false},
      {"moved server key", "", {}, "/moved", "k2", before, false},
      {"moved parent server", "child", MovieRow(RemoteServer(), before), "", "", {}, false},
      {"moved server now current", "other", MovieRow(after), "", "", {}, true},
  };
  const auto add = [&](ObjectIdManagerDatabaseLoader::CurrentRowCheck& check, const Check& row) {
    if (row.id.empty()) {
      check.addShortKey(path, row.key, row.shortKey, row.server);
    } else {
      check.addObjectId(row.id, row.row);
    }
  };
  const auto alone = [&](const Check& row) {
    ObjectIdManagerDatabaseLoader::CurrentRowCheck check(*database);
    return row.id.empty() ? check.shortKeyIsCurrent(path, row.key, row.shortKey, row.server)
                          : check.objectIdIsCurrent(row.id, row.row);
  };

  ObjectIdManagerDatabaseLoader::CurrentRowCheck check(*database);
  for (const Check& row : checks) add(check, row);
  {
    // Another check meanwhile, with rows of its own.
    ObjectIdManagerDatabaseLoader::CurrentRowCheck inner(*database);
    add(inner, checks[2]);
    add(inner, checks[0]);
    inner.decide();
    EXPECT_FALSE(inner.isCurrent(0));
    EXPECT_TRUE(inner.isCurrent(1));
  }
  check.decide();
  for (std::size_t index = 0; index < std::size(checks); ++index) {
    SCOPED_TRACE(checks[index].name);
    EXPECT_EQ(check.isCurrent(index), checks[index].current);
    EXPECT_EQ(check.isCurrent(index), alone(checks[index]));
  }
  // The next rows are answered alone, the last ones first.
  for (std::size_t index = std::size(checks); index-- > 0;) add(check, checks[index]);
  check.decide();
  for (std::size_t index = 0; index < std::size(checks); ++index) {
    SCOPED_TRACE(std::string(checks[index].name) + " again");
    EXPECT_EQ(check.isCurrent(std::size(checks) - 1 - index), checks[index].current);
  }
}

// Writing a row again, alone or in a batch, leaves exactly the last values
// written with the new time, whichever field changed (or none).
TEST_F(ObjectIdDatabaseTest, RewrittenRowsHoldTheLastValuesAndTime) {
  const ServerConnection other = ServerRecord("3333333333333333333333333333333333333333", "http://10.0.0.4:32400/", "t");
  struct Change {
    const char* name;
    void (*apply)(ObjectIdRow&, const ServerConnection&);
    // Whether the object-id row keeps its place (path and server, its
    // indexed texts, unchanged).
    bool inPlace;
  };
  const Change changes[] = {
      {"nothing", [](ObjectIdRow&, const ServerConnection&) {}, true},
      {"parent id", [](ObjectIdRow& row, const ServerConnection&) { row.parentObjectId = "other-parent"; }, true},
      {"path", [](ObjectIdRow& row, const ServerConnection&) { row.tarnPath = "/library/metadata/43"; }, false},
      {"parent path", [](ObjectIdRow& row, const ServerConnection&) { row.tarnParentPath.clear(); }, true},
      {"parent server", [](ObjectIdRow& row, const ServerConnection& s) { row.parentServer = s; }, true},
      {"part", [](ObjectIdRow& row, const ServerConnection&) { row.part = 0; }, true},
      {"server", [](ObjectIdRow& row, const ServerConnection& s) { row.server = s; }, false},
  };
  const std::string objectColumns =
      "select parent_object_id, tarn_path, tarn_parent_path, parent_machine_identifier, part, "
      "last_accessed_time_t, machine_identifier from object_ids";
  const std::string keyColumns = "select tarn_path, tarn_key, short_key, last_accessed_time_t, machine_identifier "
                                 "from short_keys";
  for (const bool batched : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + (batched ? " in a batch" : " alone"));
      const auto database = open();
      ASSERT_TRUE(database->insertObjectID("id", MovieRow(RemoteServer())));
      ASSERT_TRUE(database->insertShortKey("/library/nothing", "/art", "nothing", RemoteServer()));
      const Rows places = query("select (select rowid from object_ids), (select rowid from short_keys)");
      now_ += 60;
      ObjectIdRow row = MovieRow(RemoteServer());
      change.apply(row, other);
      const std::string keyPath = std::string("/library/") + change.name;
      const auto write = [&] {
        return database->insertObjectID("id", row) &&
               database->insertShortKey(keyPath, "/art", change.name, RemoteServer());
      };
      ASSERT_TRUE(batched ? database->writeBatch(write) : write());
      const std::string time = std::to_string(now_.load());
      EXPECT_EQ(query(objectColumns),
                (Rows{{row.parentObjectId, row.tarnPath, row.tarnParentPath, row.parentServer.machineIdentifier,
                       std::to_string(row.part), time, row.server.machineIdentifier}}));
      EXPECT_EQ(query(keyColumns), (Rows{{keyPath, "/art", change.name, time, kRemoteIdentifier}}));
      // A row written again as it was is refreshed in place, not deleted and
      // inserted again with all its index entries.
      if (change.apply == changes[0].apply) {
        EXPECT_EQ(query("select (select rowid from object_ids), (select rowid from short_keys)"), places);
      }
      // So is an object-id row whose path and server stay; every index still
      // answers for the values written.
      if (change.inPlace) {
        EXPECT_EQ(query("select rowid from object_ids"), (Rows{{places[0][0]}}));
      }
      EXPECT_EQ(query("pragma integrity_check"), (Rows{{"ok"}}));
      EXPECT_EQ(query("select count(*) from object_ids where tarn_path='" + row.tarnPath + "' and machine_identifier='" +
                      row.server.machineIdentifier + "' and last_accessed_time_t=" + time),
                (Rows{{"1"}}));
      ExecFile(livePath(), "delete from object_ids; delete from short_keys;");
    }
  }
}

// An object-id row written again within the minute is skipped only when
// every value it holds, and its servers' records, are as last written; the
// same texts split differently between two values are other values.
TEST_F(ObjectIdDatabaseTest, AnObjectIdRowChangedInAnyValueIsWrittenAtOnce) {
  const ServerConnection parent = ServerRecord("4444444444444444444444444444444444444444", "http://10.0.0.5/", "p");
  struct Change {
    const char* name;
    void (*apply)(ObjectIdRow&);
  };
  const Change changes[] = {
      {"nothing", [](ObjectIdRow&) {}},
      {"parent id", [](ObjectIdRow& row) { row.parentObjectId = "other-parent"; }},
      {"path", [](ObjectIdRow& row) { row.tarnPath = "/library/metadata/43"; }},
      {"parent path", [](ObjectIdRow& row) { row.tarnParentPath = "/library/sections/2/all"; }},
      {"parent server",
       [](ObjectIdRow& row) {
         row.parentServer = ServerRecord("5555555555555555555555555555555555555555", "http://10.0.0.7/", "r");
       }},
      {"parent server url", [](ObjectIdRow& row) { row.parentServer.url = "http://10.0.0.6/"; }},
      {"parent server token", [](ObjectIdRow& row) { row.parentServer.accessToken = "q"; }},
      {"server url", [](ObjectIdRow& row) { row.server.url = "http://10.0.0.3:32400/"; }},
      {"server token", [](ObjectIdRow& row) { row.server.accessToken = "other-token"; }},
      {"part", [](ObjectIdRow& row) { row.part = 2; }},
      {"split", [](ObjectIdRow& row) {
         row.parentObjectId += "/library";
         row.tarnPath = "/metadata/42";
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const auto database = open();
    ASSERT_TRUE(database->insertObjectID("id", MovieRow(RemoteServer(), parent)));
    const std::string firstTime = std::to_string(now_.load());
    now_ += 30;
    ObjectIdRow row = MovieRow(RemoteServer(), parent);
    change.apply(row);
    ASSERT_TRUE(database->insertObjectID("id", row));
    const std::string time = change.apply == changes[0].apply ? firstTime : std::to_string(now_.load());
    EXPECT_EQ(query("select parent_object_id, tarn_path, tarn_parent_path, parent_machine_identifier, part, "
                    "last_accessed_time_t from object_ids where object_id='id'"),
              (Rows{{row.parentObjectId, row.tarnPath, row.tarnParentPath, row.parentServer.machineIdentifier,
                     std::to_string(row.part), time}}));
    for (const ServerConnection* server : {&row.server, &row.parentServer}) {
      EXPECT_EQ(query("select url, access_token from remote_servers where machine_identifier='" +
                      server->machineIdentifier + "'"),
                (Rows{{server->url, server->accessToken}}));
    }
    ExecFile(livePath(), "delete from object_ids; delete from remote_servers where machine_identifier like '%2222' or "
                         "machine_identifier like '%4444' or machine_identifier like '%5555';");
  }
}

// A short-key row written again within the minute is skipped only when
// every value it holds, and its server's record, is as last written; the
// same key text split differently between the URL and the machine
// identifier (the same sha_key_id) is another row's values.
TEST_F(ObjectIdDatabaseTest, AShortKeyRowChangedInAnyValueIsWrittenAtOnce) {
  struct ShortKeyRow {
    const char* name;
    std::string tarnPath;
    std::string tarnKey;
    std::string shortKey;
    ServerConnection server;
  };
  const std::string path = "/library/metadata/42";
  const std::string url = "/library/metadata/42/thumb";
  const ShortKeyRow first{"first", path, url, "k", RemoteServer()};
  const ShortKeyRow rows[] = {
      {"nothing", path, url, "k", RemoteServer()},
      {"path", "/library/metadata/43", url, "k", RemoteServer()},
      {"short key", path, url, "k2", RemoteServer()},
      {"server url", path, url, "k", ServerRecord(kRemoteIdentifier, "http://10.0.0.3:32400/", "remote-token")},
      {"server token", path, url, "k", ServerRecord(kRemoteIdentifier, "http://10.0.0.2:32400/", "other-token")},
      {"split", path, url + "2", "k", ServerRecord(std::string(kRemoteIdentifier).substr(1), "http://10.0.0.2:32400/",
                                                   "remote-token")},
  };
  const auto shortKeyRow = [&](const ShortKeyRow& row) {
    return query("select tarn_path, tarn_key, short_key, machine_identifier, last_accessed_time_t from short_keys "
                 "where short_key='" + row.shortKey + "'");
  };
  const auto serverRow = [&](const ShortKeyRow& row) {
    return query("select url, access_token from remote_servers where machine_identifier='" +
                 row.server.machineIdentifier + "'");
  };
  for (const ShortKeyRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto database = open();
    ASSERT_TRUE(database->insertShortKey(first.tarnPath, first.tarnKey, first.shortKey, first.server));
    const std::string firstTime = std::to_string(now_.load());
    now_ += 30;
    ASSERT_TRUE(database->insertShortKey(row.tarnPath, row.tarnKey, row.shortKey, row.server));
    const bool unchanged = row.name == rows[0].name;
    const std::string time = unchanged ? firstTime : std::to_string(now_.load());
    EXPECT_EQ(shortKeyRow(row),
              (Rows{{row.tarnPath, row.tarnKey, row.shortKey, row.server.machineIdentifier, time}}));
    EXPECT_EQ(serverRow(row), (Rows{{row.server.url, row.server.accessToken}}));
    ExecFile(livePath(), "delete from short_keys; delete from remote_servers where machine_identifier like '%2222';");
  }
}

}  // namespace

// Once the process goes quiet the connection gives back its page cache and
// the stale recent writes are forgotten; the rows read and the writes that
// follow are as before.
TEST_F(ObjectIdDatabaseTest, AQuietProcessReleasesTheCachesItCanRebuild) {
  const auto database = open();
  const auto cacheUsed = [&] {
    int used = 0;
    int highest = 0;
    database->withDatabase([&](const DatabaseHandlePtr& handle) {
      sqlite3_db_status(handle->get(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    });
    return used;
  };
  ASSERT_TRUE(database->writeBatch([&] {
    for (int row = 0; row < 2000; ++row) {
      if (!database->insertObjectID("id" + std::to_string(row), MovieRow(RemoteServer()))) return false;
    }
    return true;
  }));
  const int before = cacheUsed();
  RunIdleMemoryReleases();
  EXPECT_LT(cacheUsed(), before / 4) << "cache used before: " << before;
  ObjectIdRow row;
  EXPECT_TRUE(database->lookupObjectId("id1234", row));
  EXPECT_EQ(row.tarnPath, "/library/metadata/42");

  // A fresh row stays remembered (not written again); a stale one, dropped
  // at the release, is written again with its time.
  RunIdleMemoryReleases();
  now_ += 30;
  ASSERT_TRUE(database->insertObjectID("id1", MovieRow(RemoteServer())));
  EXPECT_EQ(query("select last_accessed_time_t from object_ids where object_id='id1'"),
            (Rows{{std::to_string(kStartTime)}}));
  now_ += 60;
  RunIdleMemoryReleases();
  ASSERT_TRUE(database->insertObjectID("id1", MovieRow(RemoteServer())));
  EXPECT_EQ(query("select last_accessed_time_t from object_ids where object_id='id1'"),
            (Rows{{std::to_string(kStartTime + 90)}}));
}
