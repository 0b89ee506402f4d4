/*
 * Builds items from XML text and checks which lists their child elements land in, how their
 * attributes read, and what is written back on serializing. Describe walks an item's lists and
 * turns the tree into one line of text, with DescribeMedia, AddList and WithLists doing the
 * nesting, so whole trees can be compared as strings. Other tests pick single objects out of the
 * lists, keep some after the item and document are destroyed, or compare the events of a
 * RecordingWriter. Two tests share kListing, so editing it affects both. Several tests run on a
 * tree document and on a packed one, expecting the same result from both.
 */
#include "server_client/TarnItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/media/Resolution.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "server_client/MakeItem.h"
#include "server_client/TarnAsset.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnImage.h"
#include "server_client/TarnItemContainer.h"
#include "server_client/TarnLocation.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPackage.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnPreference.h"
#include "server_client/TarnStream.h"
#include "server_client/TarnTag.h"
#include "support/RecordingWriter.h"

namespace {

// A compact picture of an object tree: an object is its element name ("-"
// when it has none), "#<type>" for items, then "{list=[...] ...}" for every
// non-empty list.
std::string Describe(const TarnItem& item);

// The dash keeps objects without an element name countable: the two settings of the listed movie
// print as [-,-], where empty names would leave just a comma.
std::string Name(const TarnObject& object) {
  const std::string name = object.ElementName();
  return name.empty() ? "-" : name;
}

// Adds one "name=[...]" entry to lists, or nothing when there are no objects, which is why
// expected strings never mention an empty list. Each pointer is dereferenced without a check, so
// the vector must hold no null.
template <typename Object, typename DescribeOne>
void AddList(std::vector<std::string>& lists, const char* name, const std::vector<std::shared_ptr<Object>>& objects,
             DescribeOne describe) {
  if (objects.empty()) return;
  std::string text = std::string(name) + "=[";
  // The separator goes before each entry except the first. The describe callable has to return a
  // std::string, because a character pointer cannot be added to another one.
  for (size_t i = 0; i < objects.size(); ++i) text += (i ? "," : "") + describe(*objects[i]);
  lists.push_back(text + "]");
}

// Returns head unchanged when nothing was listed, so a part without streams is plain "Part", while
// one with a single stream becomes "Part{streams=[Stream]}".
std::string WithLists(std::string head, const std::vector<std::string>& lists) {
  if (lists.empty()) return head;
  head += "{";
  for (size_t i = 0; i < lists.size(); ++i) head += (i ? " " : "") + lists[i];
  return head + "}";
}

// Goes two levels down, from media to parts to streams, calling WithLists at each level so that
// the braces nest. Streams placed directly under a media element are not printed, since only its
// parts are visited.
std::string DescribeMedia(const TarnMedia& media) {
  std::vector<std::string> lists;
  AddList(lists, "parts", media.parts(), [](const TarnPart& part) {
    std::vector<std::string> streams;
    AddList(streams, "streams", part.streams(), [](const TarnStream& s) { return Name(s); });
    return WithLists(Name(part), streams);
  });
  return WithLists(Name(media), lists);
}

// The order of the AddList calls below is the order of the lists in the text, not the order of
// elements in the document. Moving a call or adding one for a list that is filled means updating
// the expected strings of the listing test.
std::string Describe(const TarnItem& item) {
  const auto name = [](const TarnObject& object) { return Name(object); };
  // Recurses for lists that hold items, so their own lists are printed too. Lists of simpler
  // objects use the name callable above and show just the element name.
  const auto nested = [](const TarnItem& child) { return Describe(child); };
  std::vector<std::string> lists;
  AddList(lists, "media", item.media(), DescribeMedia);
  AddList(lists, "locations", item.locations(), name);
  AddList(lists, "thumbs", item.thumbs(), name);
  AddList(lists, "arts", item.arts(), name);
  AddList(lists, "clearLogos", item.clearLogos(), name);
  AddList(lists, "themes", item.themes(), name);
  AddList(lists, "images", item.images(), name);
  AddList(lists, "originalImages", item.originalImages(), name);
  AddList(lists, "packages", item.packages(), name);
  AddList(lists, "stations", item.stations(), nested);
  AddList(lists, "settings", item.settings(), name);
  AddList(lists, "popularLeaves", item.popularLeaves(), nested);
  AddList(lists, "children", item.children(), nested);
  AddList(lists, "guids", item.guids(), nested);
  AddList(lists, "related", item.related(), nested);
  AddList(lists, "tags", item.tags(), name);
  // The parent is a single pointer that may be null, so it bypasses AddList and is printed without
  // brackets, as in "parent=Directory#30".
  if (item.parent()) lists.push_back("parent=" + Describe(*item.parent()));
  for (const auto& [group, extras] : item.extras()) {
    // The joined label is a temporary that lives until the call returns, which is long enough
    // because AddList copies it into its own string.
    AddList(lists, ("extras:" + group).c_str(), extras->items(), nested);
  }
  // The item type is printed as its number, so a movie made from a Video element starts with
  // "Video#3". Renumbering ItemType therefore breaks the expected strings even when parsing is
  // unchanged.
  return WithLists(Name(item) + "#" + std::to_string(static_cast<int>(item.itemType())), lists);
}

// A library listing with one of each kind of entry the object model meets.
constexpr const char* kListing = R"(
<MediaContainer size="9" identifier="com.tarnapp.plugins.library">
  <Video type="movie" key="/library/metadata/1" title="Movie" year="2001">
    <Media id="10" container="mkv" videoCodec="h264">
      <Part id="11" key="/library/parts/11/file.mkv" container="mkv">
        <Stream streamType="1" codec="h264" index="0"/>
        <Stream streamType="2" codec="aac" index="1" selected="1"/>
        <Stream streamType="3" format="srt" key="/library/streams/5"/>
        <Chapter start="0"/>
      </Part>
      <Part id="12"/>
      <Stream streamType="1"/>
    </Media>
    <Media id="13"/>
    <Location path="/movies"/>
    <Thumb key="/t"/><Art key="/a"/><ClearLogo key="/c"/><Theme key="/m"/>
    <Package id="p"/>
    <Image type="coverPoster"/><OriginalImage type="background"/>
    <Genre tag="Drama"/><Director tag="Someone"/><Role tag="Actor" role="Lead"/>
    <Video type="clip" title="not nested in a movie"/>
    <Guid id="imdb://tt1"/><Guid id="tmdb://2"/>
    <Parent><Directory type="show" title="first"/></Parent>
    <Parent><Directory type="season" title="second"/><Video/></Parent>
    <Parent/>
    <Extras><Video type="clip" title="trailer"/><Video type="clip" title="featurette"/></Extras>
    <Extras><Video title="interview"/></Extras>
    <Related>
      <Hub title="More">
        <Video type="movie" title="other"/>
        <Directory type="show" title="show"/>
      </Hub>
    </Related>
    <Preferences><Setting id="s1"/><Other id="ignored"/><Setting id="s2"/></Preferences>
    <Stations><Playlist title="radio"/></Stations>
    <PopularLeaves><Track title="hit"/></PopularLeaves>
    <Children><Video type="episode"/><Directory settings="1"/></Children>
  </Video>
  <Video type="episode" key="/library/metadata/2" grandparentTitle="Show" index="3" parentIndex="1">
    <Media><Part><Stream streamType="1"/></Part></Media>
  </Video>
  <Track key="/library/metadata/3" title="Song"><Media audioCodec="mp3"><Part/></Media></Track>
  <Photo key="/library/metadata/4" title="Picture"><Media container="jpeg"><Part/></Media></Photo>
  <Directory type="season" key="/library/metadata/5/children"><Video type="movie"/><Track/></Directory>
  <Directory type="album" key="/library/metadata/6/children"><Track type="chapter"/><Video/></Directory>
  <Directory type="audiobook"><Track/></Directory>
  <Directory key="/library/sections" title="Server" host="127.0.0.1" port="4" machineIdentifier="m"/>
  <Hub hubIdentifier="movie.recent"><Video type="movie"/><Directory type="show"/></Hub>
</MediaContainer>
)";

// Runs every top-level element of kListing through makeItem and compares the resulting tree as
// text. For the movie, the two Extras elements end up as one group of three clips, including the
// interview that states no type. Preferences yields its two Setting children and drops the Other
// between them, and the clip placed directly in the movie is kept as a tag.
TEST(TarnItemTest, ListingChildrenBecomeTheirClassesAndLists) {
  const XmlDocument document{std::string(kListing)};
  // Each makeItem call below gets this container along with the element, and the key given here is
  // what every item must report as its containerKey.
  auto container = std::make_shared<TarnContainer>(nullptr, "/library/sections/1/all");
  container->readAttributes(*document.getRootElement());
  const std::vector<XmlNode> elements = document.getRootElement()->getChildElements();

  // One string for each top-level element, in document order. The enclosing element can decide a
  // child's type: the season's Video is 4 although it says movie, the album's Track is 9 although
  // it says chapter, and the audiobook's Track is 25. A child that does not fit goes to tags, as
  // the season's Track and the album's Video do.
  const char* const expected[] = {
      "Video#3{media=[Media{parts=[Part{streams=[Stream,Stream,Stream]},Part]},Media] locations=[-] "
      "thumbs=[Thumb] arts=[Art] clearLogos=[ClearLogo] themes=[Theme] images=[Image] "
      "originalImages=[OriginalImage] packages=[Package] stations=[Playlist#36] settings=[-,-] "
      "popularLeaves=[Track#9] children=[Video#4,Directory#37] guids=[Guid#40,Guid#40] "
      "related=[Hub#42{children=[Video#3,Video#3,Directory#29] tags=[Directory]}] "
      "tags=[Genre,Director,Role,Video] parent=Directory#30 "
      "extras:Extras=[Video#5,Video#5,Video#5]}",
      "Video#4{media=[Media{parts=[Part{streams=[Stream]}]}]}",
      "Track#9{media=[Media{parts=[Part]}]}",
      "Photo#10{media=[Media{parts=[Part]}]}",
      "Directory#30{children=[Video#4] tags=[Track]}",
      "Directory#33{children=[Track#9] tags=[Video]}",
      "Directory#44{children=[Track#25]}",
      "Directory#26",
      "Hub#42{children=[Video#3] tags=[Directory]}",
  };
  // Has to stop the test on a mismatch, because the loop uses the same index for both arrays and
  // would read past the end of expected if the listing had grown.
  ASSERT_EQ(elements.size(), std::size(expected));
  for (size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(i);
    const std::shared_ptr<TarnItem> item = makeItem(nullptr, container, elements[i]);
    ASSERT_TRUE(item);
    EXPECT_EQ(Describe(*item), expected[i]);
    EXPECT_EQ(item->containerKey(), "/library/sections/1/all");
    EXPECT_TRUE(item->elementFlag());
  }
}

// The text from Describe shows names and types only, so this test reads attributes by position to
// prove that each object kept its own values and its place in the list.
TEST(TarnItemTest, ChildObjectsKeepTheirAttributesAndOrder) {
  const XmlDocument document{std::string(kListing)};
  const XmlNode movieElement = document.getRootElement()->getChildElements().front();
  // Built directly instead of through makeItem, so the item type and the container key are the
  // ones passed here.
  const TarnItem movie(nullptr, ItemType::Movie, "/key", &movieElement);

  EXPECT_EQ(movie.getOrDefault("title", ""), "Movie");
  const TarnPart& part = *movie.media().at(0)->parts().at(0);
  EXPECT_EQ(part.getOrDefault("key", ""), "/library/parts/11/file.mkv");
  EXPECT_EQ(part.streams().at(1)->getOrDefault("codec", ""), "aac");
  EXPECT_EQ(part.streams().at(2)->getOrDefault("format", ""), "srt");
  EXPECT_EQ(movie.tags().at(2)->kind(), "Role");
  EXPECT_EQ(movie.tags().at(2)->getOrDefault("role", ""), "Lead");
  // Index 1 is the second Setting, because the Other element between the two takes no place in the
  // list.
  EXPECT_EQ(movie.settings().at(1)->getOrDefault("id", ""), "s2");
  EXPECT_EQ(movie.guids().at(1)->getOrDefault("id", ""), "tmdb://2");
  // Of the three Parent elements the last one with content wins: "second" replaces "first", and
  // the empty Parent after it does not clear the result.
  EXPECT_EQ(movie.parent()->getOrDefault("title", ""), "second");
  const auto& extras = movie.extras().at("Extras")->items();
  EXPECT_EQ(extras.at(0)->getOrDefault("title", ""), "trailer");
  // The interview sits in the second Extras element, so index 2 shows that it was appended after
  // the two clips of the first one.
  EXPECT_EQ(extras.at(2)->getOrDefault("title", ""), "interview");
  EXPECT_EQ(movie.extras().at("Extras")->ElementName(), "Extras");
  // Nested items share the client and container key of the item.
  EXPECT_EQ(movie.related().at(0)->children().at(0)->containerKey(), "/key");
  EXPECT_EQ(movie.children().at(0)->containerKey(), "/key");
}

// A part's streams are read from the part's "Stream" children only, in order,
// from either document form, and each stays usable after the item and the
// document that made it are gone.
TEST(TarnItemTest, PartStreamsOutliveTheirItemAndDocument) {
  // The Extra element between the streams carries a codec as well, so reading it as a stream would
  // raise the count to four and shift the aac stream away from index 1.
  constexpr std::string_view kMovie =
      R"(<MediaContainer><Video type="movie" title="M"><Media><Part key="/p">)"
      R"(<Stream streamType="1" codec="h264" width="1920" height="1080"/><Extra codec="no"/>)"
      R"(<Stream streamType="2" codec="aac" selected="1"/><Stream streamType="3" format="srt"/>)"
      R"(</Part><Part key="/q"/></Media></Video></MediaContainer>)";
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "tree");
    std::vector<std::shared_ptr<TarnStream>> streams;
    std::shared_ptr<TarnPart> emptyPart;
    {
      const std::shared_ptr<PackedXmlDocument> document =
          packed ? PackedXmlDocument::Packed(kMovie) : PackedXmlDocument::Tree(std::string(kMovie));
      // Confirms that the document really has the form this pass is meant for; otherwise both
      // passes could run on the same form and the other would go untested.
      ASSERT_EQ(document->isPacked(), packed);
      const XmlNode element = document->getRootElement()->getChildElements().front();
      auto item = std::make_shared<TarnItem>(nullptr, ItemType::Movie, "/key", &element);
      // This is a reference into the item, so it must not be used once the block ends. What is
      // needed later is copied out of it as shared pointers.
      const auto& parts = item->media().at(0)->parts();
      ASSERT_EQ(parts.size(), 2u);
      // Copying the vector makes the test a co-owner of each stream. When the block closes, the
      // item, the element and the document are gone, and the checks below depend on what the
      // streams hold themselves.
      streams = parts[0]->streams();
      emptyPart = parts[1];
    }
    EXPECT_TRUE(emptyPart->streams().empty());
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]->getOrDefault("codec", ""), "h264");
    EXPECT_EQ(streams[0]->getResolution(), Resolution(1920, 1080));
    EXPECT_EQ(streams[1]->getOrDefault("codec", ""), "aac");
    EXPECT_TRUE(streams[1]->isSelected());
    // The argument is the fallback for an absent streamType, so a stream that lost its attributes
    // along with the document would give 0 here.
    EXPECT_EQ(streams[2]->streamTypeOr(0), kSubtitleStream);
    EXPECT_EQ(streams[2]->getFormat(), "srt");
    // Each stream is an object of its own: changing one leaves the others.
    streams[0]->set("codec", "hevc");
    EXPECT_EQ(streams[0]->getOrDefault("codec", ""), "hevc");
    EXPECT_EQ(streams[1]->getOrDefault("codec", ""), "aac");
    for (const auto& stream : streams) EXPECT_EQ(stream->ElementName(), "Stream");
  }
}

// Tags are kept in document order among other children, from either
// document form and past any count, each an object of its own that outlives
// the item.
TEST(TarnItemTest, TagsKeepTheirOrderKindsAndAttributes) {
  // Kinds repeat every five tags, so tag 7 is a Role (7 % 5 = 2). Neighbouring tags always differ
  // in kind, which makes a swap visible.
  const char* const kinds[] = {"Genre", "Director", "Role", "Country", "Writer"};
  std::string xml = R"(<MediaContainer><Video type="movie" title="M">)";
  std::vector<std::string> expected;
  for (int i = 0; i < 45; ++i) {
    // Puts a Thumb in front of tags 3, 10, 17, 24, 31 and 38, so the tags are not one unbroken run
    // and the reader has to keep their order across other children.
    if (i % 7 == 3) xml += R"(<Thumb key="/t"/>)";
    const std::string kind = kinds[i % std::size(kinds)];
    xml += "<" + kind + R"( tag="t)" + std::to_string(i) + R"(" id=")" + std::to_string(i) + R"("/>)";
    expected.push_back(kind + ":t" + std::to_string(i));
  }
  xml += R"(<Media><Part/></Media></Video></MediaContainer>)";
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "tree");
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{33}, expected.size()}) {
      SCOPED_TRACE(count);
      // The first `count` tags and the thumbs between them.
      std::string cut = xml;
      if (count < expected.size()) {
        // Finds the first tag to leave out by its kind and number. For a count of 32 that is the
        // Role with tag t32 (32 % 5 = 2); everything from there on is replaced by the same ending
        // the full text has. A count of 45 skips this and uses the whole text.
        const std::size_t end = cut.find("<" + std::string(kinds[count % std::size(kinds)]) + R"( tag="t)" +
                                         std::to_string(count) + R"(")");
        cut = cut.substr(0, end) + R"(<Media><Part/></Media></Video></MediaContainer>)";
      }
      std::vector<std::shared_ptr<TarnTag>> tags;
      {
        const std::shared_ptr<PackedXmlDocument> document =
            packed ? PackedXmlDocument::Packed(cut) : PackedXmlDocument::Tree(cut);
        ASSERT_EQ(document->isPacked(), packed);
        const XmlNode element = document->getRootElement()->getChildElements().front();
        const auto item = std::make_shared<TarnItem>(nullptr, ItemType::Movie, "/key", &element);
        // The media element follows all the tags, so finding it shows that reading went on to the
        // end of the item whatever the number of tags.
        EXPECT_EQ(item->media().size(), 1u);
        // The first Thumb stands just before tag 3, so cuts at 0 and 1 contain none and the longer
        // ones contain at least one.
        EXPECT_EQ(item->thumbs().empty(), count < 3);
        tags = item->tags();
      }
      // The loop below indexes tags up to count, so a shorter list must end the test here.
      ASSERT_EQ(tags.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(tags[i]->kind() + ":" + tags[i]->getTag(), expected[i]);
        EXPECT_EQ(tags[i]->ElementName(), tags[i]->kind());
        EXPECT_EQ(tags[i]->getOrDefault("id", ""), std::to_string(i));
      }
      // Needs a second tag to compare with, which the counts 0 and 1 do not provide.
      if (count >= 2) {
        tags[0]->set("tag", "changed");
        EXPECT_EQ(tags[0]->getTag(), "changed");
        EXPECT_EQ(tags[1]->getTag(), "t1");
      }
    }
  }
}

// Only the exact names go to their own lists: a name one letter short or
// long, of the same size but another name, or in another case is a tag of
// its own kind, read in place or from a tree alike.
TEST(TarnItemTest, NamesNearAListsNameAreTags) {
  // Each entry is close to a name from the listing: "Ar" and "Arts" surround Art, "Mediq" has the
  // length of Media, and "art" differs from Art only in case. Matching by prefix, by length or
  // without regard to case would send some of them to the wrong list.
  const char* const names[] = {
      "Ar",       "Arts",      "art",     "ART",        "Gui",          "Guide",         "Medi",
      "Mediq",    "Media_",    "Thumbs",  "Themes",     "Imagex",       "Parents",       "Extra",
      "Packages", "Relate",    "Locations", "Childre",  "Station",      "ClearLog",      "ClearLogos",
      "Prefs",    "Preference", "Preferencess", "PopularLeave", "PopularLeavex", "OriginalImagE", "Videos",
      "Track_"};
  std::string xml = R"(<MediaContainer><Video type="movie" title="M">)";
  // Every element carries its own name as its tag value, so the loop below can check kind and
  // value against the same entry.
  for (const char* name : names) xml += std::string("<") + name + R"( tag=")" + name + R"("/>)";
  xml += "</Video></MediaContainer>";
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "tree");
    const std::shared_ptr<PackedXmlDocument> document =
        packed ? PackedXmlDocument::Packed(xml) : PackedXmlDocument::Tree(xml);
    ASSERT_EQ(document->isPacked(), packed);
    const XmlNode element = document->getRootElement()->getChildElements().front();
    const TarnItem item(nullptr, ItemType::Movie, "/key", &element);
    ASSERT_EQ(item.tags().size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
      EXPECT_EQ(item.tags()[i]->kind(), names[i]);
      EXPECT_EQ(item.tags()[i]->getTag(), names[i]);
    }
    // Covers every other list that Describe prints, plus extras and the parent, so a name that was
    // stored as a tag and also in a list would be noticed.
    EXPECT_TRUE(item.media().empty() && item.locations().empty() && item.thumbs().empty() && item.arts().empty() &&
                item.clearLogos().empty() && item.themes().empty() && item.images().empty() &&
                item.originalImages().empty() && item.packages().empty() && item.stations().empty() &&
                item.settings().empty() && item.popularLeaves().empty() && item.children().empty() &&
                item.guids().empty() && item.related().empty() && item.extras().empty() && !item.parent());
  }
}

// With no element there is no name and no attribute, but the item type is still the one passed in.
TEST(TarnItemTest, ItemWithoutElementIsEmpty) {
  const TarnItem item(nullptr, ItemType::Track, "/c");
  EXPECT_EQ(item.ElementName(), "");
  EXPECT_TRUE(item.properties().empty());
  EXPECT_EQ(item.itemType(), ItemType::Track);

  RecordingWriter writer;
  item.Serialize(writer);
  // The two spaces are an empty element name between "start" and "flag". The flag appears even
  // though no element was given.
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start  flag", "end-empty"}));
}

// The source lists its children in mixed order to show that the output order does not depend on
// it: media, tags, children, arts, thumbs, themes, guids, images, original images, then extras.
// Locations, clear logos, packages, stations, preferences, popular leaves, related items and the
// parent are read but not written.
TEST(TarnItemTest, SerializeWritesChildrenInFixedOrderAndLeavesOthersOut) {
  const XmlDocument document{std::string(R"(
    <Video type="movie" title="M" year="2001" rating="7.5">
      <Extras><Video type="clip" title="b"/></Extras>
      <OriginalImage url="o"/><Image url="i"/><Guid id="g"/><Theme key="t"/><Thumb key="th"/><Art key="a"/>
      <Children><Video type="episode" index="1"/></Children>
      <Genre tag="Drama"/>
      <Media bitrate="800"><Part size="9"><Stream selected="1"/></Part></Media>
      <Location path="/x"/><ClearLogo key="c"/><Package id="p"/><Stations><Playlist/></Stations>
      <Preferences><Setting id="s"/></Preferences><PopularLeaves><Track/></PopularLeaves>
      <Related><Hub/></Related><Parent><Directory type="show"/></Parent>
    </Video>)")};
  const TarnItem movie(nullptr, ItemType::Movie, "", document.getRootElement().get());
  RecordingWriter writer;
  movie.Serialize(writer);
  // Attributes come out sorted by name, each followed by the number of its type. The episode is
  // written directly in the movie with no Children element around it, whereas extras get a
  // wrapping element whose size is an integer and which has no "child" event before it.
  const std::vector<std::string> expected = {
      "start Video flag", "typed rating=7.5 2", "typed title=M 0", "typed type=movie 0", "typed year=2001 1",
      "end-start-tag",
      "child", "start Media", "typed bitrate=800 1", "end-start-tag",
      "child", "start Part", "typed size=9 1", "end-start-tag",
      "child", "start Stream", "typed selected=1 3", "end-empty",
      "end Part", "end Media",
      "child", "start Genre", "typed tag=Drama 0", "end-empty",
      "child", "start Video flag", "typed index=1 1", "typed type=episode 0", "end-empty",
      "child", "start Art", "typed key=a 0", "end-empty",
      "child", "start Thumb", "typed key=th 0", "end-empty",
      "child", "start Theme", "typed key=t 0", "end-empty",
      "child", "start Guid flag", "typed id=g 0", "end-empty",
      "child", "start Image", "typed url=i 0", "end-empty",
      "child", "start OriginalImage", "typed url=o 0", "end-empty",
      "start Extras", "attr size=int:1", "end-start-tag",
      "child", "start Video flag", "typed title=b 0", "typed type=clip 0", "end-empty",
      "end Extras",
      "end Video",
  };
  EXPECT_EQ(writer.events, expected);
}

TEST(TarnItemTest, AddToContainerGroupsByName) {
  TarnItem item(nullptr, ItemType::Movie, "");
  auto first = std::make_shared<TarnItem>(nullptr, ItemType::Clip, "");
  auto second = std::make_shared<TarnItem>(nullptr, ItemType::Clip, "");
  auto other = std::make_shared<TarnItem>(nullptr, ItemType::Clip, "");
  // Creates the group on first use and appends to it afterwards; the Bonus call in between shows
  // that groups stay apart.
  item.addToContainer("Extras", first);
  item.addToContainer("Bonus", other);
  item.addToContainer("Extras", second);
  ASSERT_EQ(item.extras().size(), 2u);
  // Compares shared pointers, so the group must hold the very objects that were added, in the
  // order of the calls, and not copies with equal content.
  EXPECT_EQ(item.extras().at("Extras")->items(), (TarnItem::ItemList{first, second}));
  EXPECT_EQ(item.extras().at("Bonus")->items(), (TarnItem::ItemList{other}));
  EXPECT_EQ(item.extras().at("Bonus")->ElementName(), "Bonus");
}

}  // namespace
