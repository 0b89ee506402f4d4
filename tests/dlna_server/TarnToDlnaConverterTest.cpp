/*
 * Converts listings of a fake main server into DLNA objects and checks the ids, titles, classes,
 * resources and database rows that result. A test usually goes through Convert(), which fetches a
 * listing, finds an element by its rating key and hands it to a new TarnToDlnaConverter. The
 * Describe helpers turn resources into lines of text, looking up short keys in the database to
 * show where a proxied URL leads. Rows are either written at once or gathered in PendingRecords
 * for a later write, and several tests compare the two ways. The local server's record is built
 * once per process, so the settings and token file must exist before it is first asked for.
 */
#include "dlna_server/TarnToDlnaConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client_profiles/ClientPreferences.h"
#include "client_profiles/ClientProfile.h"
#include "client_profiles/ClientProfileReader.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/ObjectIds.h"
#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/xml/Xml.h"
#include "kit/PLT_Didl.h"
#include "kit/PLT_MediaObject.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

namespace {

constexpr const char* kConverterLocalIdentifier = "5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d";
// The two tokens have different texts, so that the token test can name the one that turned up in
// an answer.
constexpr const char* kConverterAdminToken = "admin-token-7f3a";
// The listing's server; "abc" keeps the expected ids easy to check by hand.
constexpr const char* kConverterServerIdentifier = "abc";
constexpr const char* kConverterServerToken = "server-token-91c2";
// Where the client reached this server, and the client.
constexpr const char* kConverterOrigin = "http://192.168.1.10:32469";
constexpr const char* kMoviesPath = "/library/sections/1/all";
constexpr const char* kShowsPath = "/library/sections/2/all";
constexpr const char* kSeasonsPath = "/library/metadata/20/children";
constexpr const char* kEpisodesPath = "/library/metadata/22/children";
constexpr const char* kAlbumsPath = "/library/metadata/39/children";
constexpr const char* kTracksPath = "/library/metadata/40/children";

std::string ConverterFixture(const std::string& name) { return std::string(DLNA_SERVER_FIXTURES) + "/" + name; }

// Gives null when the file can't be read or doesn't hold exactly one profile.
std::shared_ptr<const ClientProfile> LoadConverterProfile(const std::string& name) {
  ClientProfileFile file{ConverterFixture(name), {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1) return nullptr;
  return file.profiles.front();
}

// The local address and port have to agree with kConverterOrigin: the converter builds its URLs
// from the address the client reached, and the tests compare them with that constant.
NPT_HttpRequestContext ConverterRequest() {
  NPT_IpAddress local;
  NPT_IpAddress remote;
  local.Parse("192.168.1.10");
  remote.Parse("192.168.1.50");
  return NPT_HttpRequestContext(NPT_SocketAddress(local, 32469), NPT_SocketAddress(remote, 50123));
}

// The value of query field `name` of `url`, percent-decoded ("" without one).
std::string ConverterQueryValue(const std::string& url, const std::string& name) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return "";
  // With "&" on both ends the first and last fields are found like the others. Searching for
  // "&width=" also keeps a longer name that merely ends in "width" from matching.
  const std::string fields = "&" + url.substr(query + 1) + "&";
  const std::size_t at = fields.find("&" + name + "=");
  if (at == std::string::npos) return "";
  // The 2 steps over the "&" and the "=": for "width" found at 0 the value starts at 7.
  const std::size_t start = at + name.size() + 2;
  const std::string encoded = fields.substr(start, fields.find('&', start) - start);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // An escape needs two characters after the "%". For "%2E", i + 2 is 2 and the size 3, so it is
    // decoded, while a cut-off "%2" is copied as it stands. A "+" is also kept as it is.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += encoded[i];
    }
  }
  return decoded;
}

// What a "/proxy/<short key>/<leaf>" URL leads to, as "[...]/<leaf>": the
// main-server path the key stores (without its token), or for a picture
// conversion "<format> <width>x<height> of <the source's path>".
std::string DescribeProxied(ObjectIdManagerDatabaseLoader& database, const std::string& uri) {
  const std::string prefix = std::string(kConverterOrigin) + "/proxy/";
  const std::size_t slash = uri.find('/', prefix.size());
  // A URL that can't be followed comes back with a "!" in front, so the comparison fails and shows
  // the URL itself. The same is done below when the short key isn't in the database.
  if (!uri.starts_with(prefix) || slash == std::string::npos) return "!" + uri;
  std::string url;
  ServerConnection server;
  if (!database.lookupShortKey(uri.substr(prefix.size(), slash - prefix.size()), url, server)) return "!" + uri;
  // The path of a URL on a loopback origin, without its query.
  const auto path = [](const std::string& absolute) {
    // Adding 3 steps over "://", so the next slash is where the path begins. Without a query,
    // find() gives npos and the oversized length makes substr() run to the end.
    const std::size_t start = absolute.find('/', absolute.find("://") + 3);
    return absolute.substr(start, absolute.find('?') - start);
  };
  std::string what = path(url);
  // A conversion's own path is the same for every picture, so the line is built from its query
  // instead. The url field holds a full URL, which is why path() is applied a second time.
  if (what == "/photo/:/transcode") {
    what = ConverterQueryValue(url, "format") + " " + ConverterQueryValue(url, "width") + "x" +
           ConverterQueryValue(url, "height") + " of " + path(ConverterQueryValue(url, "url"));
  }
  return "[" + what + "]" + uri.substr(slash);
}

// One resource as a line: the URL after the object's path (a URL behind a
// short key as what it leads to), then each attribute that is set.
std::string DescribeResource(ObjectIdManagerDatabaseLoader& database, const PLT_MediaObject& object,
                             const PLT_MediaItemResource& resource) {
  // The object's id is part of the base and is cut off with it, so the expected lines don't depend
  // on ids. A resource under another object's id would not match the base and would come out
  // marked with "!".
  const std::string base = std::string(kConverterOrigin) + "/object/" + object.m_ObjectID + "/";
  std::string text = resource.m_Uri.starts_with(base) ? resource.m_Uri.substr(base.size())
                                                      : DescribeProxied(database, resource.m_Uri);
  text += " " + resource.m_ProtocolInfo.ToString();
  // An attribute that isn't set adds no text. An expected line therefore also states which
  // attributes must be missing.
  if (resource.m_Duration) text += " duration=" + PLT_Didl::FormatDuration(*resource.m_Duration);
  if (resource.m_Size) text += " size=" + std::to_string(*resource.m_Size);
  if (!resource.m_Resolution.empty()) text += " resolution=" + resource.m_Resolution;
  if (resource.m_Bitrate) text += " bitrate=" + std::to_string(*resource.m_Bitrate);
  if (resource.m_SampleFrequency) text += " sampleFrequency=" + std::to_string(*resource.m_SampleFrequency);
  if (resource.m_NbAudioChannels) text += " nrAudioChannels=" + std::to_string(*resource.m_NbAudioChannels);
  return text;
}

// Keeps the order of the resources, so the comparisons check their order as well as their content.
std::vector<std::string> DescribeResources(ObjectIdManagerDatabaseLoader& database, const PLT_MediaObject& object) {
  std::vector<std::string> lines;
  for (const auto& resource : object.m_Resources) lines.push_back(DescribeResource(database, object, resource));
  return lines;
}

// The local main server's record is made once per process from the
// preference and the token file: each test runs in a process of its own.
class TarnToDlnaConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSettings::Install({{"ProcessedMachineIdentifier", kConverterLocalIdentifier}, {"logDebug", "1"}});
    // The stream is a temporary that ends with this statement, so the token is flushed and the
    // file closed before GetLocalServer() on the next line can read it.
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << kConverterAdminToken;
    // With several tests in one process the record still carries an earlier test's values. The
    // test is then skipped, because its expectations rest on this identifier.
    if (GetLocalServer().machineIdentifier != kConverterLocalIdentifier) {
      GTEST_SKIP() << "the local record was built by an earlier test of this process";
    }
    server_.serveXml(kMoviesPath, ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml"));
    server_.serveXml(kShowsPath, ReadFileContents(ConverterFixture("shows.xml")));
    server_.serveXml(kSeasonsPath, ReadFileContents(ConverterFixture("show_seasons.xml")));
    server_.serveXml(kEpisodesPath, ReadFileContents(ConverterFixture("season_episodes.xml")));
    server_.serveXml(kAlbumsPath, ReadFileContents(ConverterFixture("artist_albums.xml")));
    server_.serveXml(kTracksPath, ReadFileContents(ConverterFixture("album_tracks.xml")));
    // The base URL is asked of the running server, as its port isn't known beforehand. The token
    // is the same one server_ was created with.
    record_ = ServerRecord(kConverterServerIdentifier, server_.baseUrl(), kConverterServerToken);
    client_ = TarnClient::Create(record_, nullptr, 60);
    directTv_ = LoadConverterProfile("direct_tv.xml");
    convertingPlayer_ = LoadConverterProfile("converting_player.xml");
    // A fatal failure in SetUp() keeps the test body from running, so tests can use the two
    // profiles without checking them for null.
    ASSERT_TRUE(directTv_ && convertingPlayer_);
    database_ = std::make_unique<ObjectIdManagerDatabaseLoader>();
  }

  // A listing that can't be had is reported here without ending the test, and null is returned.
  // Callers still have to check the result.
  std::shared_ptr<TarnContainer> Listing(const std::string& path) {
    const auto [container, status] = client_->getContainer(path);
    EXPECT_TRUE(container) << path << " " << status;
    return container;
  }

  // The objects of the element with `ratingKey` of a fresh copy of the
  // listing at `path`.
  std::vector<PLT_MediaObjectReference> Convert(const std::shared_ptr<const ClientProfile>& profile,
                                                const std::string& path, const std::string& ratingKey,
                                                const std::string& parentId = "parent-id") {
    // The listing is held in a member, so it outlives this call and stays alive until the next
    // Convert() or the end of the test.
    container_ = Listing(path);
    if (!container_) return {};
    for (const auto& element : container_->items()) {
      // The first element with the rating key is used. An element without that attribute reads as
      // "" and is passed over.
      if (element->getOrDefault("ratingKey", "") != ratingKey) continue;
      TarnToDlnaConverter converter(ConverterRequest(), profile);
      return converter.makeItems(*database_, container_, parentId, element);
    }
    // The empty result after a failure makes the callers' size assertions stop the test before
    // they index into it.
    ADD_FAILURE() << "no element " << ratingKey << " in " << path;
    return {};
  }

  // As the first member it is constructed before the others and destroyed after them, so it is in
  // place while the server, client and database are at work.
  const LogCapture log_;
  TempEnvironment environment_;
  FakeMainServer server_{FakeMainServerOptions{.port = 0, .token = kConverterServerToken}};
  ServerConnection record_;
  std::shared_ptr<TarnClient> client_;
  std::shared_ptr<const ClientProfile> directTv_;
  std::shared_ptr<const ClientProfile> convertingPlayer_;
  std::unique_ptr<ObjectIdManagerDatabaseLoader> database_;
  std::shared_ptr<TarnContainer> container_;
};

// One row of the resource table. The path and rating key choose the element, and resources lists
// the lines DescribeResources() must give, in that order. Each row must convert to exactly one
// object.
struct ResourceTableCase {
  const char* name;
  const char* profile;
  const char* path;
  const char* ratingKey;
  std::vector<std::string> resources;
};

TEST_F(TarnToDlnaConverterTest, ResourcesForDirectAndConvertedOutputs) {
  const std::string flags = "DLNA.ORG_FLAGS=01500000000000000000000000000000";
  // Differs from the flags above in the first digit alone. Of the rows below, only the HLS one
  // carries it.
  const std::string timeSeekFlags = "DLNA.ORG_FLAGS=41500000000000000000000000000000";
  // The scaled sizes of a 4000x3000 picture, largest first (the last two
  // are offered as they are).
  const std::vector<std::string> scaled = {
      "file.jpg?height=1080&width=1440 http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_CI=1;" + flags +
          " resolution=1440x1080",
      "file.jpg?height=720&width=960 http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_MED;DLNA.ORG_CI=1;" + flags +
          " resolution=960x720",
      "file.jpg?height=480&width=640 http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_CI=1;" + flags +
          " resolution=640x480",
      "file.jpg?height=320&width=426 http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_CI=1;" + flags +
          " resolution=426x320",
      "file.jpg?height=240&width=320 http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_CI=1;" + flags +
          " resolution=320x240",
      "file.jpg?height=120&width=160 http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_CI=1;" + flags +
          " resolution=160x120",
      "file.jpg?height=120&width=120 http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG_ICO;DLNA.ORG_CI=1;" + flags +
          " resolution=120x120",
      "file.jpg?height=48&width=48 http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM_ICO;DLNA.ORG_CI=1;" + flags +
          " resolution=48x48",
  };
  // CI=0 marks the file as it is and CI=1 a conversion, which has no known size to announce.
  // Scaled widths are cut down to whole pixels: at height 320 a 4000x3000 picture gives 426.67,
  // offered as 426.
  std::vector<std::string> jpeg = {"file.jpg http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_CI=0;" + flags +
                                   " size=5200000 resolution=4000x3000"};
  // Played directly, the picture comes first with the scaled sizes after it. A HEIF picture that
  // the client can't show has just the scaled ones, which is why both rows share this list.
  jpeg.insert(jpeg.end(), scaled.begin(), scaled.end());

  // The 1080p movies exceed what the default quality (74) plays directly:
  // they are converted to 1280x720.
  const std::vector<ResourceTableCase> cases = {
      {"episode played directly", "direct_tv.xml", kEpisodesPath, "31",
       {"file.mp4 http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_50_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" + flags +
        " duration=0:25:00.000 size=562500000 resolution=1280x720 bitrate=375000 nrAudioChannels=2",
        // Its picture, as the client asks for album art among the resources:
        // the picture itself and its main server's conversions, behind short
        // keys (the video's own URL serves the video). A picture of unknown
        // size is scaled from 1920x1080.
        "[/library/metadata/31/thumb/5]/file.jpg http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_CI=0;" + flags,
        "[jpg 1280x720 of /library/metadata/31/thumb/5]/file.jpg "
        "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_CI=1;" + flags + " resolution=1280x720",
        "[jpg 720x406 of /library/metadata/31/thumb/5]/file.jpg "
        "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_MED;DLNA.ORG_CI=1;" + flags + " resolution=720x406",
        "[jpg 480x270 of /library/metadata/31/thumb/5]/file.jpg "
        "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_CI=1;" + flags + " resolution=480x270",
        "[jpg 320x180 of /library/metadata/31/thumb/5]/file.jpg "
        "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_CI=1;" + flags + " resolution=320x180",
        "[jpg 160x90 of /library/metadata/31/thumb/5]/file.jpg "
        "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_CI=1;" + flags + " resolution=160x90",
        "[jpg 120x120 of /library/metadata/31/thumb/5]/file.jpg "
        "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG_ICO;DLNA.ORG_CI=1;" + flags + " resolution=120x120",
        "[jpg 48x48 of /library/metadata/31/thumb/5]/file.jpg "
        "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM_ICO;DLNA.ORG_CI=1;" + flags + " resolution=48x48"}},
      {"movie converted to MPEG-TS", "direct_tv.xml", kMoviesPath, "3",
       {"file.ts http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_HD_AAC_MULT5_T;DLNA.ORG_OP=11;DLNA.ORG_CI=1;" +
        flags + " duration=1:30:00.000 resolution=1280x720 bitrate=780250 nrAudioChannels=6"}},
      {"movie converted to HLS for a limited client", "converting_player.xml", kMoviesPath, "1",
       {"start.m3u8 http-get:*:application/vnd.apple.mpegurl:DLNA.ORG_PN=HLS;DLNA.ORG_CI=1;" + timeSeekFlags +
        " duration=1:30:00.000 resolution=1280x720 bitrate=736500 nrAudioChannels=2"}},
      {"track played directly, named by the client's own media profile", "direct_tv.xml", kTracksPath, "41",
       {"file.mp3 http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" + flags +
        " duration=0:03:07.000 bitrate=16000 sampleFrequency=44100 nrAudioChannels=2"}},
      {"PCM track played directly announces 48 kHz", "direct_tv.xml", kTracksPath, "42",
       {"file.wav http-get:*:audio/L16:DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" + flags +
        " duration=0:03:07.000 sampleFrequency=48000 nrAudioChannels=2"}},
      {"track converted without seeking for a limited client", "converting_player.xml", kTracksPath, "42",
       {"file.mp3 http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;" + flags +
        " duration=0:03:07.000 bitrate=24000 sampleFrequency=44100 nrAudioChannels=2"}},
      {"JPEG played directly, then scaled sizes", "direct_tv.xml", kMoviesPath, "14", jpeg},
      {"HEIF converted: only scaled sizes", "converting_player.xml", kMoviesPath, "15", scaled},
  };
  // Bitrates in the lines are bytes per second. The episode's 562500000 bytes over 25 minutes
  // (1500 seconds) give 375000, and a track converted at 192 kbit/s gives 24000. Converted audio
  // and video announce no size.
  for (const ResourceTableCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The profile is loaded afresh for each row by its file name, so a row can name any profile
    // among the fixtures.
    const auto profile = LoadConverterProfile(testCase.profile);
    const auto objects = Convert(profile, testCase.path, testCase.ratingKey);
    ASSERT_EQ(objects.size(), 1U);
    EXPECT_EQ(DescribeResources(*database_, *objects.front()), testCase.resources);
  }
}

// The setting limits a photo to its first resource: the original when it is played directly, the
// first scaled size when it is converted.
TEST_F(TarnToDlnaConverterTest, SinglePhotoResourceWhenTheClientAsks) {
  std::string text = ReadFileContents(ConverterFixture("direct_tv.xml"));
  const std::string settings = "<Settings>";
  // The new setting goes directly behind the opening tag, so the fixture must contain that tag
  // exactly as written here.
  text.insert(text.find(settings) + settings.size(), R"(<Setting name="EmitSinglePhotoResource" value="true" />)");
  const std::string path = environment_.path("single_photo.xml");
  // The temporary stream closes the file at the end of the statement, before the profile reader
  // opens it.
  std::ofstream(path, std::ios::binary) << text;
  ClientProfileFile file{path, {}};
  ASSERT_TRUE(ClientProfileReader::read(file) && file.profiles.size() == 1);

  const auto direct = Convert(file.profiles.front(), kMoviesPath, "14");
  ASSERT_EQ(direct.size(), 1U);
  ASSERT_EQ(direct[0]->m_Resources.size(), 1U);
  EXPECT_EQ(direct[0]->m_Resources[0].m_Resolution, "4000x3000");
  const auto converted = Convert(file.profiles.front(), kMoviesPath, "15");
  ASSERT_EQ(converted.size(), 1U);
  ASSERT_EQ(converted[0]->m_Resources.size(), 1U) << "the first scaled size only";
  // Without a size limit in the profile a conversion is first offered at
  // the picture's own size.
  EXPECT_EQ(converted[0]->m_Resources[0].m_Resolution, "4000x3000");
  // The height and width in the query agree with the announced resolution. The same picture starts
  // at 1440x1080 for the converting player in the table above.
  EXPECT_TRUE(converted[0]->m_Resources[0].m_Uri.ends_with("file.jpg?height=3000&width=4000"));
}

TEST_F(TarnToDlnaConverterTest, EpisodeOfASeasonWithAlbumArtResources) {
  const auto objects = Convert(directTv_, kEpisodesPath, "31", "season-id");
  ASSERT_EQ(objects.size(), 1U);
  const PLT_MediaObject& episode = *objects.front();
  // The id is 20 hexadecimal digits taken from the hash of the element's key followed directly by
  // the machine identifier. It depends on nothing else, so the same element has the same id in
  // each answer.
  EXPECT_EQ(episode.m_ObjectID, "03a7414ea4ccc8821f34") << "SHA-1 of /library/metadata/31abc";
  EXPECT_EQ(episode.m_ParentID, "season-id");
  EXPECT_EQ(episode.m_ObjectClass.type, "object.item.videoItem");
  // The title joins show, season, episode number and the episode's own title. The same text is
  // expected as the recorded program title below, while series_title holds the show alone.
  EXPECT_EQ(episode.m_Title, "The Show - S1 E3 - Pilot");
  EXPECT_EQ(episode.m_Creator, "Ann Director");
  EXPECT_EQ(episode.m_Date, "2019-09-14");
  ASSERT_EQ(episode.m_People.actors.size(), 2U);
  EXPECT_EQ(episode.m_People.actors[1].name, "Second Actor");
  EXPECT_EQ(episode.m_Affiliation.genres, std::vector<std::string>{"Drama"});
  EXPECT_EQ(episode.m_Recorded.series_title, "The Show");
  EXPECT_EQ(episode.m_Recorded.program_title, "The Show - S1 E3 - Pilot");
  EXPECT_EQ(episode.m_Recorded.episode_number, 3U);
  EXPECT_EQ(episode.m_Description.long_description, "It begins.");

  ObjectIdRow row;
  // Converting an element has the side effect of recording its id. The row is what leads from the
  // id a client sends back to the server and path.
  ASSERT_TRUE(database_->lookupObjectId(episode.m_ObjectID, row));
  EXPECT_EQ(row.parentObjectId, "season-id");
  EXPECT_EQ(row.tarnPath, "/library/metadata/31");
  EXPECT_EQ(row.tarnParentPath, "") << "an item with media is found again by its own path";
  EXPECT_EQ(row.server.machineIdentifier, kConverterServerIdentifier);
}

// A movie stored in two files becomes two objects. Numbers shown to the client, in ids and titles,
// count from 1, while the database row counts parts from 0: the id ending in "-2" has part 1.
TEST_F(TarnToDlnaConverterTest, MovieInTwoParts) {
  const auto objects = Convert(directTv_, kMoviesPath, "5");
  ASSERT_EQ(objects.size(), 2U);
  EXPECT_EQ(objects[0]->m_ObjectID, "cdd7cefe54658dee1892-1");
  EXPECT_EQ(objects[1]->m_ObjectID, "cdd7cefe54658dee1892-2");
  EXPECT_EQ(objects[0]->m_Title, "In Two Parts - Part 1 of 2");
  EXPECT_EQ(objects[1]->m_Title, "In Two Parts - Part 2 of 2");
  EXPECT_EQ(objects[1]->m_Description.description, "In Two Parts - Part 2 of 2");
  EXPECT_EQ(objects[0]->m_ObjectClass.type, "object.item.videoItem.movie");
  for (int part = 0; part < 2; ++part) {
    ObjectIdRow row;
    ASSERT_TRUE(database_->lookupObjectId(objects[part]->m_ObjectID, row));
    EXPECT_EQ(row.part, part);
    // Both parts have the same path, so the part number is what tells their rows apart.
    EXPECT_EQ(row.tarnPath, "/library/metadata/5");
    ASSERT_EQ(objects[part]->m_Resources.size(), 1U);
    // Each resource URL holds its own part's id, so that a request for the second part can't be
    // answered with the first.
    EXPECT_TRUE(objects[part]->m_Resources[0].m_Uri.ends_with(objects[part]->m_ObjectID + "/file.mp4"));
  }
}

TEST_F(TarnToDlnaConverterTest, FoldersOfShowsSeasonsAndAlbums) {
  const auto shows = Convert(directTv_, kShowsPath, "20", "shows-id");
  ASSERT_EQ(shows.size(), 1U);
  // This must be fatal, because the cast on the next line is valid for a container only.
  ASSERT_TRUE(shows[0]->IsContainer());
  const auto& show = static_cast<const PLT_MediaContainer&>(*shows[0]);
  EXPECT_EQ(show.m_ObjectID, "3f81fcff06cc170fbb34");
  EXPECT_EQ(show.m_ObjectClass.type, "object.container.playlistContainer");
  EXPECT_EQ(show.m_ChildrenCount, 12U);
  EXPECT_FALSE(show.m_Searchable);
  EXPECT_TRUE(show.m_Resources.empty());
  EXPECT_EQ(show.m_Creator, "North Studio");
  // Where just a year is known, the date is the first of January of that year. The episode above
  // has a full date and keeps it.
  EXPECT_EQ(show.m_Date, "2019-01-01");
  EXPECT_EQ(show.m_Recorded.series_title, "The Show");
  EXPECT_EQ(show.m_Affiliation.genres, (std::vector<std::string>{"Drama", "Comedy"}));
  EXPECT_TRUE(show.m_Description.icon_uri.starts_with(std::string(kConverterOrigin) + "/proxy/"));
  ObjectIdRow row;
  ASSERT_TRUE(database_->lookupObjectId(show.m_ObjectID, row));
  // A folder is recorded with the path of its children and that of the listing it was found in.
  // The episode's row, by contrast, has an empty parent path.
  EXPECT_EQ(row.tarnPath, "/library/metadata/20/children");
  EXPECT_EQ(row.tarnParentPath, kShowsPath);
  EXPECT_EQ(row.parentServer.machineIdentifier, kConverterServerIdentifier);

  // The other profile is used here because its setting for storage folders changes the class. With
  // the default flags a season is a playlist container, as the show above is.
  const auto seasons = Convert(convertingPlayer_, kSeasonsPath, "23", show.m_ObjectID);
  ASSERT_EQ(seasons.size(), 1U);
  EXPECT_EQ(seasons[0]->m_Title, "Season 2");
  EXPECT_EQ(seasons[0]->m_ObjectClass.type, "object.container.storageFolder") << "OnlyStorageFolders";
  EXPECT_EQ(seasons[0]->m_Recorded.series_title, "The Show");
  EXPECT_EQ(seasons[0]->m_Date, "2019-01-01") << "from the listing's parentYear";

  const auto albums = Convert(directTv_, kAlbumsPath, "40");
  ASSERT_EQ(albums.size(), 1U);
  EXPECT_EQ(albums[0]->m_ObjectClass.type, "object.container.album.musicAlbum");
  // As a folder of its own the album carries its year in the title. A track's album field, checked
  // in the next test, is the plain name without it.
  EXPECT_EQ(albums[0]->m_Title, "The Album (2001)");
  EXPECT_EQ(albums[0]->m_Affiliation.album, "The Album (2001)");
  ASSERT_EQ(albums[0]->m_People.artists.size(), 1U);
  EXPECT_EQ(albums[0]->m_People.artists[0].name, "The Artist");
  ASSERT_EQ(albums[0]->m_ExtraInfo.album_arts.size(), 1U);
  EXPECT_EQ(albums[0]->m_ExtraInfo.album_arts[0].dlna_profile, "JPEG_TN");
}

// A track takes values from the listing around it as well as from its own element: the picture
// belongs to the album, yet the track's objects must offer it.
TEST_F(TarnToDlnaConverterTest, TrackOfAnAlbum) {
  const auto objects = Convert(directTv_, kTracksPath, "41", "album-id");
  ASSERT_EQ(objects.size(), 1U);
  const PLT_MediaObject& track = *objects.front();
  EXPECT_EQ(track.m_ObjectClass.type, "object.item.audioItem.musicTrack");
  EXPECT_EQ(track.m_MiscInfo.original_track_number, 7U);
  ASSERT_EQ(track.m_People.artists.size(), 1U);
  EXPECT_EQ(track.m_People.artists[0].name, "The Artist");
  EXPECT_EQ(track.m_Affiliation.album, "The Album");
  EXPECT_EQ(track.m_Date, "2001-01-01");

  // The album art and icon come from the album listing's picture, behind
  // short keys recorded for the track.
  ASSERT_EQ(track.m_ExtraInfo.album_arts.size(), 1U);
  const std::string& art = track.m_ExtraInfo.album_arts[0].uri;
  const std::string prefix = std::string(kConverterOrigin) + "/proxy/";
  ASSERT_TRUE(art.starts_with(prefix) && art.ends_with("/albumart.jpg")) << art;
  // The short key is the 20 characters after the prefix, and the leaf name follows it.
  const std::string shortKey = art.substr(prefix.size(), 20);
  std::string url;
  ServerConnection server;
  ASSERT_TRUE(database_->lookupShortKey(shortKey, url, server));
  // The key is a hash of the URL it stands for. The same picture URL therefore gives the same key
  // each time, and a key that doesn't match its stored URL is caught here.
  EXPECT_EQ(ShortHash(url), shortKey);
  EXPECT_NE(url.find("photo/:/transcode"), std::string::npos) << url;
  // The row names the listing's server and not the local one, because that is where the picture
  // has to be fetched.
  EXPECT_EQ(server.machineIdentifier, kConverterServerIdentifier);
}

// Every object the converter makes for every listing, for both clients.
TEST_F(TarnToDlnaConverterTest, NoAccessTokenReachesTheClient) {
  const char* const paths[] = {kMoviesPath, kShowsPath, kSeasonsPath, kEpisodesPath, kAlbumsPath, kTracksPath};
  // Counts the objects examined, so that the check at the end can tell a real pass from loops that
  // found nothing to look at.
  size_t objectCount = 0;
  for (const auto& profile : {directTv_, convertingPlayer_}) {
    for (const char* path : paths) {
      const auto container = Listing(path);
      ASSERT_TRUE(container);
      for (const auto& element : container->items()) {
        TarnToDlnaConverter converter(ConverterRequest(), profile);
        for (const auto& object : converter.makeItems(*database_, container, "parent-id", element)) {
          ++objectCount;
          std::string didl;
          ASSERT_EQ(PLT_Didl::ToDidl(*object, PLT_Didl::kFilterAll, didl), NPT_SUCCESS);
          // The third text is the name of the token parameter. It catches a token whose value is
          // neither of the two known ones.
          for (const char* secret : {kConverterServerToken, kConverterAdminToken, "X-Tarn-Token"}) {
            EXPECT_EQ(didl.find(secret), std::string::npos) << secret << " in " << didl;
          }
          for (const auto& resource : object->m_Resources) {
            // Resources may use the object's own URL or a proxied one, both on this server. A main
            // server's address reaching the client directly would fail here, even without a token.
            EXPECT_TRUE(resource.m_Uri.starts_with(std::string(kConverterOrigin) + "/object/") ||
                        resource.m_Uri.starts_with(std::string(kConverterOrigin) + "/proxy/"))
                << resource.m_Uri;
          }
          for (const auto& art : object->m_ExtraInfo.album_arts) {
            EXPECT_TRUE(art.uri.starts_with(std::string(kConverterOrigin) + "/proxy/")) << art.uri;
          }
        }
      }
    }
  }
  EXPECT_GT(objectCount, 20U);
}

// The title holds an ampersand, angle brackets, both kinds of quotes and "]]>". Writing it as DIDL
// and parsing it again must give back exactly the same text.
TEST_F(TarnToDlnaConverterTest, OddTitlesSurviveTheDidlText) {
  const auto objects = Convert(directTv_, kShowsPath, "21");
  ASSERT_EQ(objects.size(), 1U);
  std::string didl;
  ASSERT_EQ(PLT_Didl::ToDidl(*objects.front(), PLT_Didl::kFilterAll, didl), NPT_SUCCESS);
  // ToDidl() gives a fragment without namespace declarations. The root element added here declares
  // the prefixes, so that the parser accepts it as a document.
  const std::string document =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">" +
      didl + "</DIDL-Lite>";
  const std::shared_ptr<XmlDocument> parsed = XmlDocument::FromString(document);
  ASSERT_TRUE(parsed) << didl;
  const auto container = parsed->getRootElement()->getChild("container");
  ASSERT_TRUE(container);
  const auto title = container->getChild("title");
  ASSERT_TRUE(title) << didl;
  EXPECT_EQ(title->getText(), "Tom & Jerry <\"Live\"> ]]> 'x'");
}

TEST_F(TarnToDlnaConverterTest, UndecidableAndFormlessElementsMakeNothing) {
  // The video has no media, so there is nothing to decide about playing it.
  server_.serveXml("/library/sections/8/all", R"(<MediaContainer size="1">
  <Video ratingKey="78" key="/library/metadata/78" type="movie" title="No Media" />
</MediaContainer>)");
  const auto undecided = Convert(directTv_, "/library/sections/8/all", "78");
  EXPECT_TRUE(undecided.empty());
  // The failure may be logged with either of the two messages. The sum must be 1, so it is logged,
  // and not twice.
  EXPECT_EQ(log_.count("Unable to make media decision for item /library/metadata/78") +
                log_.count("could not get metadata decision"),
            1U);
  ObjectIdRow row;
  // The id is worked out as the converter would have made it, for part 0 of 1. An element that
  // yields no object must leave no row behind.
  EXPECT_FALSE(database_->lookupObjectId(MakeObjectId(record_, "/library/metadata/78", 0, 1), row));

  // A chapter has a decided type but no object form. The listing passed to makeItems() is null
  // here, which must be accepted and give an empty result.
  const auto chapter = MakeTestItem(ItemType::Chapter, R"(<Chapter key="/c/1" title="Chapter" />)", "/x", client_);
  TarnToDlnaConverter converter(ConverterRequest(), directTv_);
  EXPECT_TRUE(converter.makeItems(*database_, nullptr, "p", chapter).empty());
}

// A listing whose numbers do not read: the values are left out (each logged
// once), never written as 0.
TEST_F(TarnToDlnaConverterTest, UnreadableNumbersAreLeftOut) {
  server_.serveXml("/library/sections/9/all", R"(<MediaContainer size="1">
  <Video ratingKey="77" key="/library/metadata/77" type="movie" title="Garbage" duration="soon">
    <Media container="mp4" videoCodec="h264" audioCodec="aac" width="1280" height="720" bitrate="fast">
      <Part key="/library/parts/77/file.mp4" container="mp4" size="big" duration="-" exists="1" accessible="1">
        <Stream streamType="1" codec="h264" width="1280" height="720" selected="1"/>
        <Stream streamType="2" codec="aac" channels="2" selected="1"/>
      </Part>
    </Media>
  </Video>
</MediaContainer>)");
  const auto objects = Convert(directTv_, "/library/sections/9/all", "77");
  // Unreadable numbers must not cost the element its object: the movie is still offered, with one
  // playable resource.
  ASSERT_EQ(objects.size(), 1U);
  ASSERT_EQ(objects[0]->m_Resources.size(), 1U);
  const PLT_MediaItemResource& resource = objects[0]->m_Resources[0];
  // An unset value is different from 0. With a 0 the client would be told that the file is empty
  // or has no length.
  EXPECT_FALSE(resource.m_Size);
  EXPECT_FALSE(resource.m_Duration);
  EXPECT_FALSE(resource.m_Bitrate);
  EXPECT_TRUE(resource.m_ProtocolInfo.IsValid());
  // Only a lower bound is checked, so the number of times the value is read isn't fixed by this
  // test.
  EXPECT_GE(log_.count("invalid size value: big"), 1U);
}

// The messages of the log lines in `text`, without their times and threads.
std::vector<std::string> ConverterLogMessages(const std::string& text) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < text.size()) {
    // The last line may lack a newline. find() then gives npos, and min() turns it into the end of
    // the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    const std::size_t dash = line.find(" - ");
    // The message starts after the first " - ", so any later one stays part of it. A line without
    // the separator is kept whole and not lost from the comparison.
    messages.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
    start = end + 1;
  }
  return messages;
}

// What one conversion of an element leaves: its objects' ids, titles and
// DIDL texts, the rows it holds for the database and the lines it logs.
struct CountedConversion {
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  // Has an entry for each object, left empty for those that were only counted, so that indexes
  // agree with ids and titles.
  std::vector<std::string> didl;
  std::vector<std::string> objectIdRows;
  std::vector<std::string> shortKeyRows;
  std::vector<std::string> logged;
};

// An object only counted (before the page asked for, or after it) has the
// id, title, database rows and log lines it has when shown; the objects
// shown after the counted ones are as without any counted. Every listing,
// both clients, and elements whose numbers do not read (logged however the
// object is used).
TEST_F(TarnToDlnaConverterTest, CountedObjectsKeepTheirIdsRowsAndLogLines) {
  // The listing served here covers three kinds of bad numbers: size, bitrate and duration of a
  // movie, the index of an episode, and the leaf count of a season.
  constexpr const char* kOddPath = "/library/sections/9/all";
  server_.serveXml(kOddPath, R"(<MediaContainer size="3">
  <Video ratingKey="77" key="/library/metadata/77" type="movie" title="Garbage" duration="soon">
    <Media container="mkv" videoCodec="hevc" audioCodec="dca" width="3840" height="2160" bitrate="fast">
      <Part key="/library/parts/77/file.mkv" container="mkv" size="big" duration="-" exists="1" accessible="1">
        <Stream streamType="1" codec="hevc" width="3840" height="2160" selected="1"/>
        <Stream streamType="2" codec="dca" channels="6" selected="1"/>
      </Part>
    </Media>
  </Video>
  <Video ratingKey="78" key="/library/metadata/78" type="episode" title="Pilot" index="first"
         grandparentTitle="Show">
    <Media container="mp4" videoCodec="h264" audioCodec="aac" width="1280" height="720" bitrate="2000">
      <Part key="/library/parts/78/file.mp4" container="mp4" size="1000" duration="60000" exists="1" accessible="1">
        <Stream streamType="1" codec="h264" width="1280" height="720" selected="1"/>
        <Stream streamType="2" codec="aac" channels="2" selected="1"/>
      </Part>
    </Media>
  </Video>
  <Directory ratingKey="79" key="/library/metadata/79/children" type="season" title="Season" leafCount="many"/>
</MediaContainer>)");
  const auto convert = [&](const std::shared_ptr<const ClientProfile>& profile,
                           const std::shared_ptr<TarnContainer>& container, const std::shared_ptr<TarnItem>& element,
                           std::size_t counted) {
    CountedConversion result;
    // This capture is local to one conversion, so its text holds that conversion's lines and not
    // those of earlier ones.
    const LogCapture log;
    TarnToDlnaConverter converter(ConverterRequest(), profile);
    TarnToDlnaConverter::PendingRecords pending;
    // The rows are gathered and never written by this helper. Rows just written are left out of
    // later deferred records, so writing them would make the second conversion of an element
    // differ from the first.
    converter.deferRecords(&pending);
    const auto objects =
        converter.makeItems(*database_, container, "parent-id", element, element->getKeyUrl(), counted);
    // Read before the objects are turned into DIDL, so that anything logged by that step can't
    // enter the comparison.
    result.logged = ConverterLogMessages(log.text());
    for (std::size_t index = 0; index < objects.size(); ++index) {
      result.ids.push_back(objects[index]->m_ObjectID);
      result.titles.push_back(objects[index]->m_Title);
      std::string didl;
      // The first "counted" objects are known by id and title only. Their remaining fields aren't
      // promised, so no DIDL is made from them.
      if (index >= counted) {
        EXPECT_EQ(PLT_Didl::ToDidl(*objects[index], PLT_Didl::kFilterAll, didl), NPT_SUCCESS);
      }
      result.didl.push_back(didl);
    }
    for (const auto& row : pending.objectIds) {
      // The row is joined into one text so that a mismatch prints in full. Its servers are stored
      // as indexes into pending.servers and are resolved to machine identifiers here.
      result.objectIdRows.push_back(row.objectId + "|" + row.parentObjectId + "|" + row.tarnPath + "|" +
                                    row.tarnParentPath + "|" + std::to_string(row.part) + "|" +
                                    pending.servers[row.server].machineIdentifier + "|" +
                                    pending.servers[row.parentServer].machineIdentifier);
    }
    for (const auto& row : pending.shortKeys) {
      result.shortKeyRows.push_back(row.tarnPath + "|" + row.url + "|" + row.shortKey + "|" +
                                    pending.servers[row.server].machineIdentifier);
    }
    return result;
  };
  // The first decision of the process logs where codecs are found.
  Convert(directTv_, kMoviesPath, "1");
  std::size_t countedObjects = 0;
  for (const auto& profile : {directTv_, convertingPlayer_}) {
    for (const char* path :
         {kMoviesPath, kShowsPath, kSeasonsPath, kEpisodesPath, kAlbumsPath, kTracksPath, kOddPath}) {
      const auto container = Listing(path);
      ASSERT_TRUE(container);
      for (const auto& element : container->items()) {
        SCOPED_TRACE(std::string(path) + " " + element->getOrDefault("ratingKey", "") + " for " + profile->name);
        // With nothing counted, this is the reference the other conversions of the element are
        // compared with.
        const CountedConversion shown = convert(profile, container, element, 0);
        // A count of 1 splits an element with several objects: of a movie in two parts, the first
        // is counted and the second shown. The largest value counts every object, however many
        // there are.
        for (const std::size_t counted : {std::size_t{1}, std::numeric_limits<std::size_t>::max()}) {
          const CountedConversion partly = convert(profile, container, element, counted);
          EXPECT_EQ(partly.ids, shown.ids);
          EXPECT_EQ(partly.titles, shown.titles);
          EXPECT_EQ(partly.objectIdRows, shown.objectIdRows);
          EXPECT_EQ(partly.shortKeyRows, shown.shortKeyRows);
          EXPECT_EQ(partly.logged, shown.logged);
          // Compares the objects shown after the counted ones. With the largest count the loop
          // doesn't run at all.
          for (std::size_t index = counted; index < shown.didl.size(); ++index) {
            EXPECT_EQ(partly.didl[index], shown.didl[index]);
          }
          // min() limits the largest count to the real number of objects. A movie in two parts
          // adds 1 and then 2.
          countedObjects += std::min(counted, shown.ids.size());
        }
      }
    }
  }
  // Keeps the test from passing on empty listings, where none of the comparisons above would have
  // run.
  EXPECT_GT(countedObjects, 40U);
}

// What one element's conversion gives: each object's DIDL and, with its
// records deferred, the rows it leaves for the database.
struct ElementConversion {
  std::vector<std::string> didl;
  std::vector<std::string> objectIdRows;
  // Kept as rows and not joined into text, because the test looks them up by short key and
  // compares the URLs one by one.
  std::vector<TarnToDlnaConverter::PendingRecords::ShortKey> shortKeys;
};

// Converts one element into the caller's list, which may still hold the objects of an earlier
// element. When not deferred, the pending records stay empty and so do the rows returned: the
// caller must then look into the database.
ElementConversion ConvertElement(TarnToDlnaConverter& converter, ObjectIdManagerDatabaseLoader& database,
                                 const std::shared_ptr<TarnContainer>& container,
                                 const std::shared_ptr<TarnItem>& element,
                                 std::vector<PLT_MediaObjectReference>& objects, bool deferred) {
  TarnToDlnaConverter::PendingRecords pending;
  converter.deferRecords(deferred ? &pending : nullptr);
  converter.makeItemsInto(objects, database, container, "parent-id", element, element->getKeyUrl());
  ElementConversion made;
  for (const PLT_MediaObjectReference& object : objects) {
    std::string didl;
    EXPECT_EQ(PLT_Didl::ToDidl(*object, PLT_Didl::kFilterAll, didl), NPT_SUCCESS);
    made.didl.push_back(std::move(didl));
  }
  for (const auto& row : pending.objectIds) {
    made.objectIdRows.push_back(row.objectId + "|" + row.parentObjectId + "|" + row.tarnPath + "|" +
                                row.tarnParentPath + "|" + std::to_string(row.part));
  }
  made.shortKeys = std::move(pending.shortKeys);
  // The converter may outlive this call, as the shared one does, and it holds a pointer to the
  // local pending records. The pointer has to be cleared before they go out of scope.
  converter.deferRecords(nullptr);
  return made;
}

// A converter and an objects list used for every element of listings in
// turn (as an answer uses them) make what a fresh converter makes for each
// element: nothing of one element's objects (whose items the converter
// fills again), art URLs or short keys stays in the next one's, whether its rows are deferred (their URLs handed over)
// or written at once (their URL texts used again).
TEST_F(TarnToDlnaConverterTest, OneConverterForAWholeListingMakesWhatFreshConvertersMake) {
  std::size_t shortKeysCompared = 0;
  // The deferred pass comes first because it writes nothing. Rows written by the other pass would
  // count as just written and be missing from the deferred ones.
  for (const bool deferred : {true, false}) {
    for (const auto& profile : {directTv_, convertingPlayer_}) {
      // One for all the listings: each has few elements with pictures.
      TarnToDlnaConverter shared(ConverterRequest(), profile);
      // Kept from element to element together with the converter, so that leftovers of one element
      // would show in the next one's DIDL.
      std::vector<PLT_MediaObjectReference> sharedObjects;
      for (const char* path : {kMoviesPath, kShowsPath, kSeasonsPath, kEpisodesPath, kAlbumsPath, kTracksPath}) {
        const auto container = Listing(path);
        ASSERT_TRUE(container);
        for (const auto& element : container->items()) {
          SCOPED_TRACE(std::string(path) + " " + element->getOrDefault("ratingKey", "") + " for " + profile->name +
                       (deferred ? ", deferred" : ", written at once"));
          TarnToDlnaConverter fresh(ConverterRequest(), profile);
          std::vector<PLT_MediaObjectReference> freshObjects;
          // The reference is deferred in both passes, because its rows hold the expected short
          // keys and URLs. It is made before the shared converter gets the chance to write the
          // same rows.
          const ElementConversion expected = ConvertElement(fresh, *database_, container, element, freshObjects, true);
          const ElementConversion made =
              ConvertElement(shared, *database_, container, element, sharedObjects, deferred);
          EXPECT_EQ(made.didl, expected.didl);
          for (const auto& key : expected.shortKeys) {
            std::string url;
            if (deferred) {
              // Rows are matched by key and not by position. The size check further down makes
              // sure that the shared converter has no extra ones.
              const auto same = std::find_if(made.shortKeys.begin(), made.shortKeys.end(),
                                             [&](const auto& row) { return row.shortKey == key.shortKey; });
              ASSERT_NE(same, made.shortKeys.end()) << key.shortKey;
              EXPECT_EQ(same->tarnPath, key.tarnPath);
              url = same->url;
            } else {
              ServerConnection server;
              // Rows written at once are not in the returned records, so the URL is read back from
              // the database.
              ASSERT_TRUE(database_->lookupShortKey(key.shortKey, url, server)) << key.shortKey;
            }
            EXPECT_EQ(url, key.url) << key.shortKey;
            ++shortKeysCompared;
          }
          if (deferred) {
            EXPECT_EQ(made.objectIdRows, expected.objectIdRows);
            EXPECT_EQ(made.shortKeys.size(), expected.shortKeys.size());
          }
        }
      }
    }
  }
  // The listings have pictures: short keys were made and compared.
  EXPECT_GT(shortKeysCompared, 8U);
}

// The flags are a profile's setting flags, with 0 for a client without special wishes.
struct ClassCase {
  ItemType type;
  uint32_t flags;
  const char* expected;
};

TEST(UpnpClassForItemTest, ClassesByKindAndProfileFlags) {
  const uint32_t plain = ProfileSettingFlag::kOnlyPlainVideoItems;
  const uint32_t folders = ProfileSettingFlag::kOnlyStorageFolders;
  // The plain video flag takes the ".movie" ending off a movie. The storage folder flag changes a
  // season and a photo album but leaves an artist's class alone. A chapter, which has no class of
  // its own, falls back to "object.item".
  const ClassCase cases[] = {
      {ItemType::Movie, 0, "object.item.videoItem.movie"},
      {ItemType::Movie, plain, "object.item.videoItem"},
      {ItemType::Episode, 0, "object.item.videoItem"},
      {ItemType::Clip, 0, "object.item.videoItem"},
      {ItemType::Track, 0, "object.item.audioItem.musicTrack"},
      {ItemType::Photo, 0, "object.item.imageItem.photo"},
      {ItemType::Genre, 0, "object.container.genre.musicGenre"},
      {ItemType::Show, 0, "object.container.playlistContainer"},
      {ItemType::Season, folders, "object.container.storageFolder"},
      {ItemType::MovieDir, 0, "object.container.playlistContainer"},
      {ItemType::Artist, folders, "object.container.person.musicArtist"},
      {ItemType::Album, 0, "object.container.album.musicAlbum"},
      {ItemType::PhotoAlbum, 0, "object.container.album.photoAlbum"},
      {ItemType::PhotoAlbum, folders, "object.container.storageFolder"},
      {ItemType::Chapter, 0, "object.item"},
      {ItemType::Playlist, 0, "object.container.storageFolder"},
  };
  for (const ClassCase& testCase : cases) {
    ClientProfile profile;
    profile.settingFlags = testCase.flags;
    // The same XML is used for every row, even for movies and tracks, so the class must follow
    // from the item type and the flags, not from the element's name.
    const auto element = MakeTestItem(testCase.type, "<Directory title=\"x\" />");
    EXPECT_EQ(UpnpClassForItem(profile, *element), testCase.expected)
        << static_cast<int>(testCase.type) << " flags " << testCase.flags;
  }
}

TEST(MediaSettingsForClientTest, DefaultsWithoutAnEntryAndTheEntryByLocation) {
  TestSettings::Install();
  // The list is a singleton shared by the process, so the size is compared with what it was and
  // not with a fixed number.
  const size_t entriesBefore = ClientPreferencesList::GetSingleton().entries().size();
  ClientProfile profile;
  profile.name = "No Such Client";
  // No entry has this profile's name, so the defaults apply. They depend on the last argument: 0
  // gives 1920x1080 at quality 74, and 2 gives 1280x720 at quality 49.
  const auto local = MediaSettingsForClient(profile, ConverterRequest(), 0);
  EXPECT_TRUE(local->directPlay);
  EXPECT_TRUE(local->directStream);
  EXPECT_EQ(local->videoResolution, Resolution(1920, 1080));
  EXPECT_EQ(local->videoQuality, 74);
  EXPECT_EQ(local->musicBitrate, 192);
  const auto online = MediaSettingsForClient(profile, ConverterRequest(), 2);
  EXPECT_EQ(online->videoResolution, Resolution(1280, 720));
  EXPECT_EQ(online->videoQuality, 49);
  EXPECT_EQ(ClientPreferencesList::GetSingleton().entries().size(), entriesBefore)
      << "the defaults are not added to the list";
}

}  // namespace

// Deferred records: rows written exactly so within the minute are not kept
// for the answer's write; a row that changed is.
TEST_F(TarnToDlnaConverterTest, DeferredRecordsLeaveOutRowsJustWritten) {
  container_ = Listing(kMoviesPath);
  ASSERT_TRUE(container_);
  // The element with rating key 5 is the movie in two parts, so each conversion below yields two
  // objects and up to two id rows.
  std::shared_ptr<TarnItem> movie;
  for (const auto& element : container_->items()) {
    if (element->getOrDefault("ratingKey", "") == "5") movie = element;
  }
  ASSERT_TRUE(movie);
  const auto convert = [&](const std::string& parentId, TarnToDlnaConverter::PendingRecords& pending) {
    // Each call has its own converter. What was just written must therefore be remembered outside
    // the converter for the second call to leave the rows out.
    TarnToDlnaConverter converter(ConverterRequest(), directTv_);
    converter.deferRecords(&pending);
    return converter.makeItems(*database_, container_, parentId, movie);
  };
  TarnToDlnaConverter::PendingRecords first;
  const auto objects = convert("parent-id", first);
  ASSERT_EQ(objects.size(), 2U);
  EXPECT_EQ(first.objectIds.size(), 2U);
  // The rows count as written from here on. Deferring them had changed nothing in the database.
  WritePendingRecords(*database_, first);

  TarnToDlnaConverter::PendingRecords again;
  EXPECT_EQ(convert("parent-id", again).size(), 2U);
  // The objects themselves are still made in full. Just the rows are left out, since they would
  // repeat what was written a moment ago.
  EXPECT_TRUE(again.objectIds.empty());
  EXPECT_TRUE(again.shortKeys.empty());

  // A new parent changes both id rows, so they are kept again. Short keys don't depend on the
  // parent and remain left out.
  TarnToDlnaConverter::PendingRecords moved;
  EXPECT_EQ(convert("other-parent", moved).size(), 2U);
  ASSERT_EQ(moved.objectIds.size(), 2U);
  EXPECT_EQ(moved.objectIds[0].parentObjectId, "other-parent");
  EXPECT_TRUE(moved.shortKeys.empty());
  WritePendingRecords(*database_, moved);
  ObjectIdRow row;
  // The second object's row now has the new parent and still its own part, 1, so the later write
  // replaced the row without mixing up the two parts.
  ASSERT_TRUE(database_->lookupObjectId(objects[1]->m_ObjectID, row));
  EXPECT_EQ(row.parentObjectId, "other-parent");
  EXPECT_EQ(row.part, 1);
}
