// Browse and Search as a renderer sends them: SOAP actions handed to the
// media-server device, answered from the fixed tree and from a fake main
// server's listings on an ephemeral loopback port.
#include "dlna_server/DidlWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/ClientProfileReader.h"
#include "dlna_server/ContainerTree.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/TarnMediaConnect.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpServer.h"
#include "kit/PLT_HttpRequestContext.h"
#include "preferences/LinuxPreferences.h"
#include "server_client/ServerConnection.h"
#include "support/ClosedLoopbackPort.h"
#include "support/DeviceExchange.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// SetUp installs this as the ProcessedMachineIdentifier setting and then compares it with what
// GetLocalServer() reports. A difference means the process built its local record earlier, under
// other settings, and the test is skipped.
constexpr const char* kBrowseLocalIdentifier = "6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e";
// This goes into the .LocalAdminToken file in SetUp. It differs from the fake server's token below
// so that a leak found by ExpectNoToken says which of the two got out.
constexpr const char* kBrowseAdminToken = "admin-token-b20c";
constexpr const char* kBrowseServerToken = "server-token-5d17";
// The fake main server's identifier: not the local server's, so that stored
// rows keep pointing at the fake server.
constexpr const char* kBrowseServerIdentifier = "b0b";
constexpr const char* kBrowseContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
// SetUp serves a fixture listing at this path and at the five that follow. A path handed to Row
// has to be served by the fake server, or browsing the row ends in error 501, which the "down"
// case of ErrorsReachTheClientAsUpnpErrors does on purpose.
constexpr const char* kBrowseMoviesPath = "/library/sections/1/all";
constexpr const char* kBrowseShowsPath = "/library/sections/2/all";
constexpr const char* kBrowseSeasonsPath = "/library/metadata/20/children";
constexpr const char* kBrowseEpisodesPath = "/library/metadata/22/children";
constexpr const char* kBrowseAlbumsPath = "/library/metadata/39/children";
constexpr const char* kBrowseTracksPath = "/library/metadata/40/children";
// A node of the fixed tree. Row also names it as the parent of the ids it records, whatever kind
// of listing they lead to.
constexpr const char* kBrowseVideoRoot = "94467912-bd40-4d2f-ad25-7b8423f7b05a";
constexpr const char* kBrowseVideoPreferences = "f0ab4250-3f5c-49a6-a9eb-c4ca01b9faec";
// The options of this preference have ids made from it: "_0" appended is Disabled and "_1" is
// Enabled.
constexpr const char* kBrowseDirectPlay = "2b34ec14-d674-4421-a8e6-f393af4e54ce";

// The optional fields keep an element that is absent from the SOAP answer apart from one that is
// empty. Comparing them with a plain string is enough in a test, since an absent value equals no
// string and the expectation fails.
struct BrowseAnswer {
  int status = 0;
  std::string body;
  std::string didl;  // the Result, unescaped
  std::optional<std::string> numberReturned;
  std::optional<std::string> totalMatches;
  std::optional<std::string> updateId;
  std::optional<std::string> errorCode;
};

// Takes exactly one level of escaping away. "&amp;" has to stay last in the table: a title with an
// ampersand travels as "&amp;amp;" inside the Result, and one call must give the "&amp;" that the
// DIDL-Lite itself holds. Were "&amp;" replaced first, "&amp;lt;" would become "&lt;" and then "<"
// in a later pass, which breaks the markup.
std::string BrowseUnescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    std::string out;
    std::size_t at = 0;
    const std::string needle(from);
    // Matches are sought in the old text while the new one grows in `out`, so a replacement is not
    // scanned again in the same pass: "&amp;amp;" gives "&amp;" and not "&".
    for (std::size_t found; (found = text.find(needle, at)) != std::string::npos; at = found + needle.size()) {
      out.append(text, at, found - at).append(to);
    }
    // The tail after the last match, or the whole text when the entity does not occur.
    out.append(text, at, std::string::npos);
    text = std::move(out);
  }
  return text;
}

// The search goes on one character after each match, so overlapping matches count separately: "aa"
// is found twice in "aaa". The needles used here cannot overlap themselves.
std::size_t BrowseCount(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The dc:title of each object of `didl`, in order.
std::vector<std::string> BrowseTitles(const std::string& didl) {
  // The titles come back as the DIDL-Lite holds them, with XML entities still in place, so an
  // expected title with "&" in it would have to be written "&amp;" when compared with this result.
  static const std::regex title("<dc:title>([^<]*)</dc:title>");
  std::vector<std::string> titles;
  for (auto it = std::sregex_iterator(didl.begin(), didl.end(), title); it != std::sregex_iterator(); ++it) {
    titles.push_back((*it)[1].str());
  }
  return titles;
}

// A file that cannot be read, or that does not hold exactly one profile, gives null. UseProfile
// then leaves the fixture without a device, and its callers assert on that.
std::shared_ptr<const ClientProfile> LoadBrowseProfile(const std::string& name) {
  ClientProfileFile file{std::string(DLNA_SERVER_FIXTURES) + "/" + name, {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1) return nullptr;
  return file.profiles.front();
}

// What a renderer got over HTTP.
struct BrowseHttpAnswer {
  // Starts as a failure with status 0, so an exchange that got no response cannot pass for an
  // answer when a test looks at the status alone.
  NPT_Result result = NPT_FAILURE;
  int status = 0;
  std::string contentType;
  std::string body;
};

BrowseHttpAnswer BrowseHttpExchange(const std::string& url, const std::string& method,
                                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                                    const std::string& body = {}) {
  // One request on a client of its own. A body is attached only when there is one, so a GET goes
  // out without an entity. Headers are added in the order given, with no check for a name that
  // comes twice.
  NPT_HttpRequest request(url, method);
  for (const auto& [name, value] : headers) request.GetHeaders().AddHeader(name, value);
  if (!body.empty()) {
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetInputStream(body);
    request.SetEntity(std::move(entity));
  }
  BrowseHttpAnswer answer;
  std::unique_ptr<NPT_HttpResponse> response;
  NPT_HttpClient client;
  answer.result = client.SendRequest(request, response);
  // The code below dereferences `response`, so a failed exchange has to leave here. The caller
  // sees status 0 and empty strings.
  if (answer.result != NPT_SUCCESS) return answer;
  answer.status = response->GetStatusCode();
  // A response without this header leaves contentType empty, which then differs from the MIME type
  // a test expects.
  if (const std::string* type = response->GetHeaders().GetHeaderValue("Content-Type")) answer.contentType = *type;
  NPT_InputStreamReference stream;
  if (response->GetEntity() && response->GetEntity()->GetInputStream(stream) == NPT_SUCCESS) stream->Load(answer.body);
  return answer;
}

// Hands every request to the device, as the layer's HTTP server does.
class BrowseDeviceHandler final : public NPT_HttpRequestHandler {
 public:
  explicit BrowseDeviceHandler(std::shared_ptr<TarnMediaConnect> device) : device_(std::move(device)) {}
  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                           NPT_HttpResponse& response) override {
    return device_->SetupResponse(request, context, response);
  }

 private:
  // The handler shares ownership, so the device lives as long as the HTTP server that uses it. It
  // also stays tied to this one device: a UseProfile call after StartHttp would replace the
  // fixture's device while HTTP requests still reached the old one.
  const std::shared_ptr<TarnMediaConnect> device_;
};

// One res element of an answer: its URL, the MIME type its protocolInfo
// names and its resolution ("" when it has none).
struct BrowseResource {
  std::string url;
  std::string mime;
  std::string resolution;
};

// Works on DIDL-Lite that has already lost its SOAP escaping. The text of a res element is still
// escaped once more, as "&amp;" between query parameters, so the URL is unescaped again before a
// test can request it. Attributes are searched one by one, which makes their order in the element
// irrelevant.
std::vector<BrowseResource> BrowseResources(const std::string& didl) {
  static const std::regex element(R"re(<res ([^>]*)>([^<]*)</res>)re");
  // protocolInfo has four fields separated by colons. The first two are skipped and the third is
  // captured: "http-get:*:video/mp4:DLNA.ORG_OP=01" gives "video/mp4".
  static const std::regex protocolInfo(R"re(protocolInfo="[^:"]*:[^:"]*:([^:"]*):)re");
  static const std::regex resolution(R"re(resolution="([^"]*)")re");
  std::vector<BrowseResource> resources;
  for (auto it = std::sregex_iterator(didl.begin(), didl.end(), element); it != std::sregex_iterator(); ++it) {
    // Needs to be a named string: `found` holds iterators into it, and they are read after each
    // search.
    const std::string attributes = (*it)[1].str();
    BrowseResource resource;
    resource.url = BrowseUnescape((*it)[2].str());
    std::smatch found;
    if (std::regex_search(attributes, found, protocolInfo)) resource.mime = found[1].str();
    if (std::regex_search(attributes, found, resolution)) resource.resolution = found[1].str();
    resources.push_back(std::move(resource));
  }
  return resources;
}

// Each test runs in a process of its own: the local server's record is made
// once per process.
class ContentDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = &TestSettings::Install({{"ProcessedMachineIdentifier", kBrowseLocalIdentifier},
                           {"DlnaDescriptionIcons", "png;48x48"}});
    // The token file and the settings have to be in place before the first GetLocalServer() call
    // below, as the record is not built again afterwards. The unnamed stream is closed at the end
    // of this statement, so the token is on disk by then.
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << kBrowseAdminToken;
    // Skipping returns from SetUp, so the test body does not run and device_ stays null. TearDown
    // still runs, which is why it checks http_ before stopping it.
    if (GetLocalServer().machineIdentifier != kBrowseLocalIdentifier) {
      GTEST_SKIP() << "the local record was built by an earlier test of this process";
    }
    // Browsing the video root reads its sections and channels from the main server. These empty
    // listings give it an answer without adding entries. A test that needs sections serves the
    // same path again with its own.
    server_.serveXml("/library/sections", "<MediaContainer size=\"0\"></MediaContainer>");
    server_.serveXml("/channels/recentlyViewed", "<MediaContainer size=\"0\"></MediaContainer>");
    ServeListing(kBrowseMoviesPath, ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml"));
    const std::string fixtures = std::string(DLNA_SERVER_FIXTURES) + "/";
    ServeListing(kBrowseSeasonsPath, ReadFileContents(fixtures + "show_seasons.xml"));
    ServeListing(kBrowseEpisodesPath, ReadFileContents(fixtures + "season_episodes.xml"));
    ServeListing(kBrowseAlbumsPath, ReadFileContents(fixtures + "artist_albums.xml"));
    ServeListing(kBrowseTracksPath, ReadFileContents(fixtures + "album_tracks.xml"));
    ServeListing(kBrowseShowsPath, ReadFileContents(fixtures + "shows.xml"));
    // The status is 200 on purpose: the request succeeds and the failure comes from reading the
    // text as a listing. The case of a refusing server uses a 503 on a different path.
    server_.serveXml("/garbage", "this is not a listing <<<", 200);
    // The record points the tree at the fake server and carries the token that server was built
    // with. The tree is kept in a process-wide table, which TearDown clears again. The online
    // server's record has an empty token, and AnUnreachableServerListIsAnInternalError relies on
    // no server list being available at its address.
    local_ = ServerRecord(kBrowseServerIdentifier, server_.baseUrl(), kBrowseServerToken);
    BuildContainerTree(ContainerTable::GetSingleton(), local_,
                       ServerRecord(std::string(kOnlineServerIdentifier), "http://127.0.0.1:9/", ""));

    UseProfile("direct_tv.xml");
    ASSERT_TRUE(device_);
  }

  // The device anew, answering every client with the profile of the fixture
  // file `name`; the object-id database (a file) keeps its rows.
  void UseProfile(const std::string& name) {
    // The old device is let go before the profile is read. If the profile does not load, device_
    // is null and the caller's assertion fails, where a device left in place would let the test go
    // on with the wrong profile.
    device_.reset();
    ClientProfileStore store;
    auto profile = LoadBrowseProfile(name);
    if (!profile) return;
    // The only entry in the store. Tests that build a DidlWriter themselves fetch the profile
    // under this same key.
    store["Generic"] = profile;
    // The callback captures by reference and moves the store out, so it has to run no more than
    // once and before UseProfile returns. Port, name and device id are the same for each device
    // made here, so a change of profile does not change the device's identity.
    device_ = std::make_shared<TarnMediaConnect>(
        "Browse Test", "0b0b0b0b-89ab-cdef-0123-456789abcdef", 0, [&](std::vector<PLT_DeviceIcon>& icons) {
          return std::make_shared<TarnMediaConnectDelegate>(icons, std::move(store),
                                                            std::make_unique<ObjectIdManagerDatabaseLoader>());
        });
  }

  void TearDown() override {
    // The HTTP server has to stop before the members are destroyed. The table is cleared because
    // it belongs to the process, not to the fixture, and its nodes name a fake server that is
    // about to go away.
    if (http_) http_->Stop();
    ContainerTable::GetSingleton().clear();
  }

  // `xml` at `path`, and again where the full metadata of its playable
  // elements is read ("/library/metadata/<rating keys>").
  void ServeListing(const std::string& path, const std::string& xml) {
    server_.serveXml(path, xml);
    // Matching is case-sensitive, so an attribute such as parentRatingKey is not taken for the
    // element's own key. Directory elements are left out, since folders are not looked up this
    // way.
    static const std::regex playable(R"re(<(Video|Track|Photo) [^>]*ratingKey="(\d+)")re");
    std::string keys;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), playable); it != std::sregex_iterator(); ++it) {
      keys += (keys.empty() ? "" : ",") + (*it)[2].str();
    }
    // The keys are joined in document order: videos 1, 2 and 3 are served at
    // "/library/metadata/1,2,3". A listing made up of folders gives no keys and is served at its
    // own path alone.
    if (!keys.empty()) server_.serveXml("/library/metadata/" + keys, xml);
  }

  // An object id for a listing of the fake server, as the converter records
  // folders.
  std::string Row(const std::string& id, const std::string& path) {
    // Writes through the current device's database, so device_ must be set and a profile change
    // has to come before the call. Rows outlive UseProfile, so GupnpAvReadsTheAnswers gives each
    // of its cases a different id. The id is returned so that the call can stand inside a Browse
    // or Search.
    ObjectIdRow row;
    row.parentObjectId = kBrowseVideoRoot;
    row.tarnPath = path;
    row.server = local_;
    EXPECT_TRUE(device_->GetTarnDelegate()->database().insertObjectID(id, row));
    return id;
  }

  BrowseAnswer Soap(const std::string& action, const std::vector<std::pair<std::string, std::string>>& arguments) {
    // The request goes straight to the device without a socket. The URLs in such an answer name
    // port 32469 and cannot be fetched, so a test that follows them has to use StartHttp and
    // BrowseOverHttp instead.
    const DeviceAnswer exchanged = ExchangeWithDevice(
        *device_, "POST", "/ContentDirectory/control.xml",
        {{"Content-Type", "text/xml; charset=\"utf-8\""},
         {"SOAPACTION", std::string("\"") + kBrowseContentDirectory + "#" + action + "\""},
         {"User-Agent", "renderer/1.0"}},
        SoapActionBody(kBrowseContentDirectory, action, arguments));
    BrowseAnswer answer;
    answer.status = exchanged.status;
    answer.body = exchanged.body;
    // The Result is itself an XML document carried as escaped text, hence the single unescape. An
    // error answer has no Result and leaves didl empty.
    answer.didl = BrowseUnescape(XmlElementText(answer.body, "Result").value_or(""));
    answer.numberReturned = XmlElementText(answer.body, "NumberReturned");
    answer.totalMatches = XmlElementText(answer.body, "TotalMatches");
    answer.updateId = XmlElementText(answer.body, "UpdateID");
    answer.errorCode = XmlElementText(answer.body, "errorCode");
    return answer;
  }

  // A count of 0 asks for everything from `start` on, so the defaults return the whole listing.
  // The filter "*" keeps the optional properties, res among them.
  BrowseAnswer Browse(const std::string& id, const std::string& flag, int start = 0, int count = 0,
                      const std::string& filter = "*", const std::string& sort = "") {
    return Soap("Browse", {{"ObjectID", id},
                           {"BrowseFlag", flag},
                           {"Filter", filter},
                           {"StartingIndex", std::to_string(start)},
                           {"RequestedCount", std::to_string(count)},
                           {"SortCriteria", sort}});
  }

  // Search has its own argument names, ContainerID and SearchCriteria, where Browse has ObjectID
  // and BrowseFlag. The window is fixed at the full result.
  BrowseAnswer Search(const std::string& id, const std::string& criteria) {
    return Soap("Search", {{"ContainerID", id},
                           {"SearchCriteria", criteria},
                           {"Filter", "*"},
                           {"StartingIndex", "0"},
                           {"RequestedCount", "0"},
                           {"SortCriteria", ""}});
  }

  // The tokens hold only letters, digits and hyphens, which XML escaping leaves alone, so
  // searching the raw body covers the escaped Result too. The last check looks for the parameter's
  // name and so catches a token with some other value.
  static void ExpectNoToken(const BrowseAnswer& answer) {
    EXPECT_EQ(answer.body.find(kBrowseServerToken), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(kBrowseAdminToken), std::string::npos) << answer.body;
    EXPECT_EQ(answer.didl.find("X-Tarn-Token"), std::string::npos) << answer.didl;
  }

  // The device behind the layer's HTTP server on an ephemeral loopback port:
  // answers then name that address in their URLs, as they do for a renderer.
  void StartHttp() {
    http_ = std::make_unique<NPT_HttpServer>(NPT_HttpServerOptions{.address = NPT_IpAddress::Loopback},
                                             std::make_shared<BrowseDeviceHandler>(device_));
    // An ASSERT in a helper ends the helper, not the test that called it.
    ASSERT_EQ(http_->Start(), NPT_SUCCESS);
  }

  // Valid only after StartHttp: the port is chosen when the server starts and is read from it
  // here.
  std::string HttpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_->GetPort()) + path;
  }

  // BrowseDirectChildren of `id` sent over HTTP; the DIDL-Lite of the answer.
  std::string BrowseOverHttp(const std::string& id) {
    const BrowseHttpAnswer answer = BrowseHttpExchange(
        HttpUrl("/ContentDirectory/control.xml"), "POST",
        {{"Content-Type", "text/xml; charset=\"utf-8\""},
         {"SOAPACTION", std::string("\"") + kBrowseContentDirectory + "#Browse\""}},
        SoapActionBody(kBrowseContentDirectory, "Browse",
                       {{"ObjectID", id},
                        {"BrowseFlag", "BrowseDirectChildren"},
                        {"Filter", "*"},
                        {"StartingIndex", "0"},
                        {"RequestedCount", "0"},
                        {"SortCriteria", ""}}));
    // This cannot be an ASSERT, because those need a function returning void. After a failure the
    // method still returns, with an empty string if there is no Result.
    EXPECT_EQ(answer.status, 200) << answer.body;
    return BrowseUnescape(XmlElementText(answer.body, "Result").value_or(""));
  }

  // Members are built in this order and destroyed in reverse. The log capture comes first so that
  // it spans the life of the others, and the device comes after the fake server it reads from. The
  // capture collects from SetUp on, so a test that counts lines for one step makes a local one.
  const LogCapture log_;
  TempEnvironment environment_;
  TestSettings* settings_ = nullptr;
  FakeMainServer server_{FakeMainServerOptions{.port = 0, .token = kBrowseServerToken}};
  ServerConnection local_;
  std::shared_ptr<TarnMediaConnect> device_;
  std::unique_ptr<NPT_HttpServer> http_;  // stopped first: its tasks use device_
};

TEST_F(ContentDirectoryTest, TheFixedTreeWithPagingCountsAndUpdateId) {
  // The UpdateID is the time in steps of 20 seconds, and a step may end while the request runs.
  // With the clock at 1199 before and 1200 after, the steps are 59 and 60, and either is a correct
  // answer.
  const int64_t stepBefore = std::time(nullptr) / 20;
  const BrowseAnswer root = Browse("0", "BrowseMetadata");
  const int64_t stepAfter = std::time(nullptr) / 20;
  ASSERT_EQ(root.status, 200) << root.body;
  EXPECT_EQ(root.numberReturned, "1");
  EXPECT_EQ(root.totalMatches, "1");
  EXPECT_NE(root.didl.find("id=\"0\" parentID=\"-1\""), std::string::npos) << root.didl;
  EXPECT_TRUE(root.didl.starts_with("<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""));
  EXPECT_TRUE(root.didl.ends_with("</container></DIDL-Lite>")) << root.didl;
  EXPECT_TRUE(root.updateId == std::to_string(stepBefore) || root.updateId == std::to_string(stepAfter))
      << root.updateId.value_or("(none)");

  const BrowseAnswer children = Browse("0", "BrowseDirectChildren");
  ASSERT_EQ(children.status, 200) << children.body;
  EXPECT_EQ(children.numberReturned, "3");
  EXPECT_EQ(children.totalMatches, "3");
  for (const char* title : {"<dc:title>Video</dc:title>", "<dc:title>Music</dc:title>", "<dc:title>Photos</dc:title>"}) {
    EXPECT_NE(children.didl.find(title), std::string::npos) << title;
  }
  EXPECT_EQ(BrowseCount(children.didl, "object.container.storageFolder"), 3u);

  // The children are Video, Music and Photos in that order, so one object from index 1 is Music.
  // TotalMatches still gives the size of the whole listing, which a renderer needs to page on.
  const BrowseAnswer second = Browse("0", "BrowseDirectChildren", 1, 1);
  EXPECT_EQ(second.numberReturned, "1");
  EXPECT_EQ(second.totalMatches, "3");
  EXPECT_NE(second.didl.find("<dc:title>Music</dc:title>"), std::string::npos) << second.didl;

  // Starting past the end is an empty success, not an error. The last check shows that the closing
  // tag directly follows the opening one, with nothing between them.
  const BrowseAnswer beyond = Browse("0", "BrowseDirectChildren", 7, 2);
  EXPECT_EQ(beyond.numberReturned, "0");
  EXPECT_EQ(beyond.totalMatches, "3");
  EXPECT_TRUE(beyond.didl.ends_with("/\">" "</DIDL-Lite>")) << beyond.didl;

  // The video root lists its (here empty) sections and channels and its
  // folders; the online folders are left out without an online token.
  const BrowseAnswer video = Browse(kBrowseVideoRoot, "BrowseDirectChildren");
  ASSERT_EQ(video.status, 200) << video.body;
  EXPECT_NE(video.didl.find("Video Channels"), std::string::npos) << video.didl;
  // The same folder does appear once TarnOnlineToken is set, as
  // AnUnreachableServerListIsAnInternalError shows.
  EXPECT_EQ(video.didl.find("Shared Video"), std::string::npos) << video.didl;
}

TEST_F(ContentDirectoryTest, MovieLibraryInFullAndPagedWithoutTokens) {
  const std::string movies = Row("movies", kBrowseMoviesPath);
  const BrowseAnswer all = Browse(movies, "BrowseDirectChildren");
  ASSERT_EQ(all.status, 200) << all.body;
  ASSERT_TRUE(all.numberReturned && all.totalMatches);
  EXPECT_EQ(all.numberReturned, all.totalMatches);
  const int total = std::stoi(*all.totalMatches);
  EXPECT_GE(total, 10);
  // Ties the announced count to the objects in the text. It holds because this listing has items
  // alone and no folders.
  EXPECT_EQ(BrowseCount(all.didl, "<item "), static_cast<std::size_t>(total));
  EXPECT_NE(all.didl.find("object.item.imageItem.photo"), std::string::npos) << all.didl;
  EXPECT_NE(all.didl.find("object.item.audioItem"), std::string::npos);
  EXPECT_NE(all.didl.find("parentID=\"movies\""), std::string::npos);
  ExpectNoToken(all);

  // Asks for five objects where two are left. With a total of 12 the window starts at 10 and is
  // cut to objects 10 and 11, while TotalMatches does not change.
  const BrowseAnswer window = Browse(movies, "BrowseDirectChildren", total - 2, 5);
  EXPECT_EQ(window.numberReturned, "2");
  EXPECT_EQ(window.totalMatches, all.totalMatches);

  // A filter without res leaves every resource out.
  const BrowseAnswer titles = Browse(movies, "BrowseDirectChildren", 0, 0, "dc:title");
  EXPECT_EQ(titles.totalMatches, all.totalMatches);
  EXPECT_EQ(titles.didl.find("<res"), std::string::npos);
  // The counterpart to the line above: resources are present under "*", so their absence is due to
  // the filter.
  EXPECT_NE(all.didl.find("<res"), std::string::npos);

  // BrowseMetadata of a recorded item answers that element alone (read at
  // its own key), with its parent id.
  const std::string library = ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml");
  // The closing quote and the space after it keep keys such as 10 or 12 from matching.
  const std::size_t first = library.find("<Video ratingKey=\"1\" ");
  ASSERT_NE(first, std::string::npos);
  // 8 is the length of "</Video>", so the element is cut with its end tag.
  const std::size_t last = library.find("</Video>", first) + 8;
  // Builds a one-element listing from the start of the fixture up to the end of the MediaContainer
  // tag, the video, and a new closing tag. Looking for ">" after "<MediaContainer" skips the end
  // of any XML declaration before it. The video's own key is 1, so ServeListing's second path is
  // the same as the first.
  ServeListing("/library/metadata/1", library.substr(0, library.find('>', library.find("<MediaContainer")) + 1) +
                                          library.substr(first, last - first) + "</MediaContainer>");
  // 10 is the length of the text searched for, so idAt is the first character of the id. The id
  // was recorded while the listing above was answered, and the BrowseMetadata that follows depends
  // on that.
  const std::size_t idAt = all.didl.find("<item id=\"") + 10;
  const std::string itemId = all.didl.substr(idAt, all.didl.find('"', idAt) - idAt);
  const BrowseAnswer one = Browse(itemId, "BrowseMetadata");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_GE(BrowseCount(one.didl, "<item "), 1u);
  EXPECT_NE(one.didl.find("id=\"" + itemId + "\" parentID=\"movies\""), std::string::npos) << one.didl;
  ExpectNoToken(one);
}

// Neither token reaches the log, even at its most detailed level (every
// main-server URL a Browse or Search reads, and the answers' DIDL-Lite), nor
// the device description a client reads first.
TEST_F(ContentDirectoryTest, NoTokenInTheLogOrTheDescription) {
  // The threshold belongs to the whole process. It is put back before the first ASSERT, because a
  // failing ASSERT returns at once and would leave later tests logging at the verbose level.
  const int32_t threshold = Log::GetSingleton().GetThreshold();
  Log::GetSingleton().SetThreshold(static_cast<int32_t>(LogLevel::Verbose));
  const BrowseAnswer all = Browse(Row("movies", kBrowseMoviesPath), "BrowseDirectChildren");
  const BrowseAnswer found =
      Search(Row("artist", kBrowseAlbumsPath), "(upnp:class derivedfrom \"object.item.audioItem\")");
  const DeviceAnswer description = ExchangeWithDevice(*device_, "GET", "/description.xml", {});
  const std::string logged = log_.text();
  Log::GetSingleton().SetThreshold(threshold);
  ASSERT_EQ(all.status, 200) << all.body;
  ASSERT_EQ(found.numberReturned, "2") << found.body;
  ASSERT_EQ(description.status, 200);
  // These two assertions make the search below meaningful: a log without the DIDL-Lite or without
  // a server URL would hold no token either, and would prove nothing.
  ASSERT_NE(logged.find("DIDL:\n"), std::string::npos) << logged.substr(0, 2000);
  ASSERT_NE(logged.find(server_.baseUrl()), std::string::npos) << "no main-server URL was logged";
  for (const std::string& text : {logged, description.body}) {
    EXPECT_EQ(text.find(kBrowseServerToken), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find(kBrowseAdminToken), std::string::npos) << text.substr(0, 2000);
  }
}

// The verbose log shows the answer's DIDL-Lite as plain text, though the
// answer carries it escaped from the start.
TEST_F(ContentDirectoryTest, TheVerboseLogShowsThePlainDidl) {
  const int32_t threshold = Log::GetSingleton().GetThreshold();
  Log::GetSingleton().SetThreshold(static_cast<int32_t>(LogLevel::Verbose));
  const BrowseAnswer all = Browse(Row("movies", kBrowseMoviesPath), "BrowseDirectChildren");
  // The writer checks the threshold again when it writes: the queued line is
  // read back before the threshold goes down.
  const std::string logged = log_.text();
  Log::GetSingleton().SetThreshold(threshold);
  ASSERT_EQ(all.status, 200) << all.body;
  ASSERT_NE(all.didl.find("<item "), std::string::npos);
  // all.didl was unescaped once from the answer, so finding it word for word in the log shows that
  // the log has the same document without the SOAP escaping, and complete.
  EXPECT_NE(logged.find("DIDL:\n" + all.didl), std::string::npos) << logged.substr(0, 2000);
}

// The TV's profile asks for album art among the resources: every res of a
// video then leads to what its protocolInfo names, fetched as a renderer
// does through the HTTP server. The video's own res serves the video
// (directly or converted); the picture's serve the item's picture, as it is
// and scaled by its main server to the size each announces.
TEST_F(ContentDirectoryTest, EveryResourceOfAVideoServesWhatItsProtocolInfoNames) {
  // The movie is converted for the TV, the episode played directly.
  std::string library = ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml");
  const std::string movieStart = "<Video ratingKey=\"3\" ";
  const std::size_t movieAt = library.find(movieStart);
  ASSERT_NE(movieAt, std::string::npos);
  // Gives the movie a picture of its own. The text goes in after the space that ends movieStart
  // and brings its own trailing space, so the next attribute stays separate.
  library.insert(movieAt + movieStart.size(), "thumb=\"/library/metadata/3/thumb/2\" ");
  // Searched for after the insertion, which moves everything behind it. movieAt lies in front of
  // the inserted text and is still correct.
  const std::size_t movieEnd = library.find("</Video>", movieAt) + 8;
  ServeListing("/library/metadata/3", library.substr(0, library.find('>', library.find("<MediaContainer")) + 1) +
                                          library.substr(movieAt, movieEnd - movieAt) + "</MediaContainer>");
  // Kept as a string of its own and joined at run time. A hex escape has no fixed length, so
  // "\xE0as it is" in one literal would take the "a" as another hex digit.
  const std::string jpeg = "\xFF\xD8\xFF\xE0";
  for (const char* thumb : {"/library/metadata/3/thumb/2", "/library/metadata/31/thumb/5"}) {
    server_.serve(thumb, HttpTestResponse::Text(200, jpeg + "as it is", "image/jpeg"));
  }
  // Answers with the size it was asked for, so the body shows which size the device requested for
  // a resource. A missing parameter shows up as "?" and cannot match an announced resolution. The
  // prefix is copied into the handler, which the server keeps.
  server_.serve("/photo/:/transcode", [jpeg](const HttpTestRequest& request) {
    const std::string size =
        request.queryValue("width").value_or("?") + "x" + request.queryValue("height").value_or("?");
    return HttpTestResponse::Text(200, jpeg + "scaled to " + size, "image/jpeg");
  });
  // The direct and the converted video have different bodies and content types, so the test can
  // tell a video answer from a picture or an error page.
  server_.serve("/library/parts/31011/file.mp4", HttpTestResponse::Text(200, "ftypisom played directly", "video/mp4"));
  server_.serve("/video/:/transcode/universal/start", HttpTestResponse::Text(200, "G converted", "video/mp2t"));
  // Requests that go along with a conversion or with playback. An empty success is enough for
  // them.
  for (const char* path : {"/video/:/transcode/universal/ping", "/video/:/transcode/universal/stop", "/:/timeline"}) {
    server_.serve(path, HttpTestResponse::Text(200, ""));
  }
  // Comes before the Browse requests, since the answers name the port that is chosen here.
  StartHttp();

  for (const auto& [id, path] : {std::pair{"movie", "/library/metadata/3"}, std::pair{"season", kBrowseEpisodesPath}}) {
    SCOPED_TRACE(id);
    const std::string didl = BrowseOverHttp(Row(id, path));
    EXPECT_EQ(didl.find(kBrowseServerToken), std::string::npos) << didl;
    const std::vector<BrowseResource> resources = BrowseResources(didl);
    // At least the video itself, the picture as it is and one scaled picture. Fewer would let the
    // loop below pass without having tried each kind.
    ASSERT_GE(resources.size(), 3u) << didl;
    std::size_t images = 0;
    for (const BrowseResource& resource : resources) {
      SCOPED_TRACE(resource.url);
      // Renderers are to be sent to this device and not to the main server, whose address differs
      // in its port.
      ASSERT_TRUE(resource.url.starts_with(HttpUrl("/")));
      const BrowseHttpAnswer answer = BrowseHttpExchange(resource.url, "GET");
      ASSERT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(answer.contentType, resource.mime);
      if (!resource.mime.starts_with("image/")) {
        EXPECT_TRUE(answer.body == "ftypisom played directly" || answer.body == "G converted") << answer.body;
        continue;
      }
      ++images;
      // The picture's own size is not known; a scaled one is the size its
      // res announces.
      EXPECT_EQ(answer.body, jpeg + (resource.resolution.empty() ? "as it is" : "scaled to " + resource.resolution));
    }
    // Exactly one resource is the video, and the rest were counted as pictures.
    EXPECT_EQ(images, resources.size() - 1) << didl;
  }
}

TEST_F(ContentDirectoryTest, ShowSeasonsAndAnAlbum) {
  // The three listings cover three kinds of children: seasons as containers, episodes as video
  // items and tracks as audio items. The seasons and tracks fixtures have two children each.
  const BrowseAnswer seasons = Browse(Row("show", kBrowseSeasonsPath), "BrowseDirectChildren");
  ASSERT_EQ(seasons.status, 200) << seasons.body;
  EXPECT_EQ(seasons.numberReturned, "2");
  EXPECT_EQ(BrowseCount(seasons.didl, "<container "), 2u);
  ExpectNoToken(seasons);

  const BrowseAnswer episodes = Browse(Row("season", kBrowseEpisodesPath), "BrowseDirectChildren");
  ASSERT_EQ(episodes.status, 200) << episodes.body;
  EXPECT_GE(BrowseCount(episodes.didl, "object.item.videoItem"), 1u) << episodes.didl;
  ExpectNoToken(episodes);

  const BrowseAnswer tracks = Browse(Row("album", kBrowseTracksPath), "BrowseDirectChildren");
  ASSERT_EQ(tracks.status, 200) << tracks.body;
  EXPECT_EQ(tracks.numberReturned, "2");
  EXPECT_EQ(BrowseCount(tracks.didl, "object.item.audioItem"), 2u) << tracks.didl;
  ExpectNoToken(tracks);
}

TEST_F(ContentDirectoryTest, SearchDescendsIntoFoldersThatDoNotMatch) {
  const std::string artist = Row("artist", kBrowseAlbumsPath);
  // The artist's listing holds one album and no tracks. The search has to open the album to find
  // its two tracks, and the album itself must not be in the answer because its class does not
  // match.
  const BrowseAnswer audio = Search(artist, "(upnp:class derivedfrom \"object.item.audioItem\")");
  ASSERT_EQ(audio.status, 200) << audio.body;
  EXPECT_EQ(audio.numberReturned, "2");
  EXPECT_EQ(BrowseCount(audio.didl, "<item "), 2u);
  EXPECT_EQ(audio.didl.find("<container"), std::string::npos);
  ExpectNoToken(audio);

  // Property name and class are matched without regard to case. That does not hold for all
  // criteria: one given in capitals in ErrorsReachTheClientAsUpnpErrors is turned down with 708.
  const BrowseAnswer albums = Search(artist, "(UPNP:CLASS = \"OBJECT.CONTAINER.ALBUM.MUSICALBUM\")");
  ASSERT_EQ(albums.status, 200) << albums.body;
  EXPECT_EQ(albums.numberReturned, "1");

  // "*" is a browse of the children.
  const BrowseAnswer star = Search(artist, "*");
  ASSERT_EQ(star.status, 200) << star.body;
  EXPECT_EQ(star.numberReturned, "1");
}

// A Search that cannot fetch a folder it descends into fails with 501 and
// names that folder as the container it could not get.
TEST_F(ContentDirectoryTest, ASearchThatCannotFetchAFolderNamesTheContainer) {
  // The artist's listing is served but its album's children are not. The first fetch succeeds and
  // the one made on the way down fails, which is the case under test.
  server_.serveXml("/library/metadata/70/children",
                   "<MediaContainer size=\"1\" title2=\"Lost Artist\"><Directory ratingKey=\"71\" "
                   "key=\"/library/metadata/71/children\" type=\"album\" title=\"Lost Album\"/></MediaContainer>");
  const BrowseAnswer answer =
      Search(Row("lost artist", "/library/metadata/70/children"), "(upnp:class derivedfrom \"object.item.audioItem\")");
  // The HTTP status is 500 for a failed SOAP action. The UPnP error, 501, is in the body.
  EXPECT_EQ(answer.status, 500) << answer.body;
  EXPECT_EQ(answer.errorCode, "501") << answer.body;
  EXPECT_EQ(log_.errorCount("generateForContainer - unable to get container /library/metadata/71/children"), 1u)
      << log_.text();
  // This is the message for a browsed listing that cannot be read, as in
  // AMainServerThatNeverAnswersEndsWithinTheBudget. It must not stand in for the one that names
  // the nested folder.
  EXPECT_EQ(log_.count("unable to get directory"), 0u) << log_.text();
}

struct LegacyKeyCase {
  const char* key;
  std::vector<std::string> titles;
  std::size_t duplicates;  // elements listed by both music sections
};

// The legacy keys "4" to "7" list every music section of the local server
// at the section's key followed by their suffix; other sections are not
// read. An element that two sections list is answered once.
TEST_F(ContentDirectoryTest, LegacyMusicKeysListEachMusicSectionAtTheirSuffix) {
  // Two music sections (one with an absolute key), a movie and a photo one.
  server_.serveXml("/library/sections",
                   "<MediaContainer size=\"4\"><Directory key=\"1\" type=\"artist\" title=\"Music\"/>"
                   "<Directory key=\"2\" type=\"movie\" title=\"Movies\"/>"
                   "<Directory key=\"3\" type=\"photo\" title=\"Photos\"/>"
                   "<Directory key=\"/library/sections/9\" type=\"artist\" title=\"More Music\"/></MediaContainer>");
  const std::string fixtures = std::string(DLNA_SERVER_FIXTURES) + "/";
  const std::string tracks = ReadFileContents(fixtures + "album_tracks.xml");
  const std::string empty = "<MediaContainer size=\"0\"></MediaContainer>";
  // Both sections serve the same two tracks. The first section's are answered and the second's are
  // dropped, which accounts for the two duplicates of key "4".
  ServeListing("/library/sections/1/allLeaves", tracks);
  ServeListing("/library/sections/9/allLeaves", tracks);
  // The second entry is of type "show" and is expected to be missing from the answer, so key "5"
  // gives "Rock" alone.
  const std::string genres = "<MediaContainer size=\"2\" title1=\"Music\">"
                             "<Directory key=\"/library/sections/1/all?genre=7\" type=\"genre\" title=\"Rock\"/>"
                             "<Directory key=\"/library/sections/1/all?genre=8\" type=\"show\" title=\"Not Music\"/>"
                             "</MediaContainer>";
  server_.serveXml("/library/sections/1/genre", genres);
  server_.serveXml("/library/sections/9/genre", empty);
  server_.serveXml("/library/sections/1/all",
                   "<MediaContainer size=\"1\" title1=\"Music\"><Directory ratingKey=\"39\" "
                   "key=\"/library/metadata/39/children\" type=\"artist\" title=\"The Artist\"/></MediaContainer>");
  server_.serveXml("/library/sections/9/all", empty);
  ServeListing("/library/sections/1/albums", ReadFileContents(fixtures + "artist_albums.xml"));
  server_.serveXml("/library/sections/9/albums", empty);

  // The expected titles show which suffix belongs to which key: "4" reads allLeaves, "5" genre,
  // "6" all and "7" albums. Section 9 is empty for the last three, so there is nothing to drop.
  const LegacyKeyCase cases[] = {
      {"4", {"Seventh Song", "Raw Song"}, 2},
      {"5", {"Rock"}, 0},
      {"6", {"The Artist"}, 0},
      {"7", {"The Album (2001)"}, 0},
  };
  for (const LegacyKeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    // A capture for this case alone. The duplicates logged for key "4" would otherwise be counted
    // again for the keys after it.
    const LogCapture log;
    const BrowseAnswer answer = Browse(c.key, "BrowseDirectChildren");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(BrowseTitles(answer.didl), c.titles) << answer.didl;
    EXPECT_EQ(answer.totalMatches, std::to_string(c.titles.size()));
    // The objects' parent is the legacy node, which has no id.
    EXPECT_EQ(BrowseCount(answer.didl, "parentID=\"\""), c.titles.size()) << answer.didl;
    EXPECT_EQ(log.count("ignoring duplicate element with address"), c.duplicates) << log.text();
    ExpectNoToken(answer);
  }
  // The fake server remembers the requests of all four cases. The slash at the end keeps the list
  // of sections itself, and a section such as 20, from matching.
  for (const char* other : {"/library/sections/2/", "/library/sections/3/"}) {
    for (const HttpTestRequest& request : server_.requests()) {
      EXPECT_FALSE(request.path().starts_with(other)) << request.target;
    }
  }
}

// Every element of a listing reaches the answer once, or is passed over
// with a line saying why: settings and search directories, elements without
// a title or an address, and one whose address an earlier element had.
TEST_F(ContentDirectoryTest, ElementsThatMakeNoObjectArePassedOverWithAReason) {
  // Nine elements, of which five make no object. The key "a" is relative to the listing and
  // becomes "/plugin/a", the address "First" already has, so "Same Place" is dropped although its
  // key is written differently.
  server_.serveXml("/plugin",
                   "<MediaContainer size=\"9\" title1=\"Plugin\">"
                   "<Directory key=\"/plugin/settings\" settings=\"1\" title=\"Settings\"/>"
                   "<Directory key=\"/plugin/search\" search=\"1\" title=\"Search\"/>"
                   "<Directory key=\"/plugin/a\" title=\"First\"/>"
                   "<Directory key=\"/plugin/untitled\"/>"
                   "<Directory title=\"Nowhere\"/>"
                   "<Directory key=\"a\" title=\"Same Place\"/>"
                   "<Directory key=\"/plugin/b\" title=\"Second\"/>"
                   // One path on two other servers: two places.
                   "<Directory key=\"/library/sections\" title=\"Den\" host=\"127.0.0.1\" port=\"1111\" "
                   "machineIdentifier=\"den\"/>"
                   "<Directory key=\"/library/sections\" title=\"Attic\" host=\"127.0.0.1\" port=\"2222\" "
                   "machineIdentifier=\"attic\"/>"
                   "</MediaContainer>");
  const int32_t threshold = Log::GetSingleton().GetThreshold();
  // The lines for the settings and search directories are written at the DEBUG level, so the
  // threshold has to let them through. The text is read before the threshold goes back.
  Log::GetSingleton().SetThreshold(static_cast<int32_t>(LogLevel::Debug));
  const LogCapture log;
  const BrowseAnswer answer = Browse(Row("plugin", "/plugin"), "BrowseDirectChildren");
  const std::string logged = log.text();
  Log::GetSingleton().SetThreshold(threshold);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(BrowseTitles(answer.didl), (std::vector<std::string>{"First", "Second", "Den", "Attic"})) << answer.didl;
  // Nine elements less the five passed over. They are left out of the count as well, or a renderer
  // would page for objects that do not come.
  EXPECT_EQ(answer.totalMatches, "4");
  const std::string container = "/plugin";  // the listing's key
  for (const std::string& line :
       {"DEBUG - generateForContainer - ignoring special directory inside container " + container + " (37)",
        "DEBUG - generateForContainer - ignoring special directory inside container " + container + " (38)",
        "WARN - generateForContainer - ignoring element without title inside container " + container,
        "WARN - generateForContainer - ignoring element without address inside container " + container,
        "WARN - generateForContainer - ignoring duplicate element with address " + server_.url("/plugin/a") +
            " inside container " + container}) {
    // Exactly once: the reason must be there, and one element must not be reported twice.
    EXPECT_EQ(BrowseCount(logged, line), 1u) << line << "\n" << logged;
  }
}

struct MultiPartWindowCase {
  int start;
  int count;
  std::vector<std::string> titles;
};

// Each part of a multi-part item is an object of its own: it counts in
// TotalMatches and the window may cut between the parts.
TEST_F(ContentDirectoryTest, EveryPartOfAMultiPartItemCountsInTotalMatches) {
  const std::string library = ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml");
  // Cuts one element out of the fixture, end tag included. If the start marker is missing, `at` is
  // npos and substr throws, so a changed fixture ends the test at this point.
  const auto element = [&library](const std::string& start, const std::string& end) {
    const std::size_t at = library.find(start);
    return library.substr(at, library.find(end, at) + end.size() - at);
  };
  // Two elements that make three objects: the video has two parts and the photo is one object.
  ServeListing("/parts", library.substr(0, library.find('>', library.find("<MediaContainer")) + 1) +
                             element("<Video ratingKey=\"5\" ", "</Video>") +
                             element("<Photo ratingKey=\"14\" ", "</Photo>") + "</MediaContainer>");
  const std::string id = Row("parts", "/parts");
  const std::string first = "In Two Parts - Part 1 of 2";
  const std::string second = "In Two Parts - Part 2 of 2";
  // The objects are part 1 at index 0, part 2 at 1 and the photo at 2. {1, 1} therefore begins
  // inside the video, {2, 5} is cut to the one object left, {3, 1} starts right at the end and is
  // empty, and {1, 0} takes the rest from part 2 on.
  const MultiPartWindowCase cases[] = {
      {0, 0, {first, second, "A JPEG"}}, {1, 1, {second}},  {0, 1, {first}},
      {2, 5, {"A JPEG"}},                {3, 1, {}},        {1, 0, {second, "A JPEG"}},
  };
  for (const MultiPartWindowCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " + " << c.count);
    const BrowseAnswer answer = Browse(id, "BrowseDirectChildren", c.start, c.count);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(BrowseTitles(answer.didl), c.titles) << answer.didl;
    EXPECT_EQ(answer.numberReturned, std::to_string(c.titles.size()));
    // The total is that of the listing in each case, also where the window is empty.
    EXPECT_EQ(answer.totalMatches, "3");
  }
}

// The fields are sent as they stand. Start is text for that reason, so a value the action has to
// refuse can be written like any other.
struct BrowseErrorCase {
  const char* name;
  const char* action;  // "Browse" or "Search"
  std::string id;
  const char* flagOrCriteria;
  const char* sort;
  const char* start;
  const char* errorCode;
};

TEST_F(ContentDirectoryTest, ErrorsReachTheClientAsUpnpErrors) {
  // Three ways for a main server to fail: a path it does not serve, a body that is no listing, and
  // a 503. The client gets the same 501 for them.
  Row("down", "/not/served");
  Row("garbage", "/garbage");
  Row("refused", "/refused");
  server_.serveXml("/refused", "<html>busy</html>", 503);
  const BrowseErrorCase cases[] = {
      {"unknown id", "Browse", "no-such-id", "BrowseDirectChildren", "", "0", "701"},
      {"empty id", "Browse", "", "BrowseMetadata", "", "0", "701"},
      {"unknown container", "Search", "no-such-id", "(upnp:class derivedfrom \"object.item.audioItem\")", "", "0",
       "701"},
      {"unsupported criteria", "Search", "0", "dc:title contains \"x\"", "", "0", "708"},
      {"criteria 3 in capitals", "Search", "0",
       "UPNP:CLASS DERIVEDFROM \"OBJECT.ITEM.IMAGEITEM\" AND @REFID EXISTS FALSE", "", "0", "708"},
      {"criteria 1 cut short", "Search", "0", "upnp:class derivedfrom \"object.item.videoItem\"", "", "0", "708"},
      {"bad browse flag", "Browse", "0", "BrowseEverything", "", "0", "402"},
      {"bad starting index", "Browse", "0", "BrowseDirectChildren", "", "-4", "402"},
      {"bad sort criteria", "Browse", "0", "BrowseDirectChildren", "dc:title", "0", "709"},
      {"main server down", "Browse", "down", "BrowseDirectChildren", "", "0", "501"},
      {"main server answers garbage", "Browse", "garbage", "BrowseDirectChildren", "", "0", "501"},
      {"main server refuses", "Browse", "refused", "BrowseDirectChildren", "", "0", "501"},
  };
  for (const BrowseErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The two actions name their first two arguments differently. The remaining four are the same,
    // so one table can serve both.
    const bool browse = std::string(c.action) == "Browse";
    const BrowseAnswer answer =
        Soap(c.action, {{browse ? "ObjectID" : "ContainerID", c.id},
                        {browse ? "BrowseFlag" : "SearchCriteria", c.flagOrCriteria},
                        {"Filter", "*"},
                        {"StartingIndex", c.start},
                        {"RequestedCount", "0"},
                        {"SortCriteria", c.sort}});
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(answer.errorCode, c.errorCode) << answer.body;
    // A failed action must not carry part of a result. The name has no characters that escaping
    // changes, so this finds an escaped document too.
    EXPECT_EQ(answer.body.find("DIDL-Lite"), std::string::npos);
    ExpectNoToken(answer);
  }
}

// The shared folder lists each server of the online service's list; when
// that list cannot be fetched the layer answers its internal error.
TEST_F(ContentDirectoryTest, AnUnreachableServerListIsAnInternalError) {
  // With a token set, the video root offers the online folders. The tree still has the online
  // address from SetUp, so listing the root works and only opening the shared folder needs the
  // server list.
  settings_->set("TarnOnlineToken", "online-token-e41");
  const BrowseAnswer video = Browse(kBrowseVideoRoot, "BrowseDirectChildren");
  ASSERT_EQ(video.status, 200) << video.body;
  EXPECT_NE(video.didl.find("Shared Video"), std::string::npos) << video.didl;

  const BrowseAnswer shared = Browse("99be9211-6884-4436-ab37-83a8ac5bae6c", "BrowseDirectChildren");
  EXPECT_EQ(shared.status, 500) << shared.body;
  EXPECT_EQ(shared.errorCode, "800") << shared.body;
  EXPECT_EQ(shared.body.find("online-token-e41"), std::string::npos);
}

// A server as the online service lists it.
std::string BrowseServerEntry(const std::string& name, const std::string& token, bool owned, const std::string& url,
                              bool local) {
  // The values are put into the XML without escaping, so they must not contain quotes, "&" or "<".
  // The identifier is made from the name: "Friend" becomes "Friend-id".
  return "<Device name=\"" + name + "\" clientIdentifier=\"" + name + "-id\" accessToken=\"" + token +
         "\" owned=\"" + (owned ? "1" : "0") + "\"><Connection uri=\"" + url + "\" local=\"" + (local ? "1" : "0") +
         "\"/></Device>";
}

// The WARN lines of `logged` that hold `name`.
std::size_t BrowseWarnings(const std::string& logged, const std::string& name) {
  std::size_t warnings = 0;
  for (std::size_t at = 0, end; at < logged.size(); at = end + 1) {
    // The last line may have no newline. find then gives npos, the minimum turns that into the end
    // of the text, and the step to end + 1 ends the loop.
    end = std::min(logged.find('\n', at), logged.size());
    const std::string line = logged.substr(at, end - at);
    // The condition adds 1 or 0, so a line that holds the name several times counts as one
    // warning.
    warnings += line.find(name) != std::string::npos && line.find("WARN - ") != std::string::npos;
  }
  return warnings;
}

struct SharedServerCase {
  const char* name;
  bool darkOwned;   // the server that is down is the account's own
  bool darkSilent;  // it accepts connections but never answers (else nothing listens)
  const char* folder;
  std::vector<std::string> titles;  // the sections listed, in order
  std::size_t darkWarnings;         // WARN lines naming the server that is down
};

// The online service lists this server (left out: it is on the local
// network), a friend's server and one of the account's own elsewhere, and
// one more that is down. The shared folder lists the friend's sections and
// the remote folder the own server's, whichever is down: a server that
// cannot be reached is left out with one warning, and a folder never asks a
// server it does not show (so the remote folder never waits on a friend's
// server that does not answer).
TEST_F(ContentDirectoryTest, AServerThatIsDownIsLeftOutOfTheSharedAndRemoteFolders) {
  const char* const shared = "99be9211-6884-4436-ab37-83a8ac5bae6c";
  const char* const remote = "9285c074-2f83-4ca8-b581-09452beaa609";
  // A warning is expected only where the server that is down is of the kind the folder shows: a
  // friend's in the shared folder, the account's own in the remote one. In the other cases it is
  // not asked, so there is nothing to report.
  const std::vector<SharedServerCase> cases = {
      {"a friend's server down, shared", false, false, shared, {"Friend Movies (Friend)"}, 1},
      {"a friend's server down, remote", false, false, remote, {"Own Movies (Away)"}, 0},
      {"an own server down, shared", true, false, shared, {"Friend Movies (Friend)"}, 0},
      {"an own server down, remote", true, false, remote, {"Own Movies (Away)"}, 1},
      {"a friend's server that never answers, remote", false, true, remote, {"Own Movies (Away)"}, 0},
  };
  // The tokens equal the accessToken values in the server list below, where each server has a
  // different one.
  FakeMainServer friendServer{FakeMainServerOptions{.port = 0, .token = "friend-token"}};
  FakeMainServer ownServer{FakeMainServerOptions{.port = 0, .token = "own-token"}};
  FakeMainServer silentServer;
  HttpTestResponse silent;
  // The connection is accepted and no answer follows, so a caller has to wait for its own time
  // limit. A closed port, which the other cases use, is refused at once.
  silent.mode = HttpTestResponse::Mode::kNoReply;
  silentServer.serve("/library/sections", silent);
  friendServer.serveXml("/library/sections", "<MediaContainer size=\"1\"><Directory key=\"1\" type=\"movie\" "
                                             "title=\"Friend Movies\"/></MediaContainer>");
  ownServer.serveXml("/library/sections", "<MediaContainer size=\"1\"><Directory key=\"1\" type=\"movie\" "
                                          "title=\"Own Movies\"/></MediaContainer>");
  settings_->set("TarnOnlineToken", "online-token-e41");
  for (const SharedServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An online service of its own for each case: the list read for one
    // case is not what a cached copy of another's says.
    FakeMainServer online{FakeMainServerOptions{.port = 0, .token = "online-token-e41"}};
    // Builds the tree again in the same table, now with this case's online service. The local
    // record stays as SetUp made it.
    BuildContainerTree(ContainerTable::GetSingleton(), local_,
                       ServerRecord(std::string(kOnlineServerIdentifier), online.baseUrl(), "online-token-e41"));
    const std::string darkUrl =
        c.darkSilent ? silentServer.baseUrl() : "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
    // "Dark" stands before "Away", so a server that is down in the middle of the list must not
    // keep the later ones from being read. "Here" is this server's own entry, marked local, and
    // appears in neither folder.
    online.serveXml("/api/resources",
                    "<MediaContainer size=\"4\">" +
                        BrowseServerEntry("Here", kBrowseServerToken, true, server_.baseUrl(), true) +
                        BrowseServerEntry("Friend", "friend-token", false, friendServer.baseUrl(), false) +
                        BrowseServerEntry("Dark", "dark-token", c.darkOwned, darkUrl, false) +
                        BrowseServerEntry("Away", "own-token", true, ownServer.baseUrl(), false) + "</MediaContainer>");
    const LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const BrowseAnswer answer = Browse(c.folder, "BrowseDirectChildren");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(answer.status, 200) << answer.body;
    // A section's title is followed by its server's name in parentheses, so the titles also show
    // which server they came from.
    EXPECT_EQ(BrowseTitles(answer.didl), c.titles) << answer.didl;
    const std::string logged = log.text();
    EXPECT_EQ(BrowseWarnings(logged, "Dark"), c.darkWarnings) << logged;
    EXPECT_EQ(logged.find("ERROR - generateFor"), std::string::npos) << logged;
    // Checked after each case, including the one where the silent server is in the list: the
    // remote folder has to leave a friend's server alone.
    EXPECT_EQ(silentServer.requestCount(), 0u);
  }
}

// A friend's server that accepts connections but never answers costs the
// shared folder no more than its budget: the servers listed before it are
// answered, it and those there is no time left for are left out.
TEST_F(ContentDirectoryTest, AServerThatNeverAnswersCostsTheSharedFolderOnlyItsBudget) {
  FakeMainServer online{FakeMainServerOptions{.port = 0, .token = "online-token-e41"}};
  FakeMainServer early{FakeMainServerOptions{.port = 0, .token = "early-token"}};
  FakeMainServer late{FakeMainServerOptions{.port = 0, .token = "late-token"}};
  FakeMainServer silentServer;
  HttpTestResponse silent;
  silent.mode = HttpTestResponse::Mode::kNoReply;
  silentServer.serve("/library/sections", silent);
  // Both servers give the same section title, so the server's name in the answer is what tells
  // them apart.
  for (auto* server : {&early, &late}) {
    server->serveXml("/library/sections", "<MediaContainer size=\"1\"><Directory key=\"1\" type=\"movie\" "
                                          "title=\"Movies\"/></MediaContainer>");
  }
  // The order matters: Early is read while there is time, Silent uses up what is left, and Late
  // comes too late.
  online.serveXml("/api/resources", "<MediaContainer size=\"3\">" +
                                        BrowseServerEntry("Early", "early-token", false, early.baseUrl(), false) +
                                        BrowseServerEntry("Silent", "", false, silentServer.baseUrl(), false) +
                                        BrowseServerEntry("Late", "late-token", false, late.baseUrl(), false) +
                                        "</MediaContainer>");
  BuildContainerTree(ContainerTable::GetSingleton(), local_,
                     ServerRecord(std::string(kOnlineServerIdentifier), online.baseUrl(), "online-token-e41"));
  const TarnContainerMappingHandle node =
      device_->GetTarnDelegate()->resolveObjectId("99be9211-6884-4436-ab37-83a8ac5bae6c");
  ASSERT_TRUE(node);
  const PLT_ServiceReference service = device_->FindServiceByType(kBrowseContentDirectory);
  const UpnpAction* description = service->GetTable().findAction("Browse");
  ASSERT_NE(description, nullptr);
  PLT_Action action(*description, service);
  const NPT_HttpRequest request("http://127.0.0.1:32469/ContentDirectory/control.xml", "POST");
  const PLT_HttpRequestContext context(request, LoopbackDeviceContext());
  // The writer is built by hand because the time budget, here 2.5 seconds, is an argument of its
  // constructor. A Browse sent through the device gives a test no way to set it.
  DidlWriter writer(device_->GetTarnDelegate()->database(), device_->GetTarnDelegate()->profileStore().at("Generic"),
                    node, nullptr, action, "*", 0, 0, "", context, std::chrono::milliseconds(2500));
  const LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  // The answer is a success although two of the three servers are missing from it. The limit of
  // five seconds leaves room for a slow machine above the budget of 2.5.
  ASSERT_EQ(writer.close(), NPT_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  std::string didl;
  // The pieces are joined before they are unescaped, so it makes no difference where the text was
  // divided, even in the middle of an entity.
  for (const std::string& piece : writer.escapedResult().pieces()) didl += piece;
  EXPECT_EQ(BrowseTitles(BrowseUnescape(didl)), std::vector<std::string>{"Movies (Early)"}) << didl;
  const std::string logged = log.text();
  EXPECT_EQ(BrowseWarnings(logged, "leaving out server Silent"), 1u) << logged;
  // Late is reported like a server that failed, and the line below shows its different reason:
  // there was no time left to ask it.
  EXPECT_EQ(BrowseWarnings(logged, "leaving out server Late"), 1u) << logged;
  EXPECT_NE(logged.find("leaving out server Late at " + late.baseUrl() +
                        ": unable to get directory /library/sections: no time left for this answer"),
            std::string::npos)
      << logged;
  // Once the budget is gone, the next server is not contacted at all.
  EXPECT_EQ(late.requestCount(), 0u);
}

// A main server that never answers costs the answer no more than its time
// budget, and the client gets 501 rather than a hang or an empty success.
TEST_F(ContentDirectoryTest, AMainServerThatNeverAnswersEndsWithinTheBudget) {
  HttpTestResponse silent;
  silent.mode = HttpTestResponse::Mode::kNoReply;
  server_.serve("/silent", silent);
  const TarnContainerMappingHandle node = device_->GetTarnDelegate()->resolveObjectId(Row("silent", "/silent").c_str());
  ASSERT_TRUE(node);
  const PLT_ServiceReference service = device_->FindServiceByType(kBrowseContentDirectory);
  const UpnpAction* description = service->GetTable().findAction("Browse");
  ASSERT_NE(description, nullptr);
  PLT_Action action(*description, service);
  // 0x7f000001 is 127.0.0.1. Both ends of the connection are on the loopback address, and the
  // first port is the one in the request's URL.
  const NPT_IpAddress loopback(0x7f000001);
  const NPT_HttpRequest request("http://127.0.0.1:32469/ContentDirectory/control.xml", "POST");
  const PLT_HttpRequestContext context(
      request, NPT_HttpRequestContext(NPT_SocketAddress(loopback, 32469), NPT_SocketAddress(loopback, 50000)));
  // Here the budget is 1.5 seconds. The silent listing is the one being browsed, so there is
  // nothing to answer without it and the writer fails, where the shared folder leaves a server out
  // and succeeds.
  DidlWriter writer(device_->GetTarnDelegate()->database(), device_->GetTarnDelegate()->profileStore().at("Generic"),
                    node, nullptr, action, "*", 0, 0, "", context, std::chrono::milliseconds(1500));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(writer.close(), NPT_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The writer reports the failure through the action it was given, which is where the device
  // takes the client's error from.
  EXPECT_EQ(action.GetErrorCode(), 501);
  // Once, so the listing was not tried again after the time ran out.
  EXPECT_EQ(log_.count("generateForTarnPath - unable to get directory /silent"), 1u) << log_.text();
}

// Search records the folders it walks through and the items it answers as
// Browse does: ids and art keys of its answer resolve later.
TEST_F(ContentDirectoryTest, IdsAndArtKeysOfASearchAnswerResolveLater) {
  const std::string artist = Row("artist", kBrowseAlbumsPath);
  const BrowseAnswer audio = Search(artist, "(upnp:class derivedfrom \"object.item.audioItem\")");
  ASSERT_EQ(audio.status, 200) << audio.body;
  static const std::regex itemIds(R"re(<item id="([^"]+)" parentID="([^"]+)")re");
  std::vector<std::string> items;
  std::string album;
  for (auto it = std::sregex_iterator(audio.didl.begin(), audio.didl.end(), itemIds); it != std::sregex_iterator();
       ++it) {
    items.push_back((*it)[1].str());
    // The first item's parent is taken as the album's id and the other item is compared with it.
    // The id is not known beforehand, since it is made while the search walks through the folder.
    if (album.empty()) album = (*it)[2].str();
    EXPECT_EQ((*it)[2].str(), album) << "both tracks are in the album folder";
  }
  ASSERT_EQ(items.size(), 2u) << audio.didl;
  ASSERT_NE(album, artist) << "the tracks' parent is the album folder that was searched in place";

  // The album folder: resolved from the database to its listing, and
  // browsed with the same tracks.
  const TarnContainerMappingHandle folder = device_->GetTarnDelegate()->resolveObjectId(album.c_str());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->tarnPath, kBrowseTracksPath);
  EXPECT_EQ(folder->parentObjectId, artist);
  EXPECT_EQ(folder->server.machineIdentifier, kBrowseServerIdentifier);
  // The items have to come back under the ids the search gave them. A renderer may hold on to an
  // id from a search and meet it again when it browses the album.
  const BrowseAnswer tracks = Browse(album, "BrowseDirectChildren");
  ASSERT_EQ(tracks.status, 200) << tracks.body;
  for (const std::string& item : items) {
    EXPECT_NE(tracks.didl.find("<item id=\"" + item + "\" parentID=\"" + album + "\""), std::string::npos) << item;
  }

  // The tracks, as a media request resolves them.
  for (const std::string& item : items) {
    const TarnContainerMappingHandle track = device_->GetTarnDelegate()->resolveObjectId(item.c_str());
    ASSERT_TRUE(track) << item;
    // 41 and 42 are the rating keys of the two tracks. A track resolves to its own metadata path
    // and not to the album's listing it was found in.
    EXPECT_TRUE(track->tarnPath == "/library/metadata/41" || track->tarnPath == "/library/metadata/42")
        << track->tarnPath;
    EXPECT_EQ(track->parentObjectId, album);
  }

  // The art of the answer: its short key names the album's picture (as the
  // main server's picture conversion of it).
  static const std::regex artKeys(R"re(/proxy/([^/"<]+)/albumart\.jpg)re");
  std::smatch art;
  // `art` points into audio.didl, so that string has to stay unchanged for as long as the match is
  // used.
  ASSERT_TRUE(std::regex_search(audio.didl, art, artKeys)) << audio.didl;
  std::string tarnKey;
  ServerConnection server;
  ASSERT_TRUE(device_->GetTarnDelegate()->database().lookupShortKey(art[1].str(), tarnKey, server)) << art[1];
  // The picture's path is percent-encoded because it is a parameter of the conversion URL:
  // "/library/metadata/40/thumb/1" appears with "%2F" for each slash. 40 is the album, so the
  // tracks show the album's picture.
  EXPECT_NE(tarnKey.find("%2Flibrary%2Fmetadata%2F40%2Fthumb%2F1"), std::string::npos) << tarnKey;
  EXPECT_EQ(server.machineIdentifier, kBrowseServerIdentifier);
  ExpectNoToken(audio);
}

// Opening an option of a preference folder through Browse stores that
// choice for the client's address; the folders show it from then on.
TEST_F(ContentDirectoryTest, OpeningAPreferenceOptionStoresTheClientsChoice) {
  const BrowseAnswer before = Browse(kBrowseVideoPreferences, "BrowseDirectChildren");
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_NE(before.didl.find("<dc:title>Direct Play [Enabled]</dc:title>"), std::string::npos) << before.didl;

  const std::string disabled = std::string(kBrowseDirectPlay) + "_0";
  // Opening the option is the act of choosing it. The answer lists both options of the preference,
  // with "[x]" on the one now chosen, so the client sees the result at once.
  const BrowseAnswer set = Browse(disabled, "BrowseDirectChildren");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.numberReturned, "2");
  // The options are children of the preference, not of the option that was opened.
  EXPECT_NE(set.didl.find("id=\"" + std::string(kBrowseDirectPlay) + "_1\" parentID=\"" + kBrowseDirectPlay + "\""),
            std::string::npos)
      << set.didl;
  EXPECT_NE(set.didl.find("<dc:title>Enabled</dc:title>"), std::string::npos) << set.didl;
  EXPECT_NE(set.didl.find("<dc:title>[x] Disabled</dc:title>"), std::string::npos) << set.didl;

  const std::string saved = LinuxPreferences::Get().getString("DlnaClientPreferences");
  // The choice is stored under the address the request came from, which for ExchangeWithDevice is
  // the loopback address.
  EXPECT_NE(saved.find("IP=127.0.0.1,DirectPlay=false"), std::string::npos) << saved;

  const BrowseAnswer after = Browse(kBrowseVideoPreferences, "BrowseDirectChildren");
  EXPECT_NE(after.didl.find("<dc:title>Direct Play [Disabled]</dc:title>"), std::string::npos) << after.didl;
  const BrowseAnswer options = Browse(kBrowseDirectPlay, "BrowseDirectChildren");
  EXPECT_NE(options.didl.find("<dc:title>[x] Disabled</dc:title>"), std::string::npos) << options.didl;
  EXPECT_NE(options.didl.find("<dc:title>Enabled</dc:title>"), std::string::npos) << options.didl;
  // The folder's own metadata has to show the new value too. Its title is made in a different
  // request from the listing of its parent.
  const BrowseAnswer metadata = Browse(kBrowseDirectPlay, "BrowseMetadata");
  EXPECT_NE(metadata.didl.find("<dc:title>Direct Play [Disabled]</dc:title>"), std::string::npos) << metadata.didl;

  // Setting it back works too, and leaves the process's client preferences
  // as the other tests of this fixture expect them.
  const BrowseAnswer reset = Browse(std::string(kBrowseDirectPlay) + "_1", "BrowseDirectChildren");
  EXPECT_NE(reset.didl.find("<dc:title>[x] Enabled</dc:title>"), std::string::npos) << reset.didl;
}

// What GUPnP-AV's DIDL-Lite parser (tests/interop/didl_parse.py) made of an
// answer: its object, art and res lines, and anything else it printed (its
// complaints included).
struct GupnpDidl {
  // ids and objects are filled together and have the same length: ids[i] belongs to objects[i].
  std::vector<std::string> ids;
  std::vector<std::string> objects;    // parentID|title|class
  std::vector<std::string> arts;       // title|URI|profile
  std::vector<std::string> resources;  // as the script prints them
  std::vector<std::string> other;
  bool done = false;
};

bool GupnpAvAvailable() {
  // The import is tried in a separate process, and exit status 0 means that both the module and
  // the asked version were found. Its output is thrown away so that a missing library does not
  // clutter the test's own.
  return std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GUPnPAV', '1.0')\" >/dev/null 2>&1") == 0;
}

GupnpDidl ParseWithGupnp(const std::string& didl, const std::string& file) {
  // The stream is closed at the end of the statement, so the file is complete before the script
  // reads it.
  std::ofstream(file, std::ios::binary) << didl;
  GupnpDidl parsed;
  // The file name stands in single quotes in a shell command, so it must not contain one. Error
  // output is merged into the pipe, which brings the parser's complaints into `other`. If the
  // script cannot be started, `done` stays false and the caller's check fails.
  FILE* pipe = popen(("/usr/bin/python3 " TMS_INTEROP_DIR "/didl_parse.py < '" + file + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return parsed;
  char buffer[8192];
  // fgets returns at most 8191 characters at a time. A longer line would come in several pieces,
  // and a later piece would most likely land in `other`.
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const auto rest = [&line](std::size_t prefix) { return line.substr(prefix); };
    if (line.starts_with("object ")) {
      const std::string fields = rest(7);
      const std::size_t bar = fields.find('|');
      parsed.ids.push_back(fields.substr(0, bar));
      // The id ends at the first bar, and the rest is kept as one text. A line without a bar still
      // adds an empty entry, which keeps the two lists in step.
      parsed.objects.push_back(bar == std::string::npos ? "" : fields.substr(bar + 1));
    } else if (line.starts_with("art ")) {
      parsed.arts.push_back(rest(4));
    } else if (line.starts_with("res ")) {
      parsed.resources.push_back(rest(4));
    } else if (line == "done") {
      // Set by the script's own closing line, so a script that broke off halfway can be told from
      // one that found little.
      parsed.done = true;
    } else {
      parsed.other.push_back(line);
    }
  }
  pclose(pipe);
  return parsed;
}

// Compares whole lines, so an expected res line has to state each attribute as the script prints
// it.
bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct GupnpCase {
  const char* name;
  const char* profile;
  const char* id;  // recorded for the listing
  const char* path;
  std::vector<std::string> objects;    // parentID|title|class lines that must be there
  std::vector<std::string> resources;  // res lines that must be there
};

// Real answers of the device, read by a DIDL-Lite parser no one here wrote:
// titles that need escaping, res attributes, protocolInfo values, album art
// with its profile id, direct and converted resources.
TEST_F(ContentDirectoryTest, GupnpAvReadsTheAnswers) {
  if (!GupnpAvAvailable()) GTEST_SKIP() << "GUPnP-AV for Python is not installed (scripts/setup.sh installs it)";
  const std::vector<GupnpCase> cases = {
      {"a title with & < > \" '", "direct_tv.xml", "shows", kBrowseShowsPath,
       {"shows|Tom & Jerry <\"Live\"> ]]> 'x'|object.container.playlistContainer"}, {}},
      {"an episode played directly, with art", "direct_tv.xml", "season", kBrowseEpisodesPath, {},
       {"The Show - S1 E3 - Pilot|file.mp4|video/mp4|AVC_MP4_HP_HD_50_AAC|ci=0|op=1|size=562500000|duration=1500|"
        "resolution=1280x720"}},
      {"movies and photos, direct and converted", "direct_tv.xml", "movies", kBrowseMoviesPath, {},
       {"Needs Conversion|file.ts|video/vnd.dlna.mpeg-tts|AVC_TS_HD_AAC_MULT5_T|ci=1|op=17|size=-1|duration=5400|"
        "resolution=1280x720",
        "A JPEG|file.jpg|image/jpeg|JPEG_LRG|ci=0|op=0|size=5200000|duration=-1|resolution=4000x3000",
        "A JPEG|file.jpg?height=1080&width=1440|image/jpeg|JPEG_LRG|ci=1|op=0|size=-1|duration=-1|"
        "resolution=1440x1080"}},
      {"a movie converted to HLS for a player that converts everything", "converting_player.xml", "movies again",
       kBrowseMoviesPath,
       {}, {"Plays Directly|start.m3u8|application/vnd.apple.mpegurl|HLS|ci=1|op=0|size=-1|duration=5400|"
            "resolution=1280x720"}},
      {"a track converted to MP3", "converting_player.xml", "album", kBrowseTracksPath, {},
       {"Raw Song|file.mp3|audio/mpeg|MP3|ci=1|op=0|size=-1|duration=187|resolution=0x0"}},
  };
  std::size_t arts = 0;
  for (const GupnpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The profile changes the device, so it comes before Row, which writes through the device's
    // database.
    UseProfile(c.profile);
    ASSERT_TRUE(device_);
    const std::string id = c.id;
    const BrowseAnswer answer = Browse(Row(id, c.path), "BrowseDirectChildren");
    ASSERT_EQ(answer.status, 200) << answer.body;
    ExpectNoToken(answer);
    const GupnpDidl parsed = ParseWithGupnp(answer.didl, environment_.path("answer.xml"));
    EXPECT_TRUE(parsed.done);
    // front() is safe to write here: the message is evaluated only when the expectation fails, and
    // then `other` is not empty.
    EXPECT_TRUE(parsed.other.empty()) << parsed.other.front() << "\n" << answer.didl;
    // The parser has to see as many objects as the answer announces. An object it could not read
    // would make the two numbers differ.
    EXPECT_EQ(std::to_string(parsed.objects.size()), answer.numberReturned);
    for (std::size_t i = 0; i < parsed.objects.size(); ++i) {
      EXPECT_FALSE(parsed.ids[i].empty());
      EXPECT_TRUE(parsed.objects[i].starts_with(id + "|")) << parsed.objects[i];
    }
    for (const std::string& object : c.objects) {
      EXPECT_TRUE(Holds(parsed.objects, object)) << object << "\n" << ::testing::PrintToString(parsed.objects);
    }
    for (const std::string& resource : c.resources) {
      EXPECT_TRUE(Holds(parsed.resources, resource)) << resource << "\n" << answer.didl;
    }
    // Every album art as written: this server's proxy path and a profile id.
    for (const std::string& art : parsed.arts) {
      // The port is the fixed one, because these answers come from the device directly and not
      // through an HTTP server on an ephemeral port.
      static const std::regex artLine(R"re([^|]*\|http://127\.0\.0\.1:32469/proxy/[0-9a-f]+/albumart\.jpg\|JPEG_[A-Z_]+)re");
      EXPECT_TRUE(std::regex_match(art, artLine)) << art;
      const std::string profile = art.substr(art.rfind('|') + 1);
      EXPECT_NE(answer.didl.find("dlna:profileID=\"" + profile + "\""), std::string::npos);
      ++arts;
    }
  }
  // The loop over `arts` passes without a check when there is no art at all. This count, taken
  // over all cases, rules that out.
  EXPECT_GE(arts, 2u) << "the episode and the tracks have art";
}

// A listing's elements carry the name of the server they were listed from
// (their titles say it) and, from an owned server, its ownership, which
// the owned-only and not-owned-only folders filter on; an element the
// document itself marks owned keeps that mark.
TEST_F(ContentDirectoryTest, ListedElementsCarryTheirServersNameAndOwnership) {
  // The two shows differ in their ownership mark: the first has none and the second says
  // owned="1".
  server_.serveXml("/mixed", "<MediaContainer size=\"2\" title1=\"Mixed\">"
                             "<Directory ratingKey=\"500\" key=\"/library/metadata/500/children\" type=\"show\" "
                             "title=\"A Show\"/>"
                             "<Directory ratingKey=\"501\" key=\"/library/metadata/501/children\" type=\"show\" "
                             "title=\"B Show\" owned=\"1\"/></MediaContainer>");
  struct OwnershipCase {
    bool serverOwned;
    uint32_t flags;
    std::vector<std::string> titles;
  };
  // An owned server makes both shows owned, so the not-owned-only folder is empty. From a server
  // that is not owned, "B Show" still counts as owned by its own mark and "A Show" does not, so
  // the two filters split the listing between them.
  const OwnershipCase cases[] = {
      {true, 0, {"A Show (Den)", "B Show (Den)"}},
      {true, MappingFlags::OwnedOnly, {"A Show (Den)", "B Show (Den)"}},
      {true, MappingFlags::NotOwnedOnly, {}},
      {false, 0, {"A Show (Den)", "B Show (Den)"}},
      {false, MappingFlags::OwnedOnly, {"B Show (Den)"}},
      {false, MappingFlags::NotOwnedOnly, {"A Show (Den)"}},
  };
  const PLT_ServiceReference service = device_->FindServiceByType(kBrowseContentDirectory);
  const UpnpAction* description = service->GetTable().findAction("Browse");
  ASSERT_NE(description, nullptr);
  const NPT_IpAddress loopback(0x7f000001);
  const NPT_HttpRequest request("http://127.0.0.1:32469/ContentDirectory/control.xml", "POST");
  const PLT_HttpRequestContext context(
      request, NPT_HttpRequestContext(NPT_SocketAddress(loopback, 32469), NPT_SocketAddress(loopback, 50000)));
  for (const OwnershipCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "owned " << c.serverOwned << ", flags " << c.flags);
    // The node is made directly because the test needs to set flags, server name and ownership for
    // each case, which Row does not offer.
    auto node = std::make_shared<TarnContainerMapping>();
    node->id = "mixed";
    node->flags = c.flags;
    node->tarnPath = "/mixed";
    node->server = ServerRecord(kBrowseServerIdentifier, server_.baseUrl(), kBrowseServerToken);
    node->server.name = "Den";
    node->server.owned = c.serverOwned;
    // A new action for each case, so that nothing a writer stored in the last one carries over.
    PLT_Action action(*description, service);
    DidlWriter writer(device_->GetTarnDelegate()->database(),
                      device_->GetTarnDelegate()->profileStore().at("Generic"), node, nullptr, action, "*", 0, 0, "",
                      context);
    ASSERT_EQ(writer.close(), NPT_SUCCESS);
    std::string didl;
    for (const std::string& piece : writer.escapedResult().pieces()) didl += piece;
    didl = BrowseUnescape(didl);
    std::vector<std::string> titles;
    static const std::regex title("<dc:title>([^<]*)</dc:title>");
    for (auto it = std::sregex_iterator(didl.begin(), didl.end(), title); it != std::sregex_iterator(); ++it) {
      titles.push_back((*it)[1].str());
    }
    EXPECT_EQ(titles, c.titles) << didl;
    // The writer's own count has to leave out the filtered elements too. In the empty case it is 0
    // and the answer is still a success.
    EXPECT_EQ(writer.numberReturned(), c.titles.size());
  }
}

}  // namespace
