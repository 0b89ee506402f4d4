#include "server_client/ItemAccessors.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "server_client/TarnTag.h"
#include "support/SyslogCapture.h"
#include "support/TestObjects.h"

namespace {

struct TitleCase {
  const char* name;
  ItemType itemType;
  const char* xml;
  const char* containerXml;  // nullptr: listed without a container
  const char* expected;      // nullptr: no title
};

void CheckTitles(const TitleCase* begin, const TitleCase* end) {
  SyslogCapture log;
  for (const TitleCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    log.clear();
    const auto item = MakeTestItem(c->itemType, c->xml);
    const auto container = c->containerXml ? MakeTestContainer(c->containerXml) : nullptr;
    std::string title = "stale";
    EXPECT_EQ(item->displayTitle(title, container.get()), c->expected != nullptr);
    EXPECT_EQ(title, c->expected ? c->expected : "");
    const std::string failure = "Unable to find title for item of type " +
                                std::to_string(static_cast<int>(c->itemType));
    EXPECT_EQ(log.count(LOG_ERR, failure), c->expected ? 0u : 1u);
  }
}

constexpr const char* kPlain = "<MediaContainer/>";
constexpr const char* kMixed = R"(<MediaContainer mixedParents="1"/>)";
constexpr const char* kMixedWithParent = R"(<MediaContainer mixedParents="1" parentTitle="Listing"/>)";

TEST(DisplayTitleTest, EpisodesNameShowSeasonAndEpisode) {
  const TitleCase cases[] = {
      {"season and episode", ItemType::Episode,
       R"(<Video grandparentTitle="Show" parentIndex="2" index="5" title="Pilot"/>)", kPlain, "Show - S2 E5 - Pilot"},
      {"season 0", ItemType::Episode, R"(<Video grandparentTitle="Show" parentIndex="0" index="5" title="Pilot"/>)",
       kPlain, "Show - E5 - Pilot"},
      {"no season", ItemType::Episode, R"(<Video grandparentTitle="Show" index="5" title="Pilot"/>)", kPlain,
       "Show - E5 - Pilot"},
      {"no index", ItemType::Episode, R"(<Video grandparentTitle="Show" parentIndex="2" title="Pilot"/>)", kPlain,
       "Show - Pilot"},
      {"index -1", ItemType::Episode, R"(<Video grandparentTitle="Show" parentIndex="2" index="-1" title="Pilot"/>)",
       kPlain, "Show - Pilot"},
      {"no title", ItemType::Episode, R"(<Video grandparentTitle="Show" index="5"/>)", kPlain, "Show - E5 - "},
      {"container's season wins", ItemType::Episode,
       R"(<Video grandparentTitle="Show" parentIndex="2" index="5" title="Pilot"/>)",
       R"(<MediaContainer parentIndex="3"/>)", "Show - S3 E5 - Pilot"},
      {"no container", ItemType::Episode, R"(<Video grandparentTitle="Show" parentIndex="2" index="5" title="Pilot"/>)",
       nullptr, "E5 - Pilot"},
      {"mixed parents", ItemType::Episode,
       R"(<Video grandparentTitle="Show" parentIndex="2" index="5" title="Pilot"/>)", kMixed, "Show - S2 E5 - Pilot"},
      {"mixed parents, listing names the parent", ItemType::Episode,
       R"(<Video grandparentTitle="Show" parentIndex="2" index="5" title="Pilot"/>)", kMixedWithParent,
       "S2 E5 - Pilot"},
      {"mixed parents ignore the container's season", ItemType::Episode,
       R"(<Video grandparentTitle="Show" index="5" title="Pilot"/>)",
       R"(<MediaContainer mixedParents="1" parentIndex="4"/>)", "Show - E5 - Pilot"},
      {"nothing at all", ItemType::Episode, R"(<Video parentIndex="2"/>)", kPlain, nullptr},
  };
  CheckTitles(std::begin(cases), std::end(cases));
}

TEST(DisplayTitleTest, TracksFallBackToFileNamesAndNumberInMixedListings) {
  const TitleCase cases[] = {
      {"title", ItemType::Track, R"(<Track title="Song" track="Other"/>)", nullptr, "Song"},
      {"track", ItemType::Track, R"(<Track track="Song"/>)", nullptr, "Song"},
      {"encoded file name", ItemType::Track,
       R"(<Track><Media><Part file="/music/Some%20Band/My%20Song.mp3"/></Media></Track>)", nullptr, "My Song"},
      {"last file wins", ItemType::Track,
       R"(<Track><Media><Part file="/m/a.mp3"/><Part/></Media><Media><Part file="/m/b.flac"/></Media></Track>)",
       nullptr, "b"},
      {"bad escape keeps what decoded", ItemType::Track, R"(<Track><Media><Part file="/m/x/Hits%zz.mp3"/></Media></Track>)",
       nullptr, "Hits"},
      {"file name is not numbered", ItemType::Track,
       R"(<Track index="3"><Media><Part file="/m/Tune.ogg"/></Media></Track>)", kMixed, "Tune"},
      {"no title, no file", ItemType::Track, R"(<Track index="3"><Media><Part/></Media></Track>)", nullptr, nullptr},
      {"mixed: artist and number", ItemType::Track, R"(<Track title="T" index="3" grandparentTitle="A"/>)", kMixed,
       "A - 03 - T"},
      {"mixed, listing names the parent: album", ItemType::Track,
       R"(<Track title="T" index="3" parentTitle="Album" grandparentTitle="A"/>)", kMixedWithParent,
       "Album - 03 - T"},
      {"mixed, listing names the parent, item has none", ItemType::Track,
       R"(<Track title="T" index="12" grandparentTitle="A"/>)", kMixedWithParent, "12 - T"},
      {"mixed without index", ItemType::Track, R"(<Track title="T" grandparentTitle="A"/>)", kMixed, "A - T"},
      {"not mixed", ItemType::Track, R"(<Track title="T" index="3" grandparentTitle="A"/>)", kPlain, "T"},
  };
  CheckTitles(std::begin(cases), std::end(cases));
}

TEST(DisplayTitleTest, OtherTypesUseTheirOwnAttributes) {
  const TitleCase cases[] = {
      {"movie with year", ItemType::Movie, R"(<Video title="Heat" year="1995"/>)", nullptr, "Heat (1995)"},
      {"video", ItemType::Video, R"(<Video title="Home" year="2001"/>)", nullptr, "Home (2001)"},
      {"movie without year", ItemType::Movie, R"(<Video title="Heat"/>)", nullptr, "Heat"},
      {"movie without title", ItemType::Movie, R"(<Video name="Heat" year="1995"/>)", nullptr, nullptr},
      {"setting label", ItemType::Setting, R"(<Setting label="Quality" id="q"/>)", nullptr, "Quality"},
      {"setting id", ItemType::Setting, R"(<Setting id="q"/>)", nullptr, "q"},
      {"genre", ItemType::Genre, R"(<Directory genre="Rock"/>)", nullptr, "Rock"},
      {"season prefixed", ItemType::Season, R"(<Directory title="Specials"/>)", nullptr, "Season Specials"},
      {"season in capitals", ItemType::Season, R"(<Directory title="SEASON 1"/>)", nullptr, "SEASON 1"},
      {"season lower case", ItemType::Season, R"(<Directory title="season 2"/>)", nullptr, "season 2"},
      {"season without title", ItemType::Season, R"(<Directory index="2"/>)", nullptr, nullptr},
      {"artist", ItemType::Artist, R"(<Directory artist="A" title="B"/>)", nullptr, "A"},
      {"artist by title", ItemType::Artist, R"(<Directory title="B"/>)", nullptr, "B"},
      {"album", ItemType::Album, R"(<Directory title="X" year="1999" parentTitle="Band"/>)", kPlain, "X (1999)"},
      {"album in mixed listing", ItemType::Album, R"(<Directory title="X" year="1999" parentTitle="Band"/>)", kMixed,
       "Band - X (1999)"},
      {"album by album", ItemType::Album, R"(<Directory album="Y"/>)", nullptr, "Y"},
      {"album without title", ItemType::Album, R"(<Directory year="1999"/>)", kMixed, nullptr},
      {"folder", ItemType::Directory, R"(<Directory title="Films" name="n"/>)", nullptr, "Films"},
      {"folder by name", ItemType::Directory, R"(<Directory name="n"/>)", nullptr, "n"},
      {"folder without either", ItemType::Directory, R"(<Directory key="k"/>)", nullptr, nullptr},
  };
  CheckTitles(std::begin(cases), std::end(cases));
}

TEST(DisplayTitleTest, SuffixNamesServerOrSourceAndRecommender) {
  const TitleCase cases[] = {
      {"server", ItemType::Movie, R"(<Video title="Heat" serverName="Den"/>)", nullptr, "Heat (Den)"},
      {"local item", ItemType::Movie, R"(<Video title="Heat" serverName="Den" local="1"/>)", nullptr, "Heat"},
      {"not local", ItemType::Movie, R"(<Video title="Heat" serverName="Den" local="0"/>)", nullptr, "Heat (Den)"},
      {"server wins over source", ItemType::Movie, R"(<Video title="Heat" serverName="Den" sourceTitle="F"/>)",
       nullptr, "Heat (Den)"},
      {"source and recommender", ItemType::Movie, R"(<Video title="Heat" sourceTitle="F" recommender="R"/>)", nullptr,
       "Heat (from F, recommended by R)"},
      {"source", ItemType::Movie, R"(<Video title="Heat" sourceTitle="F"/>)", nullptr, "Heat (from F)"},
      {"recommender", ItemType::Movie, R"(<Video title="Heat" recommender="R"/>)", nullptr,
       "Heat (recommended by R)"},
      {"local item still names its source", ItemType::Movie,
       R"(<Video title="Heat" serverName="Den" local="1" sourceTitle="F"/>)", nullptr, "Heat (from F)"},
      {"after an episode title", ItemType::Episode, R"(<Video grandparentTitle="Show" index="1" serverName="Den"/>)",
       kPlain, "Show - E1 -  (Den)"},
  };
  CheckTitles(std::begin(cases), std::end(cases));
}

// A title kept in the item answers later questions only while it is still
// the title displayTitle would make: the item's attributes and the listing
// it is asked for may change in between, and a failing read logs each time.
TEST(DisplayTitleTest, KeptTitleFollowsTheItemAndItsListing) {
  SyslogCapture log;
  std::string title;

  const auto movie = MakeTestItem(ItemType::Movie, R"(<Video title="Heat" year="1995"/>)");
  ASSERT_TRUE(movie->keepDisplayTitle(title, nullptr));
  EXPECT_EQ(title, "Heat (1995)");
  movie->set("serverName", "Den");
  EXPECT_TRUE(movie->displayTitle(title, nullptr));
  EXPECT_EQ(title, "Heat (1995) (Den)");
  ASSERT_TRUE(movie->keepDisplayTitle(title, nullptr));
  movie->remove("year");
  EXPECT_TRUE(movie->displayTitle(title, nullptr));
  EXPECT_EQ(title, "Heat (Den)");

  // Titles of any length, kept in the item or not, answer as made and
  // follow the item's changes.
  for (const std::size_t size : {std::size_t{1}, std::size_t{23}, std::size_t{24}, std::size_t{25}, std::size_t{60}}) {
    const std::string name(size, 'x');
    SCOPED_TRACE(size);
    const auto item = MakeTestItem(ItemType::Movie, "<Video title=\"" + name + "\" year=\"1995\"/>");
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(item->keepDisplayTitle(title, nullptr));
      EXPECT_EQ(title, name + " (1995)");
      EXPECT_TRUE(item->displayTitle(title, nullptr));
      EXPECT_EQ(title, name + " (1995)");
    }
    item->set("year", "2001");
    EXPECT_TRUE(item->displayTitle(title, nullptr));
    EXPECT_EQ(title, name + " (2001)");
    ASSERT_TRUE(item->keepDisplayTitle(title, nullptr));
    EXPECT_EQ(title, name + " (2001)");
    item->set("title", "Heat");
    EXPECT_TRUE(item->keepDisplayTitle(title, nullptr));
    EXPECT_EQ(title, "Heat (2001)");
  }

  // Episodes, tracks and albums read the listing they are asked for.
  struct ListingCase {
    ItemType itemType;
    const char* xml;
    const char* firstListing;
    const char* firstTitle;
    const char* secondListing;
    const char* secondTitle;
  };
  const ListingCase listings[] = {
      {ItemType::Episode, R"(<Video grandparentTitle="Show" parentIndex="2" index="5" title="Pilot"/>)", kPlain,
       "Show - S2 E5 - Pilot", R"(<MediaContainer parentIndex="3"/>)", "Show - S3 E5 - Pilot"},
      {ItemType::Track, R"(<Track title="T" index="3" grandparentTitle="A"/>)", kPlain, "T", kMixed, "A - 03 - T"},
      {ItemType::Album, R"(<Directory title="X" parentTitle="Band"/>)", kPlain, "X", kMixed, "Band - X"},
  };
  for (const ListingCase& c : listings) {
    SCOPED_TRACE(c.xml);
    const auto item = MakeTestItem(c.itemType, c.xml);
    ASSERT_TRUE(item->keepDisplayTitle(title, MakeTestContainer(c.firstListing).get()));
    EXPECT_EQ(title, c.firstTitle);
    EXPECT_TRUE(item->displayTitle(title, MakeTestContainer(c.secondListing).get()));
    EXPECT_EQ(title, c.secondTitle);
  }

  // A title not found, or a "local" that is no number, logs at every question.
  log.clear();
  const auto untitled = MakeTestItem(ItemType::Movie, R"(<Video name="Heat"/>)");
  const auto oddLocal = MakeTestItem(ItemType::Movie, R"(<Video title="Heat" local="yes" serverName="Den"/>)");
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(untitled->keepDisplayTitle(title, nullptr));
    EXPECT_FALSE(untitled->displayTitle(title, nullptr));
    EXPECT_TRUE(oddLocal->keepDisplayTitle(title, nullptr));
    EXPECT_TRUE(oddLocal->displayTitle(title, nullptr));
    EXPECT_EQ(title, "Heat (Den)");
  }
  EXPECT_EQ(log.count(LOG_ERR, "Unable to find title for item of type 3"), 4u);
  EXPECT_EQ(log.count(LOG_ERR, "invalid local value: yes"), 4u);
}

TEST(CreatorTest, ComesFromTagsAttributesOrTheListing) {
  struct Case {
    const char* name;
    ItemType itemType;
    const char* xml;
    const char* containerXml;
    const char* expected;  // nullptr: none
  };
  const Case cases[] = {
      {"director first", ItemType::Movie, R"(<Video><Writer tag="W"/><Director tag="D"/></Video>)", nullptr, "D"},
      {"writer", ItemType::Episode, R"(<Video><Director tag=""/><Writer tag="W"/></Video>)", nullptr, "W"},
      {"movie without either", ItemType::Movie, R"(<Video><Role tag="Actor"/></Video>)", nullptr, nullptr},
      {"track artist", ItemType::Track, R"(<Track artist="A" grandparentTitle="G" title1="T1"/>)", nullptr, "A"},
      {"track album artist", ItemType::Track, R"(<Track grandparentTitle="G" title1="T1"/>)", nullptr, "G"},
      {"track title1", ItemType::Track, R"(<Track title1="T1"/>)", nullptr, "T1"},
      {"track without any", ItemType::Track, R"(<Track title="T"/>)", nullptr, nullptr},
      {"show studio", ItemType::Show, R"(<Directory studio="S" title="T"/>)", nullptr, "S"},
      {"artist title", ItemType::Artist, R"(<Directory title="B" serverName="Den"/>)", nullptr, "B (Den)"},
      {"album listing", ItemType::Album, R"(<Directory title="X"/>)", R"(<MediaContainer title2="Band"/>)", "Band"},
      {"album without listing", ItemType::Album, R"(<Directory title="X"/>)", nullptr, nullptr},
      {"photo", ItemType::Photo, R"(<Photo studio="S" artist="A"/>)", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = MakeTestItem(c.itemType, c.xml);
    const auto container = c.containerXml ? MakeTestContainer(c.containerXml) : nullptr;
    std::string creator = "stale";
    EXPECT_EQ(item->getCreator(creator, container.get()), c.expected != nullptr);
    EXPECT_EQ(creator, c.expected ? c.expected : "");
  }
}

TEST(ItemAccessorsTest, ThumbAndKeyUrl) {
  struct Case {
    const char* xml;
    const char* thumb;  // nullptr: none
    const char* keyUrl;
  };
  const Case cases[] = {
      {R"(<Video thumb="/t/1" path="/library/parts/1/file.mkv" key="/library/metadata/5"><Thumb key="/t/2"/></Video>)",
       "/t/1", "http://10.0.0.2:32400/library/parts/1/file.mkv"},
      {R"(<Video thumb="" key="/library/metadata/5"><Thumb key="/t/2"/><Thumb key="/t/3"/></Video>)", "/t/2",
       "http://10.0.0.2:32400/library/metadata/5"},
      {R"(<Video key="children"><Thumb/><Thumb key="/t/3"/></Video>)", nullptr,
       "http://10.0.0.2:32400/library/sections/1/all/children"},
      {R"(<Video key="http://elsewhere/x"/>)", nullptr, "http://elsewhere/x"},
      {R"(<Video title="T"/>)", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const auto item = MakeTestItem(ItemType::Movie, c.xml, "http://10.0.0.2:32400/library/sections/1/all");
    std::string thumb = "stale";
    EXPECT_EQ(item->getThumb(thumb), c.thumb != nullptr);
    EXPECT_EQ(thumb, c.thumb ? c.thumb : "");
    EXPECT_EQ(item->getKeyUrl(), c.keyUrl);
    // Written over a longer text the string held before.
    std::string keyUrl = "http://stale.example:1/a/much/longer/address/than/any/of/these/cases";
    item->getKeyUrlInto(keyUrl);
    EXPECT_EQ(keyUrl, c.keyUrl);
  }
}

TEST(ItemAccessorsTest, MediaKindByItemType) {
  const std::map<ItemType, int32_t> kinds = {
      {ItemType::Movie, 1}, {ItemType::Episode, 1}, {ItemType::Clip, 1},  {ItemType::Video, 1},
      {ItemType::Track, 2}, {ItemType::Photo, 3},   {ItemType::Chapter, 0}, {ItemType::Album, 0},
      {ItemType::PhotoAlbum, 0}, {ItemType::Unknown, 0},
  };
  for (const auto& [itemType, kind] : kinds) {
    EXPECT_EQ(MakeTestItem(itemType, "<Video/>")->getMediaKind(), kind) << static_cast<int>(itemType);
  }
}

TEST(ItemAccessorsTest, PositionsAreByIdentity) {
  const auto item = MakeTestItem(ItemType::Movie, R"(<Video><Media id="1"><Part/><Part/></Media><Media id="1"/></Video>)");
  ASSERT_EQ(item->media().size(), 2u);
  const auto& first = item->media()[0];
  EXPECT_EQ(item->indexOfMedia(first), 0);
  EXPECT_EQ(item->indexOfMedia(item->media()[1]), 1);
  // An equal media version is another object.
  auto twin = std::make_shared<TarnMedia>();
  twin->set("id", "1");
  EXPECT_EQ(item->indexOfMedia(twin), -1);
  EXPECT_EQ(item->indexOfMedia(nullptr), -1);

  EXPECT_EQ(IndexOfObject(first->parts(), first->parts()[1]), 1);
  EXPECT_EQ(IndexOfObject(first->parts(), std::make_shared<TarnPart>()), -1);
}

TEST(ItemAccessorsTest, FirstTagOfAKind) {
  const auto item = MakeTestItem(
      ItemType::Movie, R"(<Video><Genre tag="Rock"/><Genre tag="Pop"/><Writer/><Writer tag="W"/></Video>)");
  std::string out = "stale";
  EXPECT_TRUE(item->getFirstTag("Genre", out));
  EXPECT_EQ(out, "Rock");
  // Kinds are compared exactly.
  out = "stale";
  EXPECT_FALSE(item->getFirstTag("genre", out));
  EXPECT_EQ(out, "stale");
  // The first tag of the kind decides, even without text.
  EXPECT_FALSE(item->getFirstTag("Writer", out));
  EXPECT_EQ(out, "");

  ASSERT_EQ(item->tags().size(), 4u);
  EXPECT_EQ(item->tags()[1]->getTag(), "Pop");
  EXPECT_EQ(item->tags()[2]->getTag(), "");
}

TEST(ItemAccessorsTest, ResolutionNeedsBothSides) {
  struct Case {
    const char* xml;
    Resolution expected;
    size_t errors;
  };
  const Case cases[] = {
      {R"(<Media width="1920" height="1080"/>)", {1920, 1080}, 0},
      {R"(<Media width="1920"/>)", {0, 0}, 0},
      {R"(<Media height="1080"/>)", {0, 0}, 0},
      {R"(<Media width="wide" height="1080"/>)", {0, 0}, 1},
      {R"(<Media width="-4" height="3"/>)", {-4, 3}, 0},
  };
  SyslogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    log.clear();
    const XmlDocument document{std::string(c.xml)};
    const TarnMedia media(*document.getRootElement());
    EXPECT_EQ(media.getResolution(), c.expected);
    EXPECT_EQ(log.count(LOG_ERR, "invalid width value"), c.errors);

    // Streams answer the same, video streams from values parsed beforehand;
    // a value that does not parse is logged at every question.
    for (const char* streamType : {"1", "2", ""}) {
      SCOPED_TRACE(streamType);
      log.clear();
      TarnStream stream(*document.getRootElement());
      if (*streamType != '\0') stream.set("streamType", streamType);
      EXPECT_EQ(stream.getResolution(), c.expected);
      EXPECT_EQ(stream.getResolution(), c.expected);
      EXPECT_EQ(log.count(LOG_ERR, "invalid width value"), 2 * c.errors);
    }
  }

  // A changed size is answered at once.
  TarnStream video;
  video.set("streamType", "1");
  video.set("width", "1280");
  video.set("height", "720");
  EXPECT_EQ(video.getResolution(), Resolution(1280, 720));
  video.set("height", "536");
  EXPECT_EQ(video.getResolution(), Resolution(1280, 536));
  video.remove("width");
  EXPECT_EQ(video.getResolution(), Resolution());
  video.set("width", "640");
  video.set("streamType", "2");
  EXPECT_EQ(video.getResolution(), Resolution(640, 536));
}

TEST(MetadataTypeTest, MapsEveryItemType) {
  const std::map<int32_t, int32_t> ownTypes = {
      {4, 4},   {5, 12},  {6, 12},  {7, 5},   {9, 10},  {10, 13}, {24, 18}, {25, 22}, {26, 14},
      {28, 14}, {29, 2},  {30, 3},  {32, 8},  {33, 9},  {34, 10}, {35, 14}, {43, 20}, {44, 21},
  };
  for (int32_t type = -1; type <= 50; ++type) {
    const auto own = ownTypes.find(type);
    EXPECT_EQ(MetadataTypeForItemType(static_cast<ItemType>(type)), own != ownTypes.end() ? own->second : 1)
        << type;
  }
}

}  // namespace
