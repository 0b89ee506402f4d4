#include "dlna_server/TarnToDlnaConverter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
