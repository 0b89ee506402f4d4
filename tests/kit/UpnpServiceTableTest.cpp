/*
 * Checks the UPnP service descriptions as plain data, with no server running. One test walks the
 * tables in kTables and holds each to the same consistency rules, so a new action or variable is
 * covered without a new test. The other looks up particular actions, arguments and variables by
 * name and pins the counts and the case rules that lookups depend on.
 */
#include "kit/UpnpServiceTable.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

const UpnpServiceTable* const kTables[] = {&ContentDirectoryTable(), &ConnectionManagerTable(),
                                           &MediaReceiverRegistrarTable()};

TEST(UpnpServiceTableTest, EveryArgumentNamesAVariableOfItsService) {
  for (const UpnpServiceTable* table : kTables) {
    SCOPED_TRACE(table->serviceType);
    std::set<std::string> names;
    // insert reports false in second for a name already present, so a duplicate state variable
    // fails here.
    for (const UpnpStateVariable& variable : table->stateVariables) EXPECT_TRUE(names.insert(variable.name).second);
    for (const UpnpAction& action : table->actions) {
      // Reset for each action. Once an Out argument has been seen, a later In argument of the same
      // action fails.
      bool sawOut = false;
      for (const UpnpArgument& argument : action.arguments) {
        EXPECT_TRUE(table->findStateVariable(argument.relatedStateVariable)) << action.name << "." << argument.name;
        // In-arguments come first, as the description lists them.
        if (argument.direction == UpnpArgument::Direction::Out) sawOut = true;
        EXPECT_FALSE(sawOut && argument.direction == UpnpArgument::Direction::In) << action.name;
      }
    }
  }
}

TEST(UpnpServiceTableTest, TheMediaServerActionsAreThere) {
  const UpnpServiceTable& directory = ContentDirectoryTable();
  const UpnpAction* browse = directory.findAction("Browse");
  ASSERT_TRUE(browse);
  EXPECT_EQ(browse->arguments.size(), 10u);
  // Out-arguments are found ignoring case, as handlers name them.
  const UpnpArgument* updateId = browse->findArgument("UpdateId", UpnpArgument::Direction::Out);
  ASSERT_TRUE(updateId);
  EXPECT_EQ(updateId->name, "UpdateID");
  // ObjectID belongs to Browse as an input only, so the direction has to take part in the lookup.
  EXPECT_FALSE(browse->findArgument("ObjectID", UpnpArgument::Direction::Out));
  EXPECT_TRUE(directory.findAction("Search"));
  EXPECT_TRUE(directory.findAction("GetSystemUpdateID"));
  // Action names, unlike argument names, must match in case.
  EXPECT_FALSE(directory.findAction("browse"));
  EXPECT_TRUE(directory.findStateVariable("SystemUpdateID")->sendEvents);

  EXPECT_TRUE(ConnectionManagerTable().findAction("GetProtocolInfo"));
  EXPECT_EQ(ConnectionManagerTable().findAction("GetCurrentConnectionInfo")->arguments.size(), 8u);
  EXPECT_TRUE(MediaReceiverRegistrarTable().findAction("IsAuthorized"));
}

}  // namespace
