/*
 * Runs a table of attribute sets through ReadServerConnection, each against a connection already
 * holding old values, so a case shows which fields are overwritten and which survive.
 */
#include "server_client/ReadServerConnection.h"

#include <gtest/gtest.h>

#include "server_client/PropertyContainer.h"
#include "server_client/ServerConnection.h"

namespace {

TEST(ReadServerConnectionTest, ReadsHostPortIdentifierAndToken) {
  struct Case {
    const char* name;
    PropertyContainer::Properties attributes;
    bool expected;
    ServerConnection result;
  };
  // Texts are non-empty and the owned and local flags true, so a field wrongly cleared or reset to
  // its default shows up.
  const ServerConnection before{"old-id", "http://old/", "old-token", "Old name", true, true, false};
  const Case cases[] = {
      {"all present",
       {{"host", "10.0.0.5"}, {"port", "32400"}, {"machineIdentifier", "abc"}, {"accessToken", "t"}, {"name", "x"}},
       true,
       {"abc", "http://10.0.0.5:32400/", "t", "Old name", true, true, false}},
      {"no token empties the old one",
       {{"host", "h"}, {"port", "1"}, {"machineIdentifier", "abc"}},
       true,
       {"abc", "http://h:1/", "", "Old name", true, true, false}},
      {"no port", {{"host", "h"}, {"machineIdentifier", "abc"}, {"accessToken", "t"}}, false, before},
      {"empty host", {{"host", ""}, {"port", "1"}, {"machineIdentifier", "abc"}}, false, before},
      {"no identifier", {{"host", "h"}, {"port", "1"}}, false, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyContainer object;
    for (const auto& [name, value] : c.attributes) object.set(name, value);
    // A fresh copy keeps one case's writes out of the next.
    ServerConnection connection = before;
    EXPECT_EQ(ReadServerConnection(object, connection), c.expected);
    EXPECT_EQ(connection.machineIdentifier, c.result.machineIdentifier);
    EXPECT_EQ(connection.url, c.result.url);
    EXPECT_EQ(connection.accessToken, c.result.accessToken);
    EXPECT_EQ(connection.name, c.result.name);
    EXPECT_EQ(connection.owned, c.result.owned);
    EXPECT_EQ(connection.local, c.result.local);
  }
}

}  // namespace
