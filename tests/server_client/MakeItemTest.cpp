#include "server_client/MakeItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/xml/Xml.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "support/SyslogCapture.h"

namespace {

class MakeItemTest : public ::testing::Test {
 protected:
  std::shared_ptr<TarnItem> Make(const std::string& xml) {
    const XmlDocument document(xml);
    return makeItem(client_, container_, *document.getRootElement());
  }

  std::shared_ptr<TarnClient> client_ =
      TarnClient::Create(ServerConnection{"downloader", "http://127.0.0.1:1/", "token", "", false, false, false},
                         nullptr, 30);
  std::shared_ptr<TarnContainer> container_ = std::make_shared<TarnContainer>(client_, "/library/sections");
};

TEST_F(MakeItemTest, ServerEntriesGetClientsOfTheirOwn) {
  struct Case {
    const char* xml;
    ItemType itemType;
    // Empty: the item keeps the downloading client.
    std::optional<ServerConnection> server;
  };
  const Case cases[] = {
      {R"(<Directory host="10.1.2.3" port="32400" machineIdentifier="abc" accessToken="t1" serverName="Den"
            owned="1" local="1" name="ignored"/>)",
       ItemType::Directory,
       ServerConnection{"abc", "http://10.1.2.3:32400/", "t1", "Den", true, true, false}},
      {R"(<Directory type="show" host="h" port="1" machineIdentifier="abc" owned="2" local="true"/>)",
       ItemType::Show, ServerConnection{"abc", "http://h:1/", "", "", false, false, false}},
      {R"(<Directory host="h" machineIdentifier="abc" accessToken="t1"/>)", ItemType::Directory, std::nullopt},
      {R"(<Directory host="h" port="" machineIdentifier="abc"/>)", ItemType::Directory, std::nullopt},
      {R"(<Device clientIdentifier="dev" accessToken="t2" name="Player" owned="2">
            <Other/><Connection uri="http://192.168.1.9:32400" local="1"/><Connection uri="second" local="0"/>
          </Device>)",
       ItemType::Device, ServerConnection{"dev", "http://192.168.1.9:32400", "t2", "Player", true, true, false}},
      {R"(<Device clientIdentifier="dev" owned="x"><Connection uri="u" local="0"/></Device>)", ItemType::Device,
       ServerConnection{"dev", "u", "", "", false, false, false}},
      {R"(<Video type="movie" host="h" port="1" machineIdentifier="abc"/>)", ItemType::Movie, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const auto item = Make(c.xml);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->itemType(), c.itemType);
    EXPECT_EQ(item->containerKey(), "/library/sections");
    ASSERT_TRUE(item->client());
    if (!c.server) {
      EXPECT_EQ(item->client(), client_);
      continue;
    }
    EXPECT_NE(item->client(), client_);
    const ServerConnection& server = item->client()->server();
    EXPECT_EQ(server.machineIdentifier, c.server->machineIdentifier);
    EXPECT_EQ(server.url, c.server->url);
    EXPECT_EQ(server.accessToken, c.server->accessToken);
    EXPECT_EQ(server.name, c.server->name);
    EXPECT_EQ(server.owned, c.server->owned);
    EXPECT_EQ(server.local, c.server->local);
    EXPECT_FALSE(server.useApiToken);
    EXPECT_EQ(item->client()->profile(), nullptr);
    EXPECT_EQ(item->client()->timeout(), 60);
  }
}

TEST_F(MakeItemTest, UnknownElementsAndDevicesWithoutConnectionMakeNothing) {
  SyslogCapture log;
  EXPECT_EQ(Make(R"(<Device clientIdentifier="dev"><connection uri="u"/></Device>)"), nullptr);
  EXPECT_EQ(log.count(LOG_ERR, ""), 0u);

  EXPECT_EQ(Make(R"(<Widget key="/w"/>)"), nullptr);
  EXPECT_EQ(log.count(LOG_ERR, "Unknown item element type: Widget"), 1u);
}

}  // namespace
