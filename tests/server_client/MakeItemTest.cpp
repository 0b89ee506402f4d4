/*
 * Checks how makeItem turns an XML element into a TarnItem for a given client and container. The
 * fixture supplies both; an item either keeps that client or, when its element describes another
 * server, gets a client built from those details. Some elements make no item at all. Playable
 * items may come back with their child elements unread, and then readChildElements has to be
 * called with the same element before they equal an item made whole.
 */
#include "server_client/MakeItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/xml/Xml.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "support/RecordingWriter.h"
#include "support/SyslogCapture.h"

namespace {

// GoogleTest builds a new fixture object for each test, so the tests do not share a client or a
// container.
class MakeItemTest : public ::testing::Test {
 protected:
  // The parsed document is gone when this returns, so it suits tests that do not need the element
  // again; the test of deferred children keeps a document of its own.
  std::shared_ptr<TarnItem> Make(const std::string& xml) {
    const XmlDocument document(xml);
    return makeItem(client_, container_, *document.getRootElement());
  }

  // The timeout of 30 differs from the 60 expected of clients made for other servers, so the two
  // kinds can be told apart. This member has to stay above container_, whose initializer uses it,
  // as members are initialized in the order of their declaration.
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
    // This has to be fatal, because the following lines dereference the item.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->itemType(), c.itemType);
    EXPECT_EQ(item->containerKey(), "/library/sections");
    ASSERT_TRUE(item->client());
    if (!c.server) {
      // Compares the pointers: the item must hold the very same client, not an equal one.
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
  // The child is named connection in lower case, which does not count as a Connection, so the
  // device has nothing to connect to and gives null.
  EXPECT_EQ(Make(R"(<Device clientIdentifier="dev"><connection uri="u"/></Device>)"), nullptr);
  // Checked before the Widget below, which does log an error.
  EXPECT_EQ(log.count(LOG_ERR, ""), 0u);

  EXPECT_EQ(Make(R"(<Widget key="/w"/>)"), nullptr);
  EXPECT_EQ(log.count(LOG_ERR, "Unknown item element type: Widget"), 1u);
}

// Two items are compared through the events they write when serialized, which covers what they
// output without naming their fields one by one.
std::vector<std::string> ItemWriteEvents(const TarnItem& item) {
  RecordingWriter writer;
  item.Serialize(writer);
  return writer.events;
}

// Videos, tracks and photos may leave their child elements for later, unless
// reading them makes nested items whose element names are recognised (and
// may be logged); read later, they give the item made whole.
TEST_F(MakeItemTest, PlayablesLeaveChildElementsForLaterUnlessTheyMakeNamedItems) {
  constexpr const char* kMedia =
      R"(<Media id="1" videoCodec="h264"><Part id="2" key="/p/2"><Stream id="3" streamType="1"/></Part></Media>)";
  struct Case {
    std::string xml;
    bool deferred;
  };
  // An episode with no children still reports its children as deferred, while the two Directory
  // rows are read whole even when the children are harmless or absent. The Widget rows show that
  // nesting counts: the unknown element lies two levels below Related or Guid.
  const Case cases[] = {
      {std::string(R"(<Video type="movie" ratingKey="1" title="M">)") + kMedia +
           R"(<Genre tag="Drama"/><Role tag="A"/><Thumb key="/t"/><Guid id="imdb://1"/></Video>)",
       true},
      {std::string(R"(<Track ratingKey="2" title="T">)") + kMedia + "</Track>", true},
      {R"(<Photo ratingKey="3" title="P"><Media><Part key="/p"/></Media></Photo>)", true},
      {R"(<Video type="episode" ratingKey="4"/>)", true},
      {std::string(R"(<Video type="movie" ratingKey="5">)") + kMedia +
           R"(<Related><Hub><Widget key="/w"/></Hub></Related></Video>)",
       false},
      {R"(<Video type="clip" ratingKey="6"><Guid id="g"><Parent><Widget/></Parent></Guid></Video>)", false},
      {R"(<Video type="movie" ratingKey="7"><Extras><Video key="/e"/></Extras></Video>)", false},
      {R"(<Video type="movie" ratingKey="8"><Children><Video key="/c"/></Children></Video>)", false},
      {R"(<Directory type="show" ratingKey="9"><Genre tag="Drama"/></Directory>)", false},
      {R"(<Directory ratingKey="10" key="/d"/>)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // The document must outlive both items' making, as readChildElements reads from the same
    // element later in the loop.
    const XmlDocument document(c.xml);
    const XmlNode element = *document.getRootElement();
    SyslogCapture log;
    const auto whole = makeItem(client_, container_, element);
    const auto wholeLines = log.lines().size();
    // Starts as the opposite of the expected answer, so the check fails if makeItem leaves the
    // flag unwritten.
    bool deferred = !c.deferred;
    const auto item = makeItem(client_, container_, element, &deferred);
    ASSERT_TRUE(whole && item);
    EXPECT_EQ(deferred, c.deferred);
    EXPECT_EQ(item->itemType(), whole->itemType());
    EXPECT_EQ(item->sharedContainerKey(), container_->sharedKey());
    if (deferred) {
      EXPECT_TRUE(item->media().empty());
      EXPECT_TRUE(item->tags().empty());
      // The first item logged wholeLines lines, so making the second must bring the total to twice
      // that. The same total is expected again after the late read, which therefore may not log
      // anything itself.
      EXPECT_EQ(log.lines().size(), 2 * wholeLines);
      item->readChildElements(element);
    }
    // Runs for both kinds of row: deferred items have caught up by now, and the others were
    // complete from the start.
    EXPECT_EQ(ItemWriteEvents(*item), ItemWriteEvents(*whole));
    EXPECT_EQ(log.lines().size(), 2 * wholeLines);
  }
}

}  // namespace
