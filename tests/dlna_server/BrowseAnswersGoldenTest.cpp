// Browse and Search answers of a fixed set of listings, compared byte for
// byte with the answers recorded in fixtures/browse_answers/: the fixed tree,
// a movie section of 1,008 children whole and in pages, a show with its
// seasons and episodes, an artist with an album and its tracks, a mixed
// library with photos, item and folder metadata, for a client that plays
// most things directly, one that converts everything and the shipped
// generic profile. Any change to what a client reads shows here.
//
// The fake main server answers on a fixed port (its URL goes into the short
// keys of pictures), so the test runs in a private network namespace. The
// answers then hold nothing that changes from run to run but the system
// update id (a time step), which is recorded as 0.
//
// TMS_RECORD_BROWSE_ANSWERS=1 records the answers of this build as the
// expected ones (written into the source tree's fixtures) instead of
// comparing: run it only on code whose answers are known to be right, and
// review the difference before committing it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/ClientProfileReader.h"
#include "dlna_server/ContainerTree.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/ObjectIds.h"
#include "dlna_server/TarnMediaConnect.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "server_client/ServerConnection.h"
#include "support/DeviceExchange.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

constexpr const char* kGoldenLocalIdentifier = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr const char* kGoldenServerIdentifier = "9a1d";
constexpr const char* kGoldenServerToken = "golden-token-77";
constexpr const char* kGoldenContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char* kGoldenRecordVariable = "TMS_RECORD_BROWSE_ANSWERS";
constexpr const char* kGoldenVideoRoot = "94467912-bd40-4d2f-ad25-7b8423f7b05a";
constexpr std::uint16_t kGoldenServerPort = 32402;
constexpr int kGoldenCopies = 42;  // of the 24 elements of the two sources: 1,008 children

constexpr const char* kGoldenSectionPath = "/library/sections/1/all";
constexpr const char* kGoldenMixedPath = "/library/sections/3/all";
constexpr const char* kGoldenShowsPath = "/library/sections/2/all";
constexpr const char* kGoldenSeasonsPath = "/library/metadata/20/children";
constexpr const char* kGoldenEpisodesPath = "/library/metadata/22/children";
constexpr const char* kGoldenAlbumsPath = "/library/metadata/39/children";
constexpr const char* kGoldenTracksPath = "/library/metadata/40/children";

std::string GoldenFixture(const std::string& name) {
  return ReadFileContents(std::string(DLNA_SERVER_FIXTURES) + "/" + name);
}

// The elements of a listing's text: what lies between the root's opening
// tag and its closing tag.
std::string GoldenElements(const std::string& listing) {
  const std::size_t root = listing.find("<MediaContainer");
  const std::size_t start = listing.find('>', root) + 1;
  return listing.substr(start, listing.rfind("</MediaContainer>") - start);
}

// The rating keys of the playable elements of `xml`, joined by ",": where
// the full metadata of a listing's children is read.
std::string GoldenPlayableKeys(const std::string& xml) {
  static const std::regex playable(R"re(<(Video|Track|Photo) [^>]*ratingKey="(\d+)")re");
  std::string keys;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), playable); it != std::sregex_iterator(); ++it) {
    keys += (keys.empty() ? "" : ",") + (*it)[2].str();
  }
  return keys;
}

// `elements` with fresh keys for copy `copy`: rating keys and metadata paths
// moved to 10000 + 100 * copy + offset + the old key, part paths and titles
// marked with the copy.
std::string GoldenCopy(const std::string& elements, int copy, int offset) {
  const auto renumber = [copy, offset](const std::string& text, const std::regex& pattern, const std::string& before,
                                       const std::string& after) {
    std::string out;
    auto last = text.cbegin();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
      out.append(last, text.cbegin() + it->position());
      out += before + std::to_string(10000 + 100 * copy + offset + std::stoi((*it)[1].str())) + after;
      last = text.cbegin() + it->position() + it->length();
    }
    return out.append(last, text.cend());
  };
  static const std::regex ratingKey(R"re(ratingKey="(\d+)")re");
  static const std::regex metadata(R"re(/library/metadata/(\d+))re");
  static const std::regex parts(R"re(/library/parts/(\d+))re");
  static const std::regex title(R"re( title="([^"]*)")re");
  std::string text = renumber(elements, ratingKey, "ratingKey=\"", "\"");
  text = renumber(text, metadata, "/library/metadata/", "");
  text = std::regex_replace(text, parts, "/library/parts/" + std::to_string(copy) + "0$1");
  return std::regex_replace(text, title, " title=\"$1 #" + std::to_string(copy) + "\"");
}

// The long movie section: the variety fixture's movies and the decision
// fixtures' mixed library, one after the other, kGoldenCopies times.
std::string GoldenSectionListing() {
  const std::string variety = GoldenFixture("movie_variety.xml");
  const std::string movies = GoldenElements(variety);
  const std::string mixed = GoldenElements(ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml"));
  const std::size_t root = variety.find("<MediaContainer");
  std::string listing = variety.substr(0, variety.find('>', root) + 1);
  for (int copy = 0; copy < kGoldenCopies; ++copy) listing += GoldenCopy(movies, copy, 0) + GoldenCopy(mixed, copy, 50);
  return listing + "</MediaContainer>\n";
}

std::shared_ptr<const ClientProfile> LoadGoldenProfile(const std::string& path) {
  ClientProfileFile file{path, {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1) return nullptr;
  return file.profiles.front();
}

std::string GoldenProfilePath(const std::string& profile) {
  if (profile == "Generic") return std::string(TMS_RESOURCES_SOURCE_DIR) + "/Profiles/Generic.xml";
  return std::string(DLNA_SERVER_FIXTURES) + "/" + profile + ".xml";
}

// The answer as recorded: the system update id, a time step, made 0.
std::string GoldenNormalised(const std::string& body) {
  static const std::regex updateId("<UpdateID>[0-9]+</UpdateID>");
  return std::regex_replace(body, updateId, "<UpdateID>0</UpdateID>");
}

// Where `expected` and `actual` part, with some text of each around it.
std::string GoldenDifference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const std::size_t from = at < 300 ? 0 : at - 300;
  return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
         ", first difference at byte " + std::to_string(at) + "\nexpected: ..." + expected.substr(from, 600) +
         "\nactual:   ..." + actual.substr(from, 600);
}

struct GoldenCase {
  const char* name;  // the file under fixtures/browse_answers/ is <name>.xml
  const char* profile;
  const char* action;  // "Browse" or "Search"
  std::string object;  // an object id, or "row:<path>" for a listing of the fake server
  const char* flagOrCriteria;
  int start = 0;
  int count = 0;
  const char* filter = "*";
};

class BrowseAnswersGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSettings::Install({{"ProcessedMachineIdentifier", kGoldenLocalIdentifier}});
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << "golden-admin";
    if (GetLocalServer().machineIdentifier != kGoldenLocalIdentifier) {
      GTEST_SKIP() << "the local record was built by an earlier test of this process";
    }
    server_.serveXml("/library/sections", "<MediaContainer size=\"0\"></MediaContainer>");
    server_.serveXml("/channels/recentlyViewed", "<MediaContainer size=\"0\"></MediaContainer>");
    ServeListing(kGoldenSectionPath, GoldenSectionListing());
    ServeListing(kGoldenMixedPath, ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml"));
    ServeListing(kGoldenShowsPath, GoldenFixture("shows.xml"));
    ServeListing(kGoldenSeasonsPath, GoldenFixture("show_seasons.xml"));
    ServeListing(kGoldenEpisodesPath, GoldenFixture("season_episodes.xml"));
    ServeListing(kGoldenAlbumsPath, GoldenFixture("artist_albums.xml"));
    ServeListing(kGoldenTracksPath, GoldenFixture("album_tracks.xml"));
    // An item and a folder read at their own keys, for their metadata.
    const std::string mixed = ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml");
    const std::size_t first = mixed.find("<Video ratingKey=\"1\" ");
    const std::size_t last = mixed.find("</Video>", first) + 8;
    ServeListing("/library/metadata/1", mixed.substr(0, mixed.find('>', mixed.find("<MediaContainer")) + 1) +
                                            mixed.substr(first, last - first) + "</MediaContainer>");
    local_ = ServerRecord(kGoldenServerIdentifier, server_.baseUrl(), kGoldenServerToken);
    BuildContainerTree(ContainerTable::GetSingleton(), local_,
                       ServerRecord(std::string(kOnlineServerIdentifier), "http://127.0.0.1:9/", ""));
  }

  void TearDown() override { ContainerTable::GetSingleton().clear(); }

  void ServeListing(const std::string& path, const std::string& xml) {
    server_.serveXml(path, xml);
    const std::string keys = GoldenPlayableKeys(xml);
    if (!keys.empty()) server_.serveXml("/library/metadata/" + keys, xml);
  }

  // The device anew for `profile` (the object-id database keeps its rows).
  void UseProfile(const std::string& profile) {
    if (profile == profile_) return;
    device_.reset();
    ClientProfileStore store;
    store["Generic"] = LoadGoldenProfile(GoldenProfilePath(profile));
    ASSERT_TRUE(store["Generic"]) << profile;
    device_ = std::make_shared<TarnMediaConnect>(
        "Golden Browse", "0c0c0c0c-89ab-cdef-0123-456789abcdef", 0, [&](std::vector<PLT_DeviceIcon>& icons) {
          return std::make_shared<TarnMediaConnectDelegate>(icons, std::move(store),
                                                            std::make_unique<ObjectIdManagerDatabaseLoader>());
        });
    profile_ = profile;
  }

  // The object id of a case: a row recorded for a listing path, as the
  // converter records folders, or the id as given.
  std::string ObjectId(const std::string& object) {
    if (!object.starts_with("row:")) return object;
    const std::string path = object.substr(4);
    const std::string id = "golden" + path;
    ObjectIdRow row;
    row.parentObjectId = kGoldenVideoRoot;
    row.tarnPath = path;
    row.server = local_;
    EXPECT_TRUE(device_->GetTarnDelegate()->database().insertObjectID(id, row));
    return id;
  }

  DeviceAnswer Ask(const GoldenCase& c) {
    const bool browse = std::string(c.action) == "Browse";
    const std::vector<std::pair<std::string, std::string>> arguments = {
        {browse ? "ObjectID" : "ContainerID", ObjectId(c.object)},
        {browse ? "BrowseFlag" : "SearchCriteria", c.flagOrCriteria},
        {"Filter", c.filter},
        {"StartingIndex", std::to_string(c.start)},
        {"RequestedCount", std::to_string(c.count)},
        {"SortCriteria", ""}};
    return ExchangeWithDevice(*device_, "POST", "/ContentDirectory/control.xml",
                              {{"Content-Type", "text/xml; charset=\"utf-8\""},
                               {"SOAPACTION", std::string("\"") + kGoldenContentDirectory + "#" + c.action + "\""},
                               {"User-Agent", "renderer/1.0"}},
                              SoapActionBody(kGoldenContentDirectory, c.action, arguments));
  }

  const LogCapture log_;
  TempEnvironment environment_;
  FakeMainServer server_{FakeMainServerOptions{.port = kGoldenServerPort, .token = kGoldenServerToken}};
  ServerConnection local_;
  std::string profile_;
  std::shared_ptr<TarnMediaConnect> device_;
};

TEST_F(BrowseAnswersGoldenTest, AnswersAreTheRecordedOnes) {
  const std::string section = std::string("row:") + kGoldenSectionPath;
  const std::string mixed = std::string("row:") + kGoldenMixedPath;
  const char* audio = "(upnp:class derivedfrom \"object.item.audioItem\")";
  // The metadata cases read ids the listing cases recorded before them.
  const ServerConnection server = ServerRecord(kGoldenServerIdentifier, "", "");
  const std::string movieId = MakeObjectId(server, "/library/metadata/1", 0, 1);
  const std::string seasonId = MakeObjectId(server, "/library/metadata/22/children", 0, 1);
  const std::vector<GoldenCase> cases = {
      {"root_metadata", "direct_tv", "Browse", "0", "BrowseMetadata"},
      {"root_children", "direct_tv", "Browse", "0", "BrowseDirectChildren"},
      {"video_root_children", "direct_tv", "Browse", kGoldenVideoRoot, "BrowseDirectChildren"},
      {"section_generic_whole", "Generic", "Browse", section, "BrowseDirectChildren"},
      {"section_generic_page_450", "Generic", "Browse", section, "BrowseDirectChildren", 450, 100},
      {"section_generic_last_page", "Generic", "Browse", section, "BrowseDirectChildren", 1000, 100},
      {"section_generic_titles", "Generic", "Browse", section, "BrowseDirectChildren", 100, 50,
       "dc:title,upnp:class,res@size,res@duration,upnp:albumArtURI"},
      {"section_direct_page_450", "direct_tv", "Browse", section, "BrowseDirectChildren", 450, 100},
      {"section_converting_page_0", "converting_player", "Browse", section, "BrowseDirectChildren", 0, 100},
      {"section_converting_page_900", "converting_player", "Browse", section, "BrowseDirectChildren", 900, 100},
      {"mixed_direct", "direct_tv", "Browse", mixed, "BrowseDirectChildren"},
      {"mixed_converting", "converting_player", "Browse", mixed, "BrowseDirectChildren"},
      {"mixed_generic", "Generic", "Browse", mixed, "BrowseDirectChildren"},
      {"movie_metadata", "Generic", "Browse", movieId, "BrowseMetadata"},
      {"shows_direct", "direct_tv", "Browse", std::string("row:") + kGoldenShowsPath, "BrowseDirectChildren"},
      {"seasons_direct", "direct_tv", "Browse", std::string("row:") + kGoldenSeasonsPath, "BrowseDirectChildren"},
      {"season_metadata", "direct_tv", "Browse", seasonId, "BrowseMetadata"},
      {"episodes_direct", "direct_tv", "Browse", std::string("row:") + kGoldenEpisodesPath, "BrowseDirectChildren"},
      {"episodes_converting", "converting_player", "Browse", std::string("row:") + kGoldenEpisodesPath,
       "BrowseDirectChildren"},
      {"albums_direct", "direct_tv", "Browse", std::string("row:") + kGoldenAlbumsPath, "BrowseDirectChildren"},
      {"tracks_direct", "direct_tv", "Browse", std::string("row:") + kGoldenTracksPath, "BrowseDirectChildren"},
      {"tracks_converting", "converting_player", "Browse", std::string("row:") + kGoldenTracksPath,
       "BrowseDirectChildren"},
      {"artist_search_audio", "direct_tv", "Search", std::string("row:") + kGoldenAlbumsPath, audio},
      {"section_search_audio", "Generic", "Search", section, audio},
  };
  const bool record = std::getenv(kGoldenRecordVariable) != nullptr;
  const std::string folder = std::string(DLNA_SERVER_FIXTURES) + "/browse_answers/";
  if (record) std::filesystem::create_directories(folder);
  const std::string actualFolder = ::testing::TempDir() + "browse_answers_" + std::to_string(getpid()) + "/";
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    UseProfile(c.profile);
    ASSERT_TRUE(device_);
    const DeviceAnswer answer = Ask(c);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 2000);
    const std::string actual = GoldenNormalised(answer.body);
    const std::string path = folder + c.name + ".xml";
    if (record) {
      std::ofstream(path, std::ios::binary) << actual;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; " << kGoldenRecordVariable
                                               << "=1 records it";
    const std::string expected = ReadFileContents(path);
    if (expected == actual) continue;
    std::filesystem::create_directories(actualFolder);
    std::ofstream(actualFolder + c.name + ".xml", std::ios::binary) << actual;
    ADD_FAILURE() << "the answer differs from " << path << " (this one is in " << actualFolder << c.name
                  << ".xml): " << GoldenDifference(expected, actual);
  }
  if (record) GTEST_SKIP() << "recorded the answers in " << folder;
}

}  // namespace
