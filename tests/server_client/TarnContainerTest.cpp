/*
 * Checks two things about a container: the network location it derives from its client and its
 * identifier attribute, and the events it writes when serialized with and without items. The first
 * test builds a new container around a client from ClientOf for each case. The second needs no
 * client and compares what a RecordingWriter captured.
 */
#include "server_client/TarnContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/xml/Xml.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnItem.h"
#include "support/RecordingWriter.h"

namespace {

// Only the local flag differs between the clients made here, so a change in location comes from
// that flag or the identifier.
std::shared_ptr<TarnClient> ClientOf(bool local) {
  return TarnClient::Create(ServerConnection{"id", "http://127.0.0.1:1/", "", "", false, local, false}, nullptr, 60);
}

TEST(TarnContainerTest, NetworkLocationFollowsServerAndProvider) {
  struct Case {
    bool local;
    const char* identifier;
    NetworkLocation expected;
  };
  // A local client gives Local whatever the identifier says; otherwise the identifier must match
  // exactly, so a trailing space already gives Online.
  const Case cases[] = {
      {true, "com.tarnapp.plugins.library", NetworkLocation::Local},
      {true, "", NetworkLocation::Local},
      {false, "com.tarnapp.plugins.library", NetworkLocation::Remote},
      {false, "com.tarnapp.plugins.Library", NetworkLocation::Online},  // case-sensitive
      {false, "com.tarnapp.plugins.library ", NetworkLocation::Online},
      {false, "", NetworkLocation::Online},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identifier) + (c.local ? " local" : ""));
    TarnContainer container(ClientOf(c.local), "/key");
    container.set("identifier", c.identifier);
    EXPECT_EQ(container.getNetworkLocation(), c.expected);
  }
}

TEST(TarnContainerTest, SerializeWritesItemsAsChildren) {
  TarnContainer container(nullptr, "/k");
  container.set("size", "1");
  RecordingWriter empty;
  container.Serialize(empty);
  // size is 1 with no items present, so it comes from the attribute set above and not from a
  // count.
  EXPECT_EQ(empty.events, (std::vector<std::string>{"start MediaContainer", "typed size=1 0", "end-empty"}));

  const XmlDocument document{std::string(R"(<Track index="2"/>)")};
  container.items().push_back(
      std::make_shared<TarnItem>(nullptr, ItemType::Track, "/k", document.getRootElement().get()));
  RecordingWriter full;
  container.Serialize(full);
  const std::vector<std::string> expected = {"start MediaContainer", "typed size=1 0", "end-start-tag", "child",
                                             "start Track flag",     "typed index=2 1", "end-empty",
                                             "end MediaContainer"};
  EXPECT_EQ(full.events, expected);
}

}  // namespace
