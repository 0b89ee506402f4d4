#include "dlna_server/TarnToDlnaConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

using PendingRecords = TarnToDlnaConverter::PendingRecords;

TEST(PendingRecordsTest, RowsKeepTheirOwnServersWhenRecordsAreShared) {
  TestSettings::Install();
  LogCapture log;
  TempEnvironment env;
  ObjectIdManagerDatabaseLoader database;
  const ServerConnection first = ServerRecord("1111111111111111111111111111111111111111", "http://10.0.0.1:32400", "a");
  const ServerConnection second = ServerRecord("2222222222222222222222222222222222222222", "http://10.0.0.2:32400", "b");
  // The same server with another token is another record: the last one
  // written wins in the server table.
  const ServerConnection firstRenewed = ServerRecord(first.machineIdentifier, first.url, "a2");

  PendingRecords pending;
  const std::size_t none = pending.serverIndex({});
  const std::size_t one = pending.serverIndex(first);
  const std::size_t two = pending.serverIndex(second);
  EXPECT_EQ(pending.serverIndex(ServerRecord(first.machineIdentifier, first.url, first.accessToken)), one);
  EXPECT_NE(pending.serverIndex(firstRenewed), one);
  EXPECT_EQ(pending.servers.size(), 4U);

  pending.objectIds.push_back({"id-1", "parent-1", "/library/metadata/1", "", 0, one, none});
  pending.objectIds.push_back({"id-2", "parent-2", "/library/metadata/2/children", "/library/sections/2/all", 1,
                               two, one});
  pending.shortKeys.push_back({"/library/metadata/2/children", "http://10.0.0.2:32400/thumb/2", "key-2", two});
  WritePendingRecords(database, pending);
  EXPECT_TRUE(pending.objectIds.empty());
  EXPECT_TRUE(pending.shortKeys.empty());
  EXPECT_TRUE(pending.servers.empty());

  ObjectIdRow row;
  ASSERT_TRUE(database.lookupObjectId("id-1", row));
  EXPECT_EQ(row.parentObjectId, "parent-1");
  EXPECT_EQ(row.tarnPath, "/library/metadata/1");
  EXPECT_EQ(row.tarnParentPath, "");
  EXPECT_EQ(row.part, 0);
  EXPECT_EQ(row.server.machineIdentifier, first.machineIdentifier);
  EXPECT_EQ(row.parentServer.machineIdentifier, "");

  row = {};
  ASSERT_TRUE(database.lookupObjectId("id-2", row));
  EXPECT_EQ(row.parentObjectId, "parent-2");
  EXPECT_EQ(row.tarnPath, "/library/metadata/2/children");
  EXPECT_EQ(row.tarnParentPath, "/library/sections/2/all");
  EXPECT_EQ(row.part, 1);
  EXPECT_EQ(row.server.machineIdentifier, second.machineIdentifier);
  EXPECT_EQ(row.server.accessToken, "b");
  EXPECT_EQ(row.parentServer.machineIdentifier, first.machineIdentifier);

  std::string tarnKey;
  ServerConnection keyServer;
  ASSERT_TRUE(database.lookupShortKey("key-2", tarnKey, keyServer));
  EXPECT_EQ(tarnKey, "http://10.0.0.2:32400/thumb/2");
  EXPECT_EQ(keyServer.url, second.url);
}

constexpr int64_t kPendingNow = 1'700'000'000;
const char* const kPendingServerId = "3333333333333333333333333333333333333333";

// The records of an answer of `children` items under `parentId`, from a
// server whose token is `token`, each with one short key named after
// `keyPrefix`.
PendingRecords PendingAnswer(const std::string& parentId, const std::string& token, int children = 40,
                             const std::string& keyPrefix = "key-") {
  PendingRecords pending;
  const std::size_t server = pending.serverIndex(ServerRecord(kPendingServerId, "http://10.0.0.3:32400", token));
  const std::size_t none = pending.serverIndex({});
  for (int child = 0; child < children; ++child) {
    const std::string path = "/library/metadata/" + std::to_string(child);
    pending.objectIds.push_back({"id-" + std::to_string(child), parentId, path, "", 0, server, none});
    pending.shortKeys.push_back({path, path + "/thumb", keyPrefix + std::to_string(child), server});
  }
  return pending;
}

// Whether every row of PendingAnswer(parentId, token, children, keyPrefix)
// reads back as written.
void ExpectPendingAnswer(ObjectIdManagerDatabaseLoader& database, const std::string& parentId,
                         const std::string& token, int children = 40, const std::string& keyPrefix = "key-") {
  for (int child = 0; child < children; ++child) {
    SCOPED_TRACE("child " + std::to_string(child));
    ObjectIdRow row;
    ASSERT_TRUE(database.lookupObjectId("id-" + std::to_string(child), row));
    EXPECT_EQ(row.parentObjectId, parentId);
    EXPECT_EQ(row.server.accessToken, token);
    std::string tarnKey;
    ServerConnection server;
    ASSERT_TRUE(database.lookupShortKey(keyPrefix + std::to_string(child), tarnKey, server));
    EXPECT_EQ(tarnKey, "/library/metadata/" + std::to_string(child) + "/thumb");
  }
}

// An answer that repeats rows written moments before writes nothing and
// does not wait for the connection, which another thread's batch holds;
// one with any row changed is written once that batch ends, whichever row
// it is.
TEST(PendingRecordsTest, OnlyAnswersWithARowDueWaitForTheConnection) {
  TestSettings::Install();
  LogCapture log;
  TempEnvironment env;
  ObjectIdManagerDatabaseLoader database([] { return kPendingNow; });
  PendingRecords first = PendingAnswer("parent", "token");
  WritePendingRecords(database, first);

  struct Change {
    const char* name;
    void (*apply)(PendingRecords&);
    // The row that then reads back with the parent "moved", if any.
    const char* movedId;
    const char* token;
    bool renamedKey;
  };
  const Change changes[] = {
      {"first row", [](PendingRecords& p) { p.objectIds.front().parentObjectId = "moved"; }, "id-0", "token", false},
      {"middle row", [](PendingRecords& p) { p.objectIds[17].parentObjectId = "moved"; }, "id-17", "token", false},
      {"last row", [](PendingRecords& p) { p.objectIds.back().parentObjectId = "moved"; }, "id-39", "token", false},
      {"last short key", [](PendingRecords& p) { p.shortKeys.back().shortKey = "renamed"; }, "", "token", true},
      {"server token", [](PendingRecords& p) { p.servers.front().accessToken = "renewed"; }, "", "renewed", false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    std::atomic<bool> held{false};
    std::thread holder([&] {
      database.writeBatch([&] {
        holding = true;
        released.wait_for(std::chrono::seconds(10));
        held = true;
        return true;
      });
    });
    while (!holding) std::this_thread::yield();

    PendingRecords repeated = PendingAnswer("parent", "token");
    WritePendingRecords(database, repeated);
    EXPECT_FALSE(held) << "a repeated answer waited for another thread's batch";

    PendingRecords changed = PendingAnswer("parent", "token");
    change.apply(changed);
    std::thread writer([&] { WritePendingRecords(database, changed); });
    release.set_value();
    holder.join();
    writer.join();

    for (const std::string id : {"id-0", "id-17", "id-39"}) {
      ObjectIdRow row;
      ASSERT_TRUE(database.lookupObjectId(id, row));
      EXPECT_EQ(row.parentObjectId, id == change.movedId ? "moved" : "parent") << id;
      EXPECT_EQ(row.server.accessToken, change.token) << id;
    }
    std::string tarnKey;
    ServerConnection server;
    EXPECT_EQ(database.lookupShortKey("renamed", tarnKey, server), change.renamedKey);
    // Back to the first answer for the next case.
    PendingRecords restore = PendingAnswer("parent", "token");
    WritePendingRecords(database, restore);
  }
  ExpectPendingAnswer(database, "parent", "token");
}

// Two threads write the same rows with different values over and over,
// within the rewrite window: what this process counts as written stays what
// the file holds, so a last answer written alone lands in every row (a row
// or server taken as current while the file held the other thread's values
// would be left out).
TEST(PendingRecordsTest, WritersRacingOnTheSameRowsLeaveTheLastAnswer) {
  TestSettings::Install();
  LogCapture log;
  TempEnvironment env;
  ObjectIdManagerDatabaseLoader database([] { return kPendingNow; });
  constexpr int kRounds = 150;
  std::vector<std::thread> writers;
  for (const char* name : {"a", "b"}) {
    writers.emplace_back([&database, name] {
      for (int round = 0; round < kRounds; ++round) {
        // A writer's answer repeats its last one (checked first, written
        // only when the other writer's values came in between).
        PendingRecords pending = PendingAnswer(std::string("parent-") + name, name, 40, std::string(name) + "-key-");
        WritePendingRecords(database, pending);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    PendingRecords last = PendingAnswer(std::string("parent-") + name, name, 40, std::string(name) + "-key-");
    WritePendingRecords(database, last);
    ExpectPendingAnswer(database, std::string("parent-") + name, name, 40, std::string(name) + "-key-");
  }
}

}  // namespace
