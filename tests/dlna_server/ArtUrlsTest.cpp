/*
 * Checks the URLs that ask a server to convert a picture to a given size and format, and the
 * choice of the picture itself. Expected results are written as ExpectedArtConversion and turned
 * by MakeExpectedArt into a base and a query map; ReadArtConversion takes a real URL apart into
 * the same shape, so the order of parameters does not matter. The ArtUrlTest tests need the local
 * server's record in place, which SetUp prepares first. Cases are tables run in a loop, some
 * depending on the case before them. An item's URLs are made one by one, both together and through
 * ListingArt, and must agree.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "dlna_server/ArtUrls.h"
#include "foundation/files/AppPaths.h"
#include "foundation/media/Resolution.h"
#include "foundation/url/QueryString.h"
#include "server_client/ItemType.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

namespace {

using ArtQuery = std::map<std::string, std::string>;

// Installed as the machine identifier preference in SetUp, so a record with this identifier counts
// as the local main server.
constexpr const char* kArtLocalIdentifier = "3f2a9c0d4e5b6a7c8d9e0f1a2b3c4d5e6f7a8b9c";
constexpr const char* kArtAdminToken = "admin-token";
// Base expected wherever the local server converts. Its host and port are also those a remote
// server's own pictures are rewritten to, so tests tell the two apart by the base and the token,
// not by the source.
constexpr const char* kArtLocalBase = "http://127.0.0.1:32400/";
constexpr const char* kArtRemoteIdentifier = "9d8c7b6a5f4e3d2c1b0a9d8c7b6a5f4e3d2c1b0a";
constexpr const char* kArtRemoteBase = "http://192.168.1.7:32400/";
constexpr const char* kArtRemoteToken = "remote-token";
constexpr const char* kArtOnlineBase = "https://online.example.com/";
constexpr const char* kArtOnlineToken = "online-token";
// The question mark is part of the marker, so a match means that a query follows.
constexpr const char* kArtTranscodePath = "photo/:/transcode?";

ServerConnection ArtRemoteServer() { return ServerRecord(kArtRemoteIdentifier, kArtRemoteBase, kArtRemoteToken); }
// The identifier is the online service's sentinel, not a machine identifier; it makes the expected
// converter the local server instead of this record's own base.
ServerConnection ArtOnlineServer() {
  return ServerRecord(std::string(kOnlineServerIdentifier), kArtOnlineBase, kArtOnlineToken);
}

// What a photo-conversion URL asks for: where it goes and its decoded query.
struct ArtConversionUrl {
  std::string base;
  ArtQuery query;
  // Compares base and whole query map, so an unexpected extra parameter fails a case just as a
  // missing one does.
  bool operator==(const ArtConversionUrl&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArtConversionUrl; failed comparisons then show base and parameters in readable form.
void PrintTo(const ArtConversionUrl& conversion, std::ostream* out) {
  *out << conversion.base << " {";
  for (const auto& [name, value] : conversion.query) *out << " " << name << "=" << value;
  *out << " }";
}

// The URL split into the base before the conversion path and the query; the
// whole URL as base when it holds no conversion path.
ArtConversionUrl ReadArtConversion(const std::string& url) {
  const std::size_t path = url.find(kArtTranscodePath);
  // An empty or unconverted URL gets an empty query, which cannot equal an expected one: those
  // hold at least format, height, url and width.
  if (path == std::string::npos) return {url, {}};
  return {url.substr(0, path), QueryStringParser(url).values()};
}

// What a case expects of a conversion. An empty token or chroma means that the parameter must be
// absent, not present with an empty value.
struct ExpectedArtConversion {
  std::string base;
  std::string source;
  Resolution size;
  std::string token;
  std::string format;
  std::string chroma;
};

// The defaults fit the common case: a JPEG conversion, spelled "jpg" in the query, with no chroma
// parameter.
ExpectedArtConversion ExpectArt(std::string base, std::string source, Resolution size, std::string token,
                                std::string format = "jpg", std::string chroma = "") {
  return {std::move(base), std::move(source), size, std::move(token), std::move(format), std::move(chroma)};
}

ArtConversionUrl MakeExpectedArt(const ExpectedArtConversion& expected) {
  ArtQuery query = {{"format", expected.format},
                    {"height", std::to_string(expected.size.height)},
                    {"url", expected.source},
                    {"width", std::to_string(expected.size.width)}};
  // Added conditionally because the maps are compared exactly: an entry with an empty value would
  // differ from a URL without the parameter.
  if (!expected.token.empty()) query["X-Tarn-Token"] = expected.token;
  if (!expected.chroma.empty()) query["chromaSubsampling"] = expected.chroma;
  return {expected.base, query};
}

// The local main server's record is made once per process from the
// preference and the token file; each test sets both before the first use
// and runs in a process of its own.
class ArtUrlTest : public ::testing::Test {
 protected:
  // Prepares the inputs of the local record, then reads it for the first time in this test. The
  // order matters: a record made before the preference and token are in place would keep other
  // values for the rest of the process.
  void SetUp() override {
    TestSettings::Install({{"ProcessedMachineIdentifier", kArtLocalIdentifier}});
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the token is read below.
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << kArtAdminToken;
    // With a record from other settings, the expected base and token would be wrong for reasons
    // unrelated to the URLs, so the test is skipped rather than failed; a skip in SetUp also keeps
    // the test body from running.
    if (GetLocalServer().machineIdentifier != kArtLocalIdentifier || GetLocalServer().accessToken != kArtAdminToken) {
      GTEST_SKIP() << "the local record was built by an earlier test of this process";
    }
  }

  // A member rather than a local of SetUp: it is constructed before SetUp writes the token file
  // and lasts until the test is over.
  TempEnvironment environment_;
};

struct LocalizeArtCase {
  const char* name;
  ServerConnection server;
  std::string source;
  // Code 1 is expected as "4:2:0" and code 2 as "4:2:2"; code 3 adds no chroma parameter, which is
  // why most cases use it.
  int32_t chroma;
  ExpectedArtConversion expected;
};

// Covers who converts, from which address the converter fetches the picture, and which token goes
// where. Two tokens can be involved: the converter's as a parameter of the conversion URL, and the
// picture owner's inside the source URL.
TEST_F(ArtUrlTest, LocalizeServerUrlConvertsOnTheOwningServer) {
  const Resolution size(512, 512);
  const std::string remoteThumb = std::string(kArtRemoteBase) + "library/metadata/7/thumb/99";
  // The path of remoteThumb with the host replaced: the converting server owns the picture and so
  // reads it from itself.
  const std::string remoteThumbOnLoopback = "http://127.0.0.1:32400/library/metadata/7/thumb/99";
  const std::string onlineThumb = std::string(kArtOnlineBase) + "library/metadata/5/thumb";
  const std::string localThumb = "http://127.0.0.1:32400/library/metadata/3/thumb";
  // A copy of the record, so clearing its token leaves the other cases alone.
  ServerConnection tokenless = ArtRemoteServer();
  tokenless.accessToken.clear();
  // Has neither a final slash nor the usual port. The expected conversion base gains the slash,
  // while the source becomes loopback on port 32400 with its https scheme kept.
  const std::string slashlessBase = "https://10-0-0-5.abc.example.direct:32443";

  // The order counts: the case after the slashless base uses a picture of that host with a
  // different server, so a host remembered from the previous call would wrongly turn it into
  // loopback. The owner's token is added with "?" to a source without a query and with "&" after
  // "?w=10". It requires host and port to match: online.example.com:8443 gets none, although the
  // host is the online service's. Where source and converter are both the local server under its
  // real identifier, the source carries no second token.
  const std::vector<LocalizeArtCase> cases = {
      {"a remote server fetches its own picture over its loopback address", ArtRemoteServer(), remoteThumb, 3,
       ExpectArt(kArtRemoteBase, remoteThumbOnLoopback, size, kArtRemoteToken)},
      {"a remote server takes a picture of another host as it is", ArtRemoteServer(), "http://images.example.net/a.jpg",
       3, ExpectArt(kArtRemoteBase, "http://images.example.net/a.jpg", size, kArtRemoteToken)},
      {"the loopback rewrite keeps user, query and fragment and sets the port", ArtRemoteServer(),
       "http://u:p@192.168.1.7:32401/pic?x=1#frag", 3,
       ExpectArt(kArtRemoteBase, "http://u:p@127.0.0.1:32400/pic?x=1#frag", size, kArtRemoteToken)},
      {"a base URL without a final slash", ServerRecord(kArtRemoteIdentifier, slashlessBase, kArtRemoteToken),
       slashlessBase + "/t/1", 3, ExpectArt(slashlessBase + "/", "https://127.0.0.1:32400/t/1", size, kArtRemoteToken)},
      {"the host of the server converted for before is another server's for the next", ArtRemoteServer(),
       slashlessBase + "/t/2", 3, ExpectArt(kArtRemoteBase, slashlessBase + "/t/2", size, kArtRemoteToken)},
      {"no token, no token parameter", tokenless, remoteThumb, 3,
       ExpectArt(kArtRemoteBase, remoteThumbOnLoopback, size, "")},
      {"chroma codes 0 to 2 are named", ArtRemoteServer(), remoteThumb, 1,
       ExpectArt(kArtRemoteBase, remoteThumbOnLoopback, size, kArtRemoteToken, "jpg", "4:2:0")},
      {"the online service's picture is converted locally with the online token", ArtOnlineServer(), onlineThumb, 3,
       ExpectArt(kArtLocalBase, onlineThumb + "?X-Tarn-Token=online-token", size, kArtAdminToken)},
      {"the online token goes to no other host", ArtOnlineServer(), "https://cdn.example.org/x.jpg", 3,
       ExpectArt(kArtLocalBase, "https://cdn.example.org/x.jpg", size, kArtAdminToken)},
      {"the online token goes to no other port", ArtOnlineServer(), "https://online.example.com:8443/x.jpg", 3,
       ExpectArt(kArtLocalBase, "https://online.example.com:8443/x.jpg", size, kArtAdminToken)},
      {"a local record under the sentinel gives its token to its own pictures",
       ServerRecord(std::string(kLocalServerIdentifier), kArtLocalBase, "sentinel-token"), localThumb + "?w=10", 3,
       ExpectArt(kArtLocalBase, localThumb + "?w=10&X-Tarn-Token=sentinel-token", size, kArtAdminToken)},
      {"the local server converts its own pictures with one token",
       ServerRecord(kArtLocalIdentifier, kArtLocalBase, kArtAdminToken), localThumb, 3,
       ExpectArt(kArtLocalBase, localThumb, size, kArtAdminToken)},
  };
  for (const LocalizeArtCase& c : cases) {
    // The format is passed as "jpeg" but expected as "jpg", so the table also checks that the name
    // is translated.
    const std::string url = LocalizeServerUrl(c.server, size, "jpeg", c.chroma, c.source);
    EXPECT_EQ(ReadArtConversion(url), MakeExpectedArt(c.expected)) << c.name << ": " << url;
  }
}

using ArtProfileMaker = std::function<std::unique_ptr<ClientProfile>()>;

// Builds a photo target that lists its containers in order of preference. It is filled while still
// mutable, then handed out as pointer to const, the form the profile's target list takes.
std::shared_ptr<const TranscodeAudioVideoProfile> ArtPhotoTarget(std::vector<std::string> containers, int32_t chroma) {
  auto target = std::make_shared<TranscodeAudioVideoProfile>(TranscodeContext::kAll, "http", "photo");
  target->target.containers = std::move(containers);
  target->chromaSubsampling = chroma;
  return target;
}

// A profile and what it must lead to. Album art and icon have separate expectations because size
// and format can differ between them; the icon has no format field, as it is expected as jpg
// throughout.
struct ProfileArtCase {
  const char* name;
  // A maker instead of a finished profile: a vector built from a braced list copies its elements,
  // and a unique_ptr cannot be copied.
  ArtProfileMaker profile;
  Resolution artSize;
  std::string artFormat;
  std::string artChroma;
  std::string dlnaProfile;
  Resolution iconSize;
  std::string iconChroma;
};

// Shows which profile settings reach the URLs and the DLNA profile name. Without a name of its
// own, a profile gets one that goes with the art size: 512x512 gives JPEG_MED, 160x120 gives
// JPEG_TN.
TEST_F(ArtUrlTest, AlbumArtAndIconsFollowTheProfile) {
  const auto item =
      MakeTestItem(ItemType::Movie, R"(<Video key="/library/metadata/7" thumb="/library/metadata/7/thumb/99"/>)",
                   "/library/sections/1/all", TarnClient::Create(ArtRemoteServer(), nullptr, 60));
  // The item's relative thumb key, resolved against the remote server and rewritten to loopback,
  // since that server converts its own picture.
  const std::string source = "http://127.0.0.1:32400/library/metadata/7/thumb/99";

  const std::vector<ProfileArtCase> cases = {
      {"defaults", [] { return std::make_unique<ClientProfile>(); }, {512, 512}, "jpg", "", "JPEG_MED", {256, 256}, ""},
      {"the profile's sizes",
       [] {
         auto profile = std::make_unique<ClientProfile>();
         profile->albumArtResolution = Resolution(160, 120);
         profile->iconResolution = Resolution(48, 48);
         return profile;
       },
       {160, 120},
       "jpg",
       "",
       "JPEG_TN",
       {48, 48},
       ""},
      {"the profile's album-art name",
       [] {
         auto profile = std::make_unique<ClientProfile>();
         // A name set in the profile wins over the one derived from the size: the art stays
         // 512x512, yet JPEG_SM is reported instead of JPEG_MED.
         profile->albumArtPN = "JPEG_SM";
         return profile;
       },
       {512, 512},
       "jpg",
       "",
       "JPEG_SM",
       {256, 256},
       ""},
      {"a photo target converting to png first",
       [] {
         auto profile = std::make_unique<ClientProfile>();
         // The first container of the first target decides. As it is png, the art becomes png
         // without chroma, and the icon stays jpg without chroma; the second target's code 2 shows
         // up in neither.
         profile->photoTranscodeTargets = {ArtPhotoTarget({"png", "jpeg"}, 1), ArtPhotoTarget({"jpeg"}, 2)};
         return profile;
       },
       {512, 512},
       "png",
       "",
       "JPEG_MED",
       {256, 256},
       ""},
      {"a photo target converting to jpeg first",
       [] {
         auto profile = std::make_unique<ClientProfile>();
         // The container name is matched regardless of case, and code 2 then applies to the icon
         // as well as to the album art.
         profile->photoTranscodeTargets = {ArtPhotoTarget({"JPEG", "png"}, 2)};
         return profile;
       },
       {512, 512},
       "jpg",
       "4:2:2",
       "JPEG_MED",
       {256, 256},
       "4:2:2"},
      {"a photo target without containers",
       [] {
         auto profile = std::make_unique<ClientProfile>();
         // With no container to name a format, the target's chroma code is ignored too and the
         // defaults hold.
         profile->photoTranscodeTargets = {ArtPhotoTarget({}, 2)};
         return profile;
       },
       {512, 512},
       "jpg",
       "",
       "JPEG_MED",
       {256, 256},
       ""},
  };
  for (const ProfileArtCase& c : cases) {
    const std::unique_ptr<ClientProfile> profile = c.profile();
    std::string dlnaProfile;
    const std::string art = MakeAlbumArtResource(*profile, nullptr, *item, dlnaProfile);
    EXPECT_EQ(ReadArtConversion(art),
              MakeExpectedArt(ExpectArt(kArtRemoteBase, source, c.artSize, kArtRemoteToken, c.artFormat, c.artChroma)))
        << c.name;
    EXPECT_EQ(dlnaProfile, c.dlnaProfile) << c.name;
    const std::string icon = MakeIconResource(*profile, nullptr, *item);
    EXPECT_EQ(ReadArtConversion(icon),
              MakeExpectedArt(ExpectArt(kArtRemoteBase, source, c.iconSize, kArtRemoteToken, "jpg", c.iconChroma)))
        << c.name;
    // Both made at once are the same URLs, byte for byte.
    const ItemArtUrls both = MakeItemArtResources(*profile, nullptr, *item);
    // The single calls were checked against the table above, so plain string equality is enough
    // here.
    EXPECT_EQ(both.icon, icon) << c.name;
    EXPECT_EQ(both.albumArt, art) << c.name;
    EXPECT_EQ(both.albumArtProfile, dlnaProfile) << c.name;
  }
}

// The server an item was fetched from, and the conversion its picture needs. The element may name
// another server in its own attributes, which then takes the place of fetchedFrom.
struct ItemServerCase {
  const char* name;
  ServerConnection fetchedFrom;
  std::string element;
  ExpectedArtConversion expected;
};

TEST_F(ArtUrlTest, AlbumArtIsConvertedByTheItemsServer) {
  const Resolution size(512, 512);
  // The item naming its own server is fetched from the online service, yet base and token come
  // from its host, port and accessToken attributes. In the long key, "%20y" must come back
  // unchanged after the query has been decoded once, so the percent sign itself has to be escaped
  // in the conversion URL.
  const std::vector<ItemServerCase> cases = {
      {"an item of the online service", ArtOnlineServer(), R"(<Video thumb="/library/metadata/5/thumb"/>)",
       ExpectArt(kArtLocalBase, "https://online.example.com/library/metadata/5/thumb?X-Tarn-Token=online-token", size,
                 kArtAdminToken)},
      {"an item of the local server", ServerRecord(kArtLocalIdentifier, kArtLocalBase, kArtAdminToken),
       R"(<Video thumb="/library/metadata/3/thumb"/>)",
       ExpectArt(kArtLocalBase, "http://127.0.0.1:32400/library/metadata/3/thumb", size, kArtAdminToken)},
      {"an item naming its own server", ArtOnlineServer(),
       R"(<Video host="10.0.0.9" port="32400" machineIdentifier="abcdef0123456789abcdef0123456789abcdef01" )"
       R"(accessToken="own-token" thumb="/library/metadata/9/thumb"/>)",
       ExpectArt("http://10.0.0.9:32400/", "http://127.0.0.1:32400/library/metadata/9/thumb", size, "own-token")},
      {"a picture with a long key", ServerRecord(kArtLocalIdentifier, kArtLocalBase, kArtAdminToken),
       R"(<Video thumb="/library/metadata/3/thumb/)" + std::string(600, 'x') + R"(%20y"/>)",
       ExpectArt(kArtLocalBase, "http://127.0.0.1:32400/library/metadata/3/thumb/" + std::string(600, 'x') + "%20y",
                 size, kArtAdminToken)},
  };
  // One listing's art for all of them: what it keeps does not depend on
  // the item's server.
  const ClientProfile profile;
  const ListingArt listing(profile);
  // Filled for every case in turn, as a converter fills one for every item:
  // it holds the last case's URLs when the next is written into it.
  ItemArtUrls reused;
  for (const ItemServerCase& c : cases) {
    const auto item = MakeTestItem(ItemType::Movie, c.element, "/library/sections/1/all",
                                   TarnClient::Create(c.fetchedFrom, nullptr, 60));
    std::string dlnaProfile;
    const std::string art = MakeAlbumArtResource(profile, nullptr, *item, dlnaProfile);
    EXPECT_EQ(ReadArtConversion(art), MakeExpectedArt(c.expected)) << c.name << ": " << art;
    const std::string icon = MakeIconResource(profile, nullptr, *item);
    const ItemArtUrls both = MakeItemArtResources(profile, nullptr, *item);
    EXPECT_EQ(both.albumArt, art) << c.name;
    EXPECT_EQ(both.icon, icon) << c.name;
    const ItemArtUrls listed = listing.urlsFor(nullptr, *item);
    EXPECT_EQ(listed.albumArt, art) << c.name;
    EXPECT_EQ(listed.icon, icon) << c.name;
    EXPECT_EQ(listed.albumArtProfile, dlnaProfile) << c.name;
    // Overwriting must replace the strings whole: the online service's source is longer than the
    // local one that follows it, so a leftover tail would show.
    listing.urlsFor(nullptr, *item, reused);
    EXPECT_EQ(reused.albumArt, art) << c.name;
    EXPECT_EQ(reused.icon, icon) << c.name;
    EXPECT_EQ(reused.albumArtProfile, dlnaProfile) << c.name;
  }
}

// An item without a picture gives empty strings, not a conversion URL with an empty source.
TEST_F(ArtUrlTest, NoPictureGivesNoUrl) {
  const auto item = MakeTestItem(ItemType::Movie, R"(<Video key="/library/metadata/7"/>)", "/library/sections/1/all",
                                 TarnClient::Create(ArtRemoteServer(), nullptr, 60));
  const ClientProfile profile;
  // A marker value: the out-parameter must be left untouched when there is no picture, so a caller
  // cannot take it as freshly set.
  std::string dlnaProfile = "unchanged";
  EXPECT_EQ(MakeAlbumArtResource(profile, nullptr, *item, dlnaProfile), "");
  EXPECT_EQ(dlnaProfile, "unchanged");
  EXPECT_EQ(MakeIconResource(profile, nullptr, *item), "");
  const ItemArtUrls both = MakeItemArtResources(profile, nullptr, *item);
  // The joined text is empty just when the three strings are, so one check covers them.
  EXPECT_EQ(both.icon + both.albumArt + both.albumArtProfile, "");
  // Written into the URLs of an item with a picture, nothing of them stays.
  const auto pictured = MakeTestItem(ItemType::Movie, R"(<Video thumb="/library/metadata/7/thumb"/>)",
                                     "/library/sections/1/all", TarnClient::Create(ArtRemoteServer(), nullptr, 60));
  const ListingArt listing(profile);
  ItemArtUrls reused;
  listing.urlsFor(nullptr, *pictured, reused);
  // Guards the last check: had the pictured item filled nothing, finding the strings empty
  // afterwards would prove nothing.
  ASSERT_FALSE(reused.icon.empty() || reused.albumArt.empty() || reused.albumArtProfile.empty());
  listing.urlsFor(nullptr, *item, reused);
  EXPECT_EQ(reused.icon + reused.albumArt + reused.albumArtProfile, "");
}

// An item, optionally with its container, and the picture address chosen for it, before any server
// base or conversion is added.
struct ArtUrlForItemCase {
  const char* name;
  ItemType itemType;
  std::string element;
  std::string containerElement;  // "" for no container
  std::string expected;
};

// The thumb attribute comes before a Thumb child, and both before art. A track without its own
// thumb takes the container's ahead of its own art; a movie in the same place does not. An empty
// attribute counts as missing, so thumb="" with art="/a/1" gives "/a/1".
TEST(ArtUrlForItemTest, PicksThePictureOfTheItem) {
  const std::vector<ArtUrlForItemCase> cases = {
      {"the thumb attribute", ItemType::Movie, R"(<Video thumb="/t/1" art="/a/1"><Thumb key="/t/2"/></Video>)",
       R"(<MediaContainer thumb="/c/1"/>)", "/t/1"},
      {"the first thumb child", ItemType::Movie, R"(<Video art="/a/1"><Thumb key="/t/2"/><Thumb key="/t/3"/></Video>)",
       "", "/t/2"},
      {"a track takes its container's thumb", ItemType::Track, R"(<Track art="/a/1"/>)",
       R"(<MediaContainer thumb="/c/1"/>)", "/c/1"},
      {"a track in a container without thumb takes its art", ItemType::Track, R"(<Track art="/a/1"/>)",
       R"(<MediaContainer art="/c/2"/>)", "/a/1"},
      {"a track without container takes its art", ItemType::Track, R"(<Track art="/a/1"/>)", "", "/a/1"},
      {"other items never take the container's thumb", ItemType::Movie, R"(<Video art="/a/1"/>)",
       R"(<MediaContainer thumb="/c/1"/>)", "/a/1"},
      {"an empty thumb is no picture", ItemType::Movie, R"(<Video thumb="" art="/a/1"/>)", "", "/a/1"},
      {"no picture at all", ItemType::Movie, R"(<Video thumb="" art=""/>)", R"(<MediaContainer thumb="/c/1"/>)", ""},
      {"a relative key joins the container key", ItemType::Photo, R"(<Photo thumb="thumb/4"/>)", "",
       "/library/sections/1/all/thumb/4"},
      {"an absolute URL stays", ItemType::Photo, R"(<Photo thumb="http://images.example.net/p.jpg"/>)", "",
       "http://images.example.net/p.jpg"},
  };
  for (const ArtUrlForItemCase& c : cases) {
    // No container key is passed, so the relative-key case relies on the helper's default:
    // "thumb/4" is expected under "/library/sections/1/all".
    const auto item = MakeTestItem(c.itemType, c.element);
    // The container is held here because ArtUrlForItem gets a bare pointer, which must stay valid
    // during the call; null stands for an item without a container.
    const auto container = c.containerElement.empty() ? nullptr : MakeTestContainer(c.containerElement);
    EXPECT_EQ(ArtUrlForItem(container.get(), *item), c.expected) << c.name;
  }
}

}  // namespace
