/*
 * Checks which library elements two filters keep: one sorts by kind of medium, the other picks out
 * a single element. TarnMappingFilter goes by the item type, except for plugin directories, where
 * the start of the path or key decides. AddressMatchingFilter compares a machine identifier and a
 * key made absolute. Each test runs a table of cases through match(), and a trace names the row
 * that failed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dlna_server/TarnMappingFilter.h"
#include "server_client/ItemType.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnItem.h"
#include "support/ServerRecord.h"
#include "support/TestObjects.h"

namespace {

// Builds a new filter for each call, so no case can depend on the one before it.
bool FilterKeeps(MappingFilterKind kind, const TarnItem& element) { return TarnMappingFilter(kind).match(element); }

TEST(TarnMappingFilterTest, KeepsElementsByItemTypeForEachMedium) {
  struct Case {
    ItemType type;
    bool video;
    bool music;
    bool photos;
  };
  // Genre is the one type here that all three media keep. The rows with three false values, from
  // Directory on, still pass the Any filter.
  const Case cases[] = {
      {ItemType::Movie, true, false, false},        {ItemType::Episode, true, false, false},
      {ItemType::Clip, true, false, false},         {ItemType::Video, true, false, false},
      {ItemType::Show, true, false, false},         {ItemType::Season, true, false, false},
      {ItemType::MovieDir, true, false, false},     {ItemType::Genre, true, true, true},
      {ItemType::Track, false, true, false},        {ItemType::Artist, false, true, false},
      {ItemType::Album, false, true, false},        {ItemType::Photo, false, false, true},
      {ItemType::PhotoAlbum, false, false, true},   {ItemType::Directory, false, false, false},
      {ItemType::Playlist, false, false, false},    {ItemType::Chapter, false, false, false},
      {ItemType::Podcast, false, false, false},     {ItemType::Unknown, false, false, false},
      {ItemType::SettingsDir, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The element has no client and no XML of its own, so the type alone has to decide.
    const TarnItem element(nullptr, c.type, "/library/sections/1/all");
    EXPECT_TRUE(FilterKeeps(MappingFilterKind::Any, element));
    EXPECT_EQ(FilterKeeps(MappingFilterKind::Video, element), c.video);
    EXPECT_EQ(FilterKeeps(MappingFilterKind::Music, element), c.music);
    EXPECT_EQ(FilterKeeps(MappingFilterKind::Photos, element), c.photos);
    // A kind that is none of the four above must keep nothing, not even what Any keeps. This pins
    // the fall-through result for values outside the known kinds.
    EXPECT_FALSE(FilterKeeps(static_cast<MappingFilterKind>(4), element));
  }
}

TEST(TarnMappingFilterTest, KeepsPluginDirectoriesByTheStartOfTheirKeyIgnoringCase) {
  struct Case {
    const char* xml;
    bool video;
    bool music;
    bool photos;
  };
  // A path attribute wins over the key: "/video/x" with path "/MUSIC/radio" counts as music and
  // not as video. The match needs the leading slash, the plural "/photos" and the start of the
  // text, so "/system/plugins/videos" belongs to no medium.
  const Case cases[] = {
      {R"(<Directory key="/Video/Trailers"/>)", true, false, false},
      {R"(<Directory key="/video/x" path="/MUSIC/radio"/>)", false, true, false},
      {R"(<Directory key="/photos/albums"/>)", false, false, true},
      {R"(<Directory key="/photo/albums"/>)", false, false, false},
      {R"(<Directory key="/system/plugins/videos"/>)", false, false, false},
      {R"(<Directory key="video/relative"/>)", false, false, false},
      {R"(<Directory title="no key"/>)", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const auto element = MakeTestItem(ItemType::PluginDir, c.xml, "/channels/recentlyViewed");
    EXPECT_TRUE(FilterKeeps(MappingFilterKind::Any, *element));
    EXPECT_EQ(FilterKeeps(MappingFilterKind::Video, *element), c.video);
    EXPECT_EQ(FilterKeeps(MappingFilterKind::Music, *element), c.music);
    EXPECT_EQ(FilterKeeps(MappingFilterKind::Photos, *element), c.photos);
    EXPECT_FALSE(FilterKeeps(static_cast<MappingFilterKind>(4), *element));
  }
}

TEST(AddressMatchingFilterTest, KeepsTheElementOfOneServerAndKeyUrl) {
  const auto serverOne = TarnClient::Create(ServerRecord("machine-1", "http://10.0.0.2:32400/", "t1"), nullptr, 60);
  const auto serverTwo = TarnClient::Create(ServerRecord("machine-2", "http://10.0.0.3:32400/", "t2"), nullptr, 60);
  // Only the machine identifier of the server is compared.
  const AddressMatchingFilter filter(ServerRecord("machine-1", "http://elsewhere/", "other"), "/library/metadata/5");
  // The kind stays Any although match() is far narrower, so code that looks at kind() alone can't
  // tell this filter from one that keeps everything.
  EXPECT_EQ(filter.kind(), MappingFilterKind::Any);

  struct Case {
    const char* xml;
    std::shared_ptr<TarnClient> client;
    bool kept;
  };
  // The key comparison respects case, unlike the plugin directory test above:
  // "/Library/metadata/5" is refused. A null client with no server in the XML leaves nothing to
  // compare and is refused too.
  const Case cases[] = {
      {R"(<Video key="/library/metadata/5"/>)", serverOne, true},
      {R"(<Video key="/library/metadata/5"/>)", serverTwo, false},
      {R"(<Video key="/library/metadata/5"/>)", nullptr, false},
      {R"(<Video key="/library/metadata/6"/>)", serverOne, false},
      {R"(<Video key="/Library/metadata/5"/>)", serverOne, false},
      // A key relative to the listing is compared once made absolute.
      {R"(<Video key="5"/>)", serverOne, true},
      // The element's own server comes before its client's.
      {R"(<Video key="/library/metadata/5" host="10.0.0.9" port="32400" machineIdentifier="machine-1"/>)", serverTwo,
       true},
      {R"(<Video key="/library/metadata/5" host="10.0.0.9" port="32400" machineIdentifier="machine-2"/>)", serverOne,
       false},
      // Without a host the element names no server of its own.
      {R"(<Video key="/library/metadata/5" port="32400" machineIdentifier="machine-2"/>)", serverOne, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // The third argument is the listing's path, against which a relative key is resolved: "5"
    // becomes "/library/metadata/5".
    const auto element = MakeTestItem(ItemType::Movie, c.xml, "/library/metadata", c.client);
    EXPECT_EQ(filter.match(*element), c.kept);
  }
}

}  // namespace
