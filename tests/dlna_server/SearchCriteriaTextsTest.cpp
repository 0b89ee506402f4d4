/*
 * Checks how search criteria texts are turned into match trees, and how an unsupported text is
 * answered. Accepted texts go through MakeSearchCriteria, and the resulting tree is run over a
 * small named set of media objects, whose matching names are compared with a list. Refused texts
 * must give a null result instead of a tree. The last test calls RefuseSearchCriteria on a Search
 * action and checks the error left in the action and the warning in the log. Both tables build on
 * the same text constants, so changing one constant affects accepted and refused cases alike.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dlna_server/SearchCriteriaTexts.h"
#include "kit/PLT_Action.h"
#include "kit/PLT_Service.h"
#include "kit/UpnpServiceTable.h"
#include "support/LogCapture.h"

namespace {

// The item texts end in the @refID condition, which keeps references out of the result. The album
// text has no such condition and carries its own outer parentheses, which the refusal table strips
// in one case and doubles in another.
constexpr const char* kVideoCriteria = R"(upnp:class derivedfrom "object.item.videoItem" and @refID exists false)";
constexpr const char* kAudioCriteria = R"(upnp:class derivedfrom "object.item.audioItem" and @refID exists false)";
constexpr const char* kImageCriteria = R"(upnp:class derivedfrom "object.item.imageItem" and @refID exists false)";
constexpr const char* kAlbumCriteria = R"((upnp:class = "object.container.album.musicAlbum"))";

// The lambda takes unsigned char because std::toupper has undefined behaviour for negative values,
// which a plain char can hold. Quoted class names are raised as well as keywords, so the result
// tests both.
std::string CriteriaUpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A few small DIDL objects by name.
std::map<std::string, PLT_MediaObjectReference> SearchTestObjects() {
  // The reference id alone separates "movie" from "movie reference" and "track" from "track
  // reference". Their classes are equal, so only the @refID condition can tell them apart.
  const auto item = [](const std::string& objectClass, const std::string& referenceId = "") {
    auto object = std::make_shared<PLT_MediaItem>();
    object->m_ObjectClass.type = objectClass;
    object->m_ReferenceID = referenceId;
    return PLT_MediaObjectReference(object);
  };
  const auto container = [](const std::string& objectClass) {
    auto object = std::make_shared<PLT_MediaContainer>();
    object->m_ObjectClass.type = objectClass;
    return PLT_MediaObjectReference(object);
  };
  return {
      {"movie", item("object.item.videoItem.movie")},
      {"movie reference", item("object.item.videoItem.movie", "7")},
      {"track", item("object.item.audioItem.musicTrack")},
      {"track reference", item("object.item.audioItem.musicTrack", "8")},
      {"photo", item("object.item.imageItem.photo")},
      {"genre", container("object.container.genre.musicGenre")},
      {"artist", container("object.container.person.musicArtist")},
      {"album", container("object.container.album.musicAlbum")},
      {"playlist", container("object.container.playlistContainer")},
      {"folder", container("object.container.storageFolder")},
  };
}

struct AcceptedCriteriaCase {
  std::string criteria;
  std::vector<std::string> matches;  // names of SearchTestObjects, sorted
};

// Every accepted text, and the case variants that are accepted too, with the
// objects each tree keeps.
TEST(SearchCriteriaTextsTest, AcceptedTextsMatchTheirObjects) {
  const std::vector<AcceptedCriteriaCase> cases = {
      {kVideoCriteria, {"movie"}},
      {kAudioCriteria, {"track"}},
      {kImageCriteria, {"photo"}},
      {R"((upnp:class derivedfrom "object.item.audioItem"))", {"track", "track reference"}},
      {R"((upnp:class = "object.container.genre.musicGenre"))", {"genre"}},
      {R"((upnp:class = "object.container.person.musicArtist"))", {"artist"}},
      {kAlbumCriteria, {"album"}},
      {R"((upnp:class = "object.container.playlistContainer"))", {"playlist"}},
      // Equality ignores case, so the class "...imageItem.photo" matches.
      {R"((upnp:class = "object.item.imageItem.Photo"))", {"photo"}},
      {CriteriaUpperCase(kAlbumCriteria), {"album"}},
      {CriteriaUpperCase(kVideoCriteria), {"movie"}},
      {R"(UPnP:Class DerivedFrom "Object.Item.AudioItem" And @RefId Exists False)", {"track"}},
  };
  const auto objects = SearchTestObjects();
  for (const AcceptedCriteriaCase& c : cases) {
    const DlnaSearchCriteriaPtr criteria = MakeSearchCriteria(c.criteria);
    // A null tree ends the test here, before the loop below would dereference it.
    ASSERT_TRUE(criteria) << c.criteria;
    std::vector<std::string> matches;
    // std::map iterates in key order, so the names are collected already sorted, as the expected
    // lists are written. The audio text without @refID, for example, yields "track" and then
    // "track reference".
    for (const auto& [name, object] : objects) {
      if (criteria->match(object)) matches.push_back(name);
    }
    EXPECT_EQ(matches, c.matches) << c.criteria;
  }
}

// Anything but the accepted texts is refused, never partly matched.
TEST(SearchCriteriaTextsTest, OtherTextsAreRefused) {
  const std::string video(kVideoCriteria);
  const std::string album(kAlbumCriteria);
  // album.substr(1, size - 2) drops the outer parentheses. The text with a NUL inside keeps the
  // first 10 characters, "(upnp:clas", puts the NUL where the "s" at index 10 was and resumes at
  // index 11, so its length is unchanged. The album text with a NUL appended would look equal in a
  // C string comparison, so it is refused only if the full length counts.
  const std::vector<std::string> refused = {
      "",
      "*",
      // The image text is the one compared byte for byte.
      CriteriaUpperCase(kImageCriteria),
      R"(upnp:class derivedfrom "object.item.imageitem" and @refID exists false)",
      // Cut short, padded, or changed by one character.
      R"(upnp:class derivedfrom "object.item.videoItem")",
      video.substr(0, video.size() - 1),
      video + " ",
      " " + video,
      video + "\n",
      R"(upnp:class  derivedfrom "object.item.videoItem" and @refID exists false)",
      R"(upnp:class derivedfrom "object.item.videoItem" and @refID exists true)",
      R"(upnp:class derivedfrom "object.item.videoItem" or @refID exists false)",
      album.substr(1, album.size() - 2),
      "(" + album + ")",
      R"((upnp:class = "object.container.album"))",
      R"((upnp:class derivedfrom "object.container.album.musicAlbum"))",
      R"((upnp:class = "object.container.album.musicAlbum") and (upnp:class = "object.item"))",
      // Other valid criteria of the standard syntax.
      R"(dc:title contains "a")",
      R"((upnp:class derivedfrom "object.item.audioItem") or (upnp:class derivedfrom "object.item.videoItem"))",
      // A NUL inside, and texts that only begin like an accepted one.
      std::string(album.data(), 10) + std::string(1, '\0') + album.substr(11),
      album + std::string(1, '\0'),
      album + album,
      // Hostile sizes and nesting.
      std::string(100000, '(') + R"(upnp:class = "object.item")" + std::string(100000, ')'),
      std::string(1 << 20, 'x'),
  };
  // The message is cut to 120 characters because two of the texts are huge: one has 100,000
  // parentheses on either side of a short condition, the other is 1,048,576 characters long.
  for (const std::string& criteria : refused) {
    EXPECT_FALSE(MakeSearchCriteria(criteria)) << criteria.substr(0, 120);
  }
}

TEST(SearchCriteriaTextsTest, RefusalSetsError708) {
  // Capturing has to begin before the refusal, or the warning counted at the end would be missed.
  const LogCapture log;
  const auto service = std::make_shared<PLT_Service>(ContentDirectoryTable());
  const UpnpAction* search = ContentDirectoryTable().findAction("Search");
  // The action is built by dereferencing this entry, so a missing Search must end the test first.
  ASSERT_NE(search, nullptr);
  PLT_Action action(*search, service);

  EXPECT_EQ(RefuseSearchCriteria(action, R"(dc:title contains "x")"), NPT_FAILURE);
  EXPECT_EQ(action.GetErrorCode(), 708);
  EXPECT_EQ(action.GetErrorDescription(), "Unsupported or invalid search criteria");
  EXPECT_EQ(log.count(R"( WARN - OnSearchContainer - unsupported search criteria dc:title contains "x")"), 1u);
}

}  // namespace
