// What a client sends reaches the log as text of the line it belongs to:
// media paths and SOAP arguments sent through the layer's HTTP server to the
// media-server device, over a fake main server on an ephemeral loopback port.
#include "dlna_server/TarnMediaConnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/files/AppPaths.h"
#include "foundation/text/LoggableText.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpServer.h"
#include "server_client/ServerConnection.h"
#include "support/DeviceExchange.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// Used both in the SOAPACTION header and for the action in the body, so the two agree.
constexpr const char* kForgeContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
// The listing behind the id "item7". The fake main server really serves it, so a wrongly resolved
// id would show up as a request there.
constexpr const char* kForgeItemPath = "/library/metadata/7";
// A folder the Searches resolve without asking the main server.
constexpr const char* kForgeFolder = "forge-folder";

struct ForgeAnswer {
  int status = 0;  // or the kit code of a failed exchange
  std::string body;
};

// Runs a real HTTP server in front of the device, so client text passes through the same URL and
// XML decoding as in use before it is logged. Send carries any request, Soap wraps an action in
// one, and Browse and Search fill in the arguments. Tests then read the answer's status and the
// captured log.
class ClientTextInLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Debug logging has to be on, because the BrowseFilter case expects a DEBUG line.
    TestSettings::Install({{"logDebug", "1"}, {"DlnaDescriptionIcons", "png;48x48"}});
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the device is created.
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << "admin-token-4f1e";
    main_.serveXml(kForgeItemPath,
                   "<MediaContainer size=\"1\"><Video ratingKey=\"7\" key=\"/library/metadata/7\" type=\"movie\" "
                   "title=\"Seven\"/></MediaContainer>");
    // The sole profile in the store, so the test's client is mapped to it whatever headers it
    // sends.
    auto profile = std::make_shared<ClientProfile>();
    profile->name = "Generic";
    ClientProfileStore store;
    store["Generic"] = profile;
    // The factory captures the local store by reference and moves it away. It can therefore run
    // only while SetUp is active, and only its first run gets a filled store.
    device_ = std::make_shared<TarnMediaConnect>(
        "Forge Test", "0f0f0f0f-89ab-cdef-0123-456789abcdef", 0, [&](std::vector<PLT_DeviceIcon>& icons) {
          return std::make_shared<TarnMediaConnectDelegate>(icons, std::move(store),
                                                            std::make_unique<ObjectIdManagerDatabaseLoader>());
        });
    const ServerConnection server = ServerRecord("b0b", main_.baseUrl(), "");
    for (const auto& [id, path] :
         {std::pair{"item7", kForgeItemPath}, std::pair{kForgeFolder, "/library/sections/1/all"}}) {
      ObjectIdRow row;
      row.tarnPath = path;
      row.server = server;
      // A fatal failure here ends SetUp before the HTTP server exists. TearDown still runs then,
      // which is why it checks http_ for null.
      ASSERT_TRUE(device_->GetTarnDelegate()->database().insertObjectID(id, row));
    }
    http_ = std::make_unique<NPT_HttpServer>(NPT_HttpServerOptions{.address = NPT_IpAddress::Loopback}, device_);
    // The port is known only once the server has started, and Send asks for it with each request.
    ASSERT_EQ(http_->Start(), NPT_SUCCESS);
  }

  void TearDown() override {
    if (http_) http_->Stop();
  }

  // Gives the HTTP status and body, or, when the exchange itself fails, the kit's result code as
  // the status with an empty body. A comparison with 404 or 500 fails in that case too and shows
  // the code.
  ForgeAnswer Send(const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& body = {}) {
    // The target is appended as given, so a case must write its own percent escapes, such as "%0a"
    // for a line feed.
    NPT_HttpRequest request("http://127.0.0.1:" + std::to_string(http_->GetPort()) + target, method);
    for (const auto& [name, value] : headers) request.GetHeaders().AddHeader(name, value);
    // An empty body attaches no entity at all, which is how the GET requests are sent.
    if (!body.empty()) {
      auto entity = std::make_unique<NPT_HttpEntity>();
      entity->SetInputStream(body);
      request.SetEntity(std::move(entity));
    }
    std::unique_ptr<NPT_HttpResponse> response;
    ForgeAnswer answer;
    NPT_HttpClient client;
    if (const NPT_Result result = client.SendRequest(request, response); result != NPT_SUCCESS) {
      answer.status = result;
      return answer;
    }
    answer.status = response->GetStatusCode();
    NPT_InputStreamReference stream;
    // An answer without an entity keeps its status and leaves the body empty.
    if (response->GetEntity() && response->GetEntity()->GetInputStream(stream) == NPT_SUCCESS) {
      stream->Load(answer.body);
    }
    return answer;
  }

  // A ContentDirectory action whose argument values are XML text as given.
  ForgeAnswer Soap(const std::string& action, const std::vector<std::pair<std::string, std::string>>& arguments) {
    // Values are not escaped on the way into the body. A case can thus write "&#10;" and have the
    // XML parser on the other side turn it into a real line feed.
    return Send("POST", "/ContentDirectory/control.xml",
                {{"Content-Type", "text/xml; charset=\"utf-8\""},
                 {"SOAPACTION", std::string("\"") + kForgeContentDirectory + "#" + action + "\""}},
                SoapActionBody(kForgeContentDirectory, action, arguments));
  }

  ForgeAnswer Browse(const std::string& id, const std::string& flag, const std::string& filter = "*") {
    return Soap("Browse", {{"ObjectID", id},
                           {"BrowseFlag", flag},
                           {"Filter", filter},
                           {"StartingIndex", "0"},
                           {"RequestedCount", "0"},
                           {"SortCriteria", ""}});
  }

  ForgeAnswer Search(const std::string& id, const std::string& criteria) {
    return Soap("Search", {{"ContainerID", id},
                           {"SearchCriteria", criteria},
                           {"Filter", "*"},
                           {"StartingIndex", "0"},
                           {"RequestedCount", "0"},
                           {"SortCriteria", ""}});
  }

  // Declared first, so it is constructed before and destroyed after the other members and also
  // captures what they log. In the same way http_ comes after device_ and is destroyed before it.
  const LogCapture log_;
  TempEnvironment environment_;
  FakeMainServer main_;
  std::shared_ptr<TarnMediaConnect> device_;
  std::unique_ptr<NPT_HttpServer> http_;
};

// Every line of `text` that holds `marker`, each checked to be a whole log
// line (the text after a timestamp, thread and level).
std::vector<std::string> MarkedLogLines(const std::string& text, const std::string& marker) {
  // Matches a line such as "Mar 04, 2025 10:11:12.345 [17] ERROR - some text". If a line feed from
  // a client got through unescaped, the rest would stand on a line starting with "FORGED-" and
  // fail the match.
  static const std::regex shape(R"([A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\] [A-Z]+ - .*)");
  std::vector<std::string> marked;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(marker) == std::string::npos) continue;
    // A non-fatal check, so all marked lines are examined and returned. The offending line is
    // printed through LoggableText to keep the failure message readable.
    EXPECT_TRUE(std::regex_match(line, shape)) << "a line of its own: " << LoggableText(line);
    marked.push_back(line);
  }
  return marked;
}

// Says which part of a request carries the input. The test's switch turns each value into one call
// and fills the remaining arguments so that the wanted log line is reached.
enum class ForgeRoute { Media, BrowseChildren, BrowseMetadata, SearchContainer, SearchCriteria, BrowseFilter };

// One forging input: `input` is the request target (Media) or the argument's
// XML text; `line` the log text that carries it, written on one line.
struct ForgeCase {
  // Also serves as the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  ForgeRoute route;
  std::string input;
  std::string line;
};

// Lets GoogleTest print a case by its name in place of a dump of the object's bytes.
void PrintTo(const ForgeCase& forge, std::ostream* out) { *out << forge.name; }

// In `line`, "\\n" is a backslash followed by the letter n, the visible form of a decoded line
// feed. "/object/zz%0d%0aFORGED-OBJECT-LINE/x" is thus expected as "zz\\r\\nFORGED-OBJECT-LINE".
// SessionComponent differs: that message shows the path still percent-encoded, so "%0a" stays as
// sent. Carriage returns in SOAP arguments are written as "&#13;" because an XML parser turns a
// literal one into a line feed.
const std::vector<ForgeCase> kForgeCases = {
    {"ObjectIdLineFeed", ForgeRoute::Media, "/object/zz%0aFORGED-OBJECT-LINE/x",
     "ERROR - ProcessFileRequest - object_id not found: zz\\nFORGED-OBJECT-LINE"},
    {"ObjectIdCarriageReturn", ForgeRoute::Media, "/object/zz%0d%0aFORGED-OBJECT-LINE/x",
     "ERROR - ProcessFileRequest - object_id not found: zz\\r\\nFORGED-OBJECT-LINE"},
    {"ShortKeyLineFeed", ForgeRoute::Media, "/proxy/zz%0aFORGED-PROXY-LINE/x",
     "ERROR - ProcessFileRequest - shortened url not found: /proxy/zz\\nFORGED-PROXY-LINE/x"},
    {"ShortKeyCarriageReturn", ForgeRoute::Media, "/proxy/zz%0dFORGED-PROXY-LINE/x",
     "ERROR - ProcessFileRequest - shortened url not found: /proxy/zz\\rFORGED-PROXY-LINE/x"},
    {"UnrecognizedResource", ForgeRoute::Media, "/zz%0aFORGED-RESOURCE-LINE",
     "ERROR - ProcessFileRequest - request for unrecognized resource: /zz\\nFORGED-RESOURCE-LINE"},
    {"SessionComponent", ForgeRoute::Media, "/object/item7/session/abc%0aFORGED-SESSION-LINE/seg-1.ts",
     "ERROR - ProcessFileRequest - refused session path: /object/item7/session/abc%0aFORGED-SESSION-LINE/seg-1.ts"},
    {"BrowseObjectId", ForgeRoute::BrowseChildren, "zz&#10;FORGED-BROWSE-LINE",
     "ERROR - OnBrowseDirectChildren - object_id not found: zz\\nFORGED-BROWSE-LINE"},
    {"BrowseMetadataObjectId", ForgeRoute::BrowseMetadata, "zz&#13;&#10;FORGED-BROWSE-LINE",
     "ERROR - OnBrowseMetadata - object_id not found: zz\\r\\nFORGED-BROWSE-LINE"},
    {"SearchContainerId", ForgeRoute::SearchContainer, "zz&#10;FORGED-CONTAINER-LINE",
     "ERROR - OnSearchContainer - container_id not found: zz\\nFORGED-CONTAINER-LINE"},
    {"SearchCriteria", ForgeRoute::SearchCriteria, "x&#10;FORGED-CRITERIA-LINE",
     "WARN - OnSearchContainer - unsupported search criteria x\\nFORGED-CRITERIA-LINE"},
    {"SearchCriteriaCarriageReturn", ForgeRoute::SearchCriteria, "x&#13;FORGED-CRITERIA-LINE",
     "WARN - OnSearchContainer - unsupported search criteria x\\rFORGED-CRITERIA-LINE"},
    {"BrowseFilter", ForgeRoute::BrowseFilter, "*&#10;FORGED-FILTER-LINE",
     "DEBUG - OnBrowseDirectChildren for 'zz' with filter '*\\nFORGED-FILTER-LINE' and sort ''"},
};

// Joins the shared fixture with a parameter, so that the plain TEST_F tests can use the same
// fixture without one.
class ForgedLogLineTest : public ClientTextInLogTest, public ::testing::WithParamInterface<ForgeCase> {};

TEST_P(ForgedLogLineTest, LeavesExactlyOneLineThatCarriesItEscaped) {
  const ForgeCase& forge = GetParam();
  ForgeAnswer answer;
  // SearchContainer fails on the id, so its criteria do not matter. SearchCriteria needs
  // kForgeFolder, which resolves, or the search would end before its criteria were looked at.
  // BrowseFilter uses the unknown id "zz": the line with the filter is logged even though the
  // Browse then fails.
  switch (forge.route) {
    case ForgeRoute::Media: answer = Send("GET", forge.input); break;
    case ForgeRoute::BrowseChildren: answer = Browse(forge.input, "BrowseDirectChildren"); break;
    case ForgeRoute::BrowseMetadata: answer = Browse(forge.input, "BrowseMetadata"); break;
    case ForgeRoute::SearchContainer: answer = Search(forge.input, "*x"); break;
    case ForgeRoute::SearchCriteria: answer = Search(kForgeFolder, forge.input); break;
    case ForgeRoute::BrowseFilter: answer = Browse("zz", "BrowseDirectChildren", forge.input); break;
  }
  // Media paths that name nothing answer 404, while a failed SOAP action comes back as a fault
  // with status 500.
  EXPECT_EQ(answer.status, forge.route == ForgeRoute::Media ? 404 : 500) << answer.body;

  const std::string logged = log_.text();
  // Several lines may hold the marker, for instance one for the request and one for the error.
  // Each must be a whole log line, but just one may carry the expected text.
  std::size_t carrying = 0;
  for (const std::string& line : MarkedLogLines(logged, "FORGED-")) {
    if (line.find(forge.line) != std::string::npos) ++carrying;
  }
  EXPECT_EQ(carrying, 1u) << logged;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ForgedLogLineTest, ::testing::ValuesIn(kForgeCases),
                         [](const ::testing::TestParamInfo<ForgeCase>& info) { return info.param.name; });

// A NUL byte cuts no id short: the path names nothing.
TEST_F(ClientTextInLogTest, APathComponentHoldingNulIsNotFound) {
  // The NUL comes at the end of the id, inside it, in the file name and in a short key. Were the
  // text cut at the NUL, the first two would become "item7", which exists.
  for (const char* target : {"/object/item7%00/file.mp4", "/object/item7%00zz/file.mp4", "/object/item7/file.mp4%00",
                             "/proxy/zz%00/x"}) {
    SCOPED_TRACE(target);
    const ForgeAnswer answer = Send("GET", target);
    EXPECT_EQ(answer.status, 404);
  }
  // Finding item7 would lead to its listing being fetched from the main server, so a count of zero
  // shows that no target got that far.
  EXPECT_EQ(main_.requestCount(), 0u) << "the item's listing was fetched";
  EXPECT_EQ(log_.count("routed to item serving"), 0u);
  EXPECT_EQ(log_.errorCount("ProcessFileRequest - request for unrecognized resource: /object/item7\\x00/file.mp4"), 1u)
      << log_.text();
}

// 300 Searches whose criteria are 60,000 bytes each add a few lines to the
// log each, not the criteria twice over.
TEST_F(ClientTextInLogTest, AFloodOfLongCriteriaAddsLittleToTheLog) {
  constexpr int kSearches = 300;
  constexpr std::size_t kCriteriaBytes = 60000;
  // A refused Search's lines (the client's mapping, the request, the
  // folder's mapping, the refusal), two of them with the criteria cut.
  constexpr std::size_t kPerSearchBound = 2048;
  // The fixed text is 25 bytes long: 24 up to and including the opening quote, and the closing
  // quote. That leaves 59,975 letters to reach 60,000.
  const std::string criteria = "upnp:class derivedfrom \"" + std::string(kCriteriaBytes - 25, 'x') + "\"";
  ASSERT_EQ(criteria.size(), kCriteriaBytes);
  std::size_t grown = 0;
  std::size_t largest = 0;
  for (int search = 0; search < kSearches; ++search) {
    // A new capture for each Search, so its text is what that one Search added.
    const LogCapture capture;
    const ForgeAnswer answer = Search(kForgeFolder, criteria);
    ASSERT_EQ(answer.status, 500) << answer.body.substr(0, 500);
    const std::string added = capture.text();
    // All searches are identical, so the two shortened copies are counted just once. The size
    // limits cover the others.
    if (search == 0) {
      EXPECT_EQ(capture.count("... (60000 bytes)"), 2u) << LoggableText(added, 4096);
    }
    grown += added.size();
    largest = std::max(largest, added.size());
  }
  // The limit for one Search makes a single oversized entry visible, which a total alone could
  // hide. Over 300 searches the total may reach 614,400 bytes, whereas logging the criteria in
  // full twice each time would take 36,000,000.
  EXPECT_LE(largest, kPerSearchBound);
  EXPECT_LE(grown, kSearches * kPerSearchBound);
}

}  // namespace
