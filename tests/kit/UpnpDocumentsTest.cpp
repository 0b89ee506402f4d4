#include "kit/UpnpDocuments.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/PLT_Action.h"
#include "kit/UpnpServiceTable.h"

namespace {

const UpnpAction kBrowse{"Browse",
                         {{"ObjectID", UpnpArgument::Direction::In, "A_ARG_TYPE_ObjectID"},
                          {"Result", UpnpArgument::Direction::Out, "A_ARG_TYPE_Result"},
                          {"NumberReturned", UpnpArgument::Direction::Out, "A_ARG_TYPE_Count"},
                          {"UpdateID", UpnpArgument::Direction::Out, "A_ARG_TYPE_UpdateID"}}};
constexpr const char* kContentDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr char kControls[] = "control \x01\x1f\x7f and NUL \0 inside";

// An action's answer is the document the generic writer makes from the same
// values, byte for byte, whatever the result holds: markup, every character
// that needs a reference, UTF-8 good and bad, non-characters and controls,
// at the start, the end and between plain runs, and random bytes.
TEST(UpnpDocumentsTest, AnActionsAnswerIsEscapedAsEveryOtherDocument) {
  std::vector<std::string> results = {
      "",
      "plain text only",
      "<DIDL-Lite xmlns=\"urn:x\"><item id=\"1\"><dc:title>Tom & Jerry's \"best\"</dc:title></item></DIDL-Lite>",
      "&<>\"'",
      "\t\n\r tab, line feed, carriage return",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC",
      "\xC3",                    // a sequence cut by the end
      "\xC3x",                   // cut by an ASCII byte
      "\x80\xBF lone continuation bytes",
      "\xEF\xBF\xBE and \xEF\xBF\xBF",  // non-characters
      "\xED\xA0\x80 surrogate, \xC0\xAF overlong, \xF5\x80\x80\x80 too high",
      std::string(kControls, sizeof(kControls) - 1),
  };
  std::mt19937 random(2027);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(random() % 200, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 0x80);
    results.push_back(bytes);
  }
  for (const std::string& result : results) {
    SCOPED_TRACE(testing::PrintToString(result));
    PLT_Action action(kBrowse, nullptr, {{"ObjectID", "0"}});
    ASSERT_EQ(action.SetArgumentValue("Result", result), NPT_SUCCESS);
    ASSERT_EQ(action.SetArgumentValue("UpdateID", "7"), NPT_SUCCESS);
    // NumberReturned left unset: written empty.
    EXPECT_EQ(WriteSoapActionResponse(kContentDirectoryType, "Browse", action),
              WriteSoapActionResponse(kContentDirectoryType, "Browse",
                                      UpnpNamedValues{{"Result", result}, {"NumberReturned", ""}, {"UpdateID", "7"}}));
  }
}

}  // namespace
