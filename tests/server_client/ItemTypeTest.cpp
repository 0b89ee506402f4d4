/*
 * Checks how an XML element is sorted into an ItemType from its element name, its type, settings
 * and search attributes and, for some directories, the content property of the container around
 * it. One table of elements goes through two helpers, one parsing the text into an XmlDocument and
 * one reading its packed form, so both readers have to agree on each row. The remaining tests
 * cover the influence of the parent container and the syslog line that goes with an Unknown
 * result.
 */
#include "server_client/ItemType.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "server_client/PropertyContainer.h"
#include "support/SyslogCapture.h"

namespace {

// The first element of `xml` classified inside `parent`.
ItemType Classify(const std::string& xml, const std::shared_ptr<const PropertyContainer>& parent = nullptr) {
  // The document owns the tree and ends with this function; that works because the result is a
  // plain value which refers to nothing in the tree.
  const XmlDocument document(xml);
  return GetItemType(parent, *document.getRootElement());
}

// The same read from the packed form of `xml`, as cached listings are.
ItemType ClassifyPacked(const std::string& xml, const std::shared_ptr<const PropertyContainer>& parent = nullptr) {
  const std::shared_ptr<PackedXmlDocument> document = PackedXmlDocument::Packed(xml);
  if (!document) {
    // ADD_FAILURE records the failure and carries on, which suits a function that must return a
    // value; the fatal ASSERT macros can be used only where the function returns void.
    ADD_FAILURE() << "not packed: " << xml;
    return ItemType::Unknown;
  }
  return GetItemType(parent, *document->getRootElement());
}

// The parent has content as its single property, so a changed result in a test can be traced to
// that value alone.
std::shared_ptr<const PropertyContainer> ContainerWithContent(const std::string& content) {
  auto container = std::make_shared<PropertyContainer>();
  container->set("content", content);
  return container;
}

TEST(ItemTypeTest, ClassifiesEveryRow) {
  struct Case {
    const char* xml;
    ItemType expected;
  };
  // The Directory rows pin the order of the checks. An empty type counts as no type, so type=""
  // with settings="1" gives SettingsDir. With settings="0" and search="1" the settings check does
  // not hold and the search check gives SearchDir. The flag has to be "1": search="true" ends at
  // plain Directory.
  const Case cases[] = {
      {R"(<Video type="movie"/>)", ItemType::Movie},
      {R"(<Video type="episode"/>)", ItemType::Episode},
      {R"(<Video type="clip"/>)", ItemType::Clip},
      {R"(<Video type="trailer"/>)", ItemType::Video},
      {R"(<Video/>)", ItemType::Video},
      {R"(<Video type="Movie"/>)", ItemType::Video},  // case-sensitive
      {R"(<Track type="chapter"/>)", ItemType::Chapter},
      {R"(<Track type="track"/>)", ItemType::Track},
      {R"(<Track/>)", ItemType::Track},
      {R"(<Podcast type="movie"/>)", ItemType::Podcast},
      {R"(<PopularLeaves/>)", ItemType::PopularLeaves},
      {R"(<Related/>)", ItemType::Related},
      {R"(<Hub type="movie"/>)", ItemType::Hub},
      {R"(<Directory type="show"/>)", ItemType::Show},
      {R"(<Directory type="season"/>)", ItemType::Season},
      {R"(<Directory type="movie"/>)", ItemType::MovieDir},
      {R"(<Directory type="artist"/>)", ItemType::Artist},
      {R"(<Directory type="album" settings="1"/>)", ItemType::Album},  // a type wins over settings
      {R"(<Directory type="photo"/>)", ItemType::PhotoAlbum},
      {R"(<Directory type="photoalbum"/>)", ItemType::PhotoAlbum},
      {R"(<Directory type="genre"/>)", ItemType::Genre},
      {R"(<Directory type="plugin"/>)", ItemType::PluginDir},
      {R"(<Directory type="author"/>)", ItemType::Author},
      {R"(<Directory type="audiobook"/>)", ItemType::Audiobook},
      {R"(<Directory settings="1" search="1"/>)", ItemType::SettingsDir},
      {R"(<Directory type="" settings="1"/>)", ItemType::SettingsDir},
      {R"(<Directory search="1"/>)", ItemType::SearchDir},
      {R"(<Directory settings="0" search="1"/>)", ItemType::SearchDir},
      {R"(<Directory type="Show"/>)", ItemType::Directory},
      {R"(<Directory type="unknown" search="1"/>)", ItemType::Directory},  // search counts only untyped
      {R"(<Directory search="true"/>)", ItemType::Directory},
      {R"(<Directory/>)", ItemType::Directory},
      {R"(<Artist/>)", ItemType::Artist},
      {R"(<Album/>)", ItemType::Album},
      {R"(<Playlist/>)", ItemType::Playlist},
      {R"(<Genre/>)", ItemType::Genre},
      {R"(<Photo/>)", ItemType::Photo},
      {R"(<Setting/>)", ItemType::Setting},
      {R"(<Release/>)", ItemType::Release},
      {R"(<Package/>)", ItemType::Package},
      {R"(<Timeline/>)", ItemType::Timeline},
      {R"(<Device/>)", ItemType::Device},
      {R"(<Codec/>)", ItemType::Codec},
      {R"(<Channel/>)", ItemType::Channel},
      {R"(<Lineup/>)", ItemType::Lineup},
      {R"(<PlayQueueGenerator/>)", ItemType::PlayQueueGenerator},
      {R"(<MediaProvider/>)", ItemType::MediaProvider},
      {R"(<Thumb/>)", ItemType::Thumb},
      {R"(<Art/>)", ItemType::Art},
      {R"(<Theme/>)", ItemType::Theme},
      {R"(<ClearLogo/>)", ItemType::ClearLogo},
  };
  for (const Case& c : cases) {
    // Both checks print the element's text, since a failing EXPECT_EQ does not stop the loop and
    // several rows may fail in one run.
    EXPECT_EQ(Classify(c.xml), c.expected) << c.xml;
    EXPECT_EQ(ClassifyPacked(c.xml), c.expected) << c.xml;
  }
}

TEST(ItemTypeTest, UntypedDirectoryInPluginsContainerIsPluginDirectory) {
  // A content of "plugins" turns the fallback for directories from Directory into PluginDir, both
  // for a missing type and for one that is not recognised, while a recognised type such as show
  // still wins.
  const auto plugins = ContainerWithContent("plugins");
  EXPECT_EQ(Classify(R"(<Directory type="unknown"/>)", plugins), ItemType::PluginDir);
  EXPECT_EQ(Classify(R"(<Directory/>)", plugins), ItemType::PluginDir);
  EXPECT_EQ(Classify(R"(<Directory type="unknown"/>)"), ItemType::Directory);
  // The settings and search rows come first; other elements ignore the parent.
  EXPECT_EQ(Classify(R"(<Directory settings="1"/>)", plugins), ItemType::SettingsDir);
  EXPECT_EQ(Classify(R"(<Directory type="show"/>)", plugins), ItemType::Show);
  EXPECT_EQ(Classify(R"(<Video/>)", plugins), ItemType::Video);
  // The content value is compared with its case, so "Plugins" changes nothing, and a parent
  // without a content property acts like no parent at all.
  EXPECT_EQ(Classify(R"(<Directory/>)", ContainerWithContent("Plugins")), ItemType::Directory);
  EXPECT_EQ(Classify(R"(<Directory/>)", std::make_shared<PropertyContainer>()), ItemType::Directory);
}

TEST(ItemTypeTest, UnknownElementIsUnknownAfterAnInfoLine) {
  SyslogCapture log;
  EXPECT_EQ(Classify(R"(<Stream type="movie"/>)"), ItemType::Unknown);
  // Element names are case-sensitive as well: video in lower case is not the Video of the table.
  EXPECT_EQ(Classify(R"(<video/>)"), ItemType::Unknown);
  EXPECT_EQ(Classify(R"(<Guid/>)"), ItemType::Unknown);
  // Three calls and three lines in total: together with the counts below, this shows that no call
  // logs twice or adds a line of another kind.
  EXPECT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.count(LOG_INFO, "GetItemType - could not recognize item type for node Stream with type movie"), 1u);
  // Without a type attribute the message simply ends after "type ", trailing space included.
  EXPECT_EQ(log.count(LOG_INFO, "GetItemType - could not recognize item type for node video with type "), 1u);
  EXPECT_EQ(log.count(LOG_INFO, "GetItemType - could not recognize item type for node Guid with type "), 1u);

  // Read in place from a packed tree, the line is the same.
  log.clear();
  EXPECT_EQ(ClassifyPacked(R"(<Stream type="movie"/>)"), ItemType::Unknown);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.count(LOG_INFO, "GetItemType - could not recognize item type for node Stream with type movie"), 1u);

  // Emptying the capture first makes the last check speak for the Directory alone: an unrecognised
  // type there has a fallback, so it is not reported.
  log.clear();
  EXPECT_EQ(Classify(R"(<Directory type="nothing"/>)"), ItemType::Directory);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
