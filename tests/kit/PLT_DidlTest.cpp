/*
 * Builds sample media items and containers in memory, has PLT_Didl turn them into DIDL-Lite XML,
 * and compares the result with literal strings, with a parsed copy or with a second PLT_Didl call.
 * Small builder functions return a fresh object by value, so a test can alter its copy without
 * touching another test. Two parameterized suites carry the bulk: one checks exact output per
 * object and filter, the other sends awkward text through the writer and a real parser. The
 * remaining tests cover refusal, appending plain and escaped text, filter masks, duration text and
 * objects cleared for reuse.
 */
#include "kit/PLT_Didl.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/xml/Xml.h"
#include "foundation/xml/XmlWriter.h"
#include "kit/PLT_MediaObject.h"

namespace {

// Four fields separated by colons; the last one holds its own "=" and ";" but no further colon.
// The same text is spelled out again in the expected strings below, so a change here has to be
// made there too.
constexpr const char* kVideoProtocolInfo = "http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0";

// A resource with every optional attribute of a video set, so a filter decides alone which of them
// appear. The duration is in seconds: 10200 is 2 * 3600 + 50 * 60, which the expected output shows
// as 2:50:00.000. No sample frequency is set, and the expected element has no such attribute.
PLT_MediaItemResource VideoResource() {
  PLT_MediaItemResource resource;
  resource.m_Uri = "http://10.0.0.2:32469/object/abc/file.mp4";
  resource.m_ProtocolInfo = PLT_ProtocolInfo(kVideoProtocolInfo);
  resource.m_Duration = 10200;
  resource.m_Size = 65536;
  resource.m_Resolution = "1920x1080";
  resource.m_Bitrate = 1000000;
  resource.m_NbAudioChannels = 6;
  return resource;
}

// The richest sample: two actors and two genres show that a list becomes one element per entry, in
// list order. Other tests start from this item and change one or two fields, and some index its
// first resource, so it must keep at least one.
PLT_MediaItem Movie() {
  PLT_MediaItem item;
  item.m_ObjectID = "abc";
  item.m_ParentID = "p1";
  item.m_ObjectClass.type = "object.item.videoItem.movie";
  item.m_Title = "Heat";
  item.m_Creator = "Michael Mann";
  item.m_Date = "1995-12-15";
  item.m_People.actors = {{"Al Pacino", ""}, {"Robert De Niro", ""}};
  item.m_Affiliation.genres = {"Crime", "Drama"};
  item.m_Description.description = "A Los Angeles crime saga";
  item.m_Description.long_description = "Summary";
  item.m_Description.icon_uri = "http://10.0.0.2:32469/proxy/sk1/icon.jpg";
  item.m_ExtraInfo.album_arts = {{"http://10.0.0.2:32469/proxy/sk2/albumart.jpg", "JPEG_TN"}};
  item.m_Resources = {VideoResource()};
  return item;
}

// The audio counterpart, with an album, a track number and a sample frequency but no size or
// resolution. Its description equals its title on purpose of the expected output: dc:description
// is still written when both read "Song".
PLT_MediaItem Track() {
  PLT_MediaItem item;
  item.m_ObjectID = "t1";
  item.m_ParentID = "a1";
  item.m_ObjectClass.type = "object.item.audioItem.musicTrack";
  item.m_Title = "Song";
  item.m_Creator = "Band";
  item.m_People.artists = {{"Band", ""}};
  item.m_Affiliation.album = "Record";
  item.m_Description.description = "Song";
  item.m_MiscInfo.original_track_number = 7;
  PLT_MediaItemResource resource;
  resource.m_Uri = "http://10.0.0.2:32469/object/t1/file.flac";
  resource.m_ProtocolInfo = PLT_ProtocolInfo("http-get:*:audio/flac:*");
  resource.m_Duration = 187;
  resource.m_Bitrate = 125000;
  resource.m_SampleFrequency = 48000;
  resource.m_NbAudioChannels = 2;
  item.m_Resources = {resource};
  return item;
}

// Has no creator, description or resources, so the output shows that unset properties leave no
// empty elements behind. The episode number is the one numeric field here, and it needs its own
// filter name: asking for upnp:seriesTitle alone does not bring it along.
PLT_MediaItem Episode() {
  PLT_MediaItem item;
  item.m_ObjectID = "e1";
  item.m_ParentID = "s1";
  item.m_ObjectClass.type = "object.item.videoItem";
  item.m_Title = "Pilot";
  item.m_Recorded.series_title = "Show";
  item.m_Recorded.program_title = "Pilot";
  item.m_Recorded.episode_number = 1;
  return item;
}

// Leaves the searchable and restricted flags at their defaults. Under "*" these come out as
// searchable="0" and restricted="1", so a changed default in the container type would show up in
// the expected strings.
PLT_MediaContainer Folder() {
  PLT_MediaContainer container;
  container.m_ObjectID = "c1";
  container.m_ParentID = "0";
  container.m_ObjectClass.type = "object.container.storageFolder";
  container.m_Title = "Movies";
  container.m_Description.description = "Movies";
  container.m_ChildrenCount = 12;
  return container;
}

// Converts one object and returns the text. The string starts out filled so that a ToDidl that
// appended instead of replacing would leave "left over" at the front and fail the comparison. The
// status check is non-fatal: after a failure the caller still gets whatever text was written.
std::string Didl(const PLT_MediaObject& object, std::string_view filter) {
  std::string didl = "left over";
  EXPECT_EQ(PLT_Didl::ToDidl(object, filter, didl), NPT_SUCCESS);
  return didl;
}

struct DidlCase {
  const char* name;
  // A callable rather than a ready string, because the parameter list is built when the suite is
  // registered. Deferring the work puts the status check inside Didl into the running test, where
  // a failure is reported against the right case.
  std::function<std::string()> actual;
  const char* expected;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// struct. Without it a failing case would be described by the raw bytes of the struct instead of
// its name.
void PrintTo(const DidlCase& c, std::ostream* os) { *os << c.name; }

class PltDidlOutputTest : public testing::TestWithParam<DidlCase> {};

TEST_P(PltDidlOutputTest, WritesTheExpectedElement) { EXPECT_EQ(GetParam().actual(), GetParam().expected); }

// Each row pins the whole element, including attribute and child order. For " dc:creator, RES@SIZE
// ,upnp:albumArtURI,x:unknown" the spaces and case are ignored, the unknown name selects nothing,
// and res@size brings in the res element with size and protocolInfo only. Album art still precedes
// res in the output, so the order is the writer's and not the filter's. Class and title appear
// even for an empty filter. Row names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PltDidlOutputTest,
    testing::Values(
        DidlCase{"MovieEverything", [] { return Didl(Movie(), "*"); },
                 "<item id=\"abc\" parentID=\"p1\" restricted=\"1\">"
                 "<upnp:class>object.item.videoItem.movie</upnp:class><dc:title>Heat</dc:title>"
                 "<dc:creator>Michael Mann</dc:creator><dc:date>1995-12-15</dc:date>"
                 "<upnp:actor>Al Pacino</upnp:actor><upnp:actor>Robert De Niro</upnp:actor>"
                 "<upnp:genre>Crime</upnp:genre><upnp:genre>Drama</upnp:genre>"
                 "<dc:description>A Los Angeles crime saga</dc:description>"
                 "<upnp:longDescription>Summary</upnp:longDescription>"
                 "<upnp:icon>http://10.0.0.2:32469/proxy/sk1/icon.jpg</upnp:icon>"
                 "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://10.0.0.2:32469/proxy/sk2/albumart.jpg"
                 "</upnp:albumArtURI>"
                 "<res duration=\"2:50:00.000\" size=\"65536\" resolution=\"1920x1080\" bitrate=\"1000000\" "
                 "nrAudioChannels=\"6\" protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0\">"
                 "http://10.0.0.2:32469/object/abc/file.mp4</res></item>"},
        DidlCase{"MovieEmptyFilterWritesOnlyTheRequired", [] { return Didl(Movie(), ""); },
                 "<item id=\"abc\" parentID=\"p1\" restricted=\"1\">"
                 "<upnp:class>object.item.videoItem.movie</upnp:class><dc:title>Heat</dc:title></item>"},
        DidlCase{"MovieNamedProperties",
                 [] { return Didl(Movie(), " dc:creator, RES@SIZE ,upnp:albumArtURI,x:unknown"); },
                 "<item id=\"abc\" parentID=\"p1\" restricted=\"1\">"
                 "<upnp:class>object.item.videoItem.movie</upnp:class><dc:title>Heat</dc:title>"
                 "<dc:creator>Michael Mann</dc:creator>"
                 "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://10.0.0.2:32469/proxy/sk2/albumart.jpg"
                 "</upnp:albumArtURI>"
                 "<res size=\"65536\" protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0\">"
                 "http://10.0.0.2:32469/object/abc/file.mp4</res></item>"},
        DidlCase{"ResAloneCarriesOnlyProtocolInfo", [] { return Didl(Movie(), "res"); },
                 "<item id=\"abc\" parentID=\"p1\" restricted=\"1\">"
                 "<upnp:class>object.item.videoItem.movie</upnp:class><dc:title>Heat</dc:title>"
                 "<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0\">"
                 "http://10.0.0.2:32469/object/abc/file.mp4</res></item>"},
        DidlCase{"TrackEverything", [] { return Didl(Track(), "*"); },
                 "<item id=\"t1\" parentID=\"a1\" restricted=\"1\">"
                 "<upnp:class>object.item.audioItem.musicTrack</upnp:class><dc:title>Song</dc:title>"
                 "<dc:creator>Band</dc:creator><upnp:artist>Band</upnp:artist><upnp:album>Record</upnp:album>"
                 "<dc:description>Song</dc:description><upnp:originalTrackNumber>7</upnp:originalTrackNumber>"
                 "<res duration=\"0:03:07.000\" bitrate=\"125000\" sampleFrequency=\"48000\" nrAudioChannels=\"2\" "
                 "protocolInfo=\"http-get:*:audio/flac:*\">http://10.0.0.2:32469/object/t1/file.flac</res></item>"},
        DidlCase{"EpisodeEverything", [] { return Didl(Episode(), "*"); },
                 "<item id=\"e1\" parentID=\"s1\" restricted=\"1\">"
                 "<upnp:class>object.item.videoItem</upnp:class><dc:title>Pilot</dc:title>"
                 "<upnp:seriesTitle>Show</upnp:seriesTitle><upnp:programTitle>Pilot</upnp:programTitle>"
                 "<upnp:episodeNumber>1</upnp:episodeNumber></item>"},
        DidlCase{"EpisodeNumberNeedsItsName", [] { return Didl(Episode(), "upnp:seriesTitle"); },
                 "<item id=\"e1\" parentID=\"s1\" restricted=\"1\">"
                 "<upnp:class>object.item.videoItem</upnp:class><dc:title>Pilot</dc:title>"
                 "<upnp:seriesTitle>Show</upnp:seriesTitle></item>"},
        DidlCase{"ContainerEverything", [] { return Didl(Folder(), "*"); },
                 "<container id=\"c1\" parentID=\"0\" restricted=\"1\" searchable=\"0\" childCount=\"12\">"
                 "<upnp:class>object.container.storageFolder</upnp:class><dc:title>Movies</dc:title>"
                 "<dc:description>Movies</dc:description></container>"},
        DidlCase{"ContainerEmptyFilter", [] { return Didl(Folder(), ""); },
                 "<container id=\"c1\" parentID=\"0\" restricted=\"1\">"
                 "<upnp:class>object.container.storageFolder</upnp:class><dc:title>Movies</dc:title></container>"},
        DidlCase{"ContainerChildCountOnly", [] { return Didl(Folder(), "@childCount"); },
                 "<container id=\"c1\" parentID=\"0\" restricted=\"1\" childCount=\"12\">"
                 "<upnp:class>object.container.storageFolder</upnp:class><dc:title>Movies</dc:title></container>"},
        DidlCase{"ContainerUnknownChildCountAndSearchable",
                 [] {
                   // An empty child count means unknown, and the attribute is dropped even under
                   // "*", rather than written as 0. The two flags behave differently: a false
                   // restricted flag is still written, as "0".
                   PLT_MediaContainer folder = Folder();
                   folder.m_ChildrenCount.reset();
                   folder.m_Searchable = true;
                   folder.m_Restricted = false;
                   return Didl(folder, "*");
                 },
                 "<container id=\"c1\" parentID=\"0\" restricted=\"0\" searchable=\"1\">"
                 "<upnp:class>object.container.storageFolder</upnp:class><dc:title>Movies</dc:title>"
                 "<dc:description>Movies</dc:description></container>"},
        DidlCase{"RootWithEmptyParentAndTitle",
                 [] {
                   // Shows which empty values survive. The parent id and the title are required,
                   // so they stay as parentID="" and an empty dc:title, while the empty
                   // description disappears entirely.
                   PLT_MediaContainer root = Folder();
                   root.m_ObjectID = "0";
                   root.m_ParentID = "";
                   root.m_Title = "";
                   root.m_Description.description = "";
                   root.m_ChildrenCount.reset();
                   return Didl(root, "*");
                 },
                 "<container id=\"0\" parentID=\"\" restricted=\"1\" searchable=\"0\">"
                 "<upnp:class>object.container.storageFolder</upnp:class><dc:title></dc:title></container>"},
        DidlCase{"PersonRoleAndRefId",
                 [] {
                   // The reference id is written between parentID and restricted. The second
                   // artist has a role but no name and yields no element, so the name decides
                   // whether a person is written; the role only adds an attribute.
                   PLT_MediaItem item = Track();
                   item.m_ReferenceID = "t0";
                   item.m_People.artists = {{"Band", "Performer"}, {"", "ignored"}};
                   item.m_Resources.clear();
                   return Didl(item, "upnp:artist,@refID");
                 },
                 "<item id=\"t1\" parentID=\"a1\" refID=\"t0\" restricted=\"1\">"
                 "<upnp:class>object.item.audioItem.musicTrack</upnp:class><dc:title>Song</dc:title>"
                 "<upnp:artist role=\"Performer\">Band</upnp:artist></item>"},
        DidlCase{"UnusableResourcesAreLeftOut",
                 [] {
                   // Three resources go in and one comes out. "http-get:*" has two of the four
                   // protocolInfo fields and is not usable, and a resource without a URI has
                   // nothing to point at. The last one comes through, so an unusable entry is
                   // skipped without ending the list or failing the item.
                   PLT_MediaItem item = Movie();
                   PLT_MediaItemResource noProtocol = VideoResource();
                   noProtocol.m_ProtocolInfo = PLT_ProtocolInfo("http-get:*");
                   PLT_MediaItemResource noUri = VideoResource();
                   noUri.m_Uri.clear();
                   PLT_MediaItemResource bare;
                   bare.m_Uri = "http://h/x";
                   bare.m_ProtocolInfo = PLT_ProtocolInfo("http-get:*:image/jpeg:*");
                   item.m_Resources = {noProtocol, noUri, bare};
                   return Didl(item, "res");
                 },
                 "<item id=\"abc\" parentID=\"p1\" restricted=\"1\">"
                 "<upnp:class>object.item.videoItem.movie</upnp:class><dc:title>Heat</dc:title>"
                 "<res protocolInfo=\"http-get:*:image/jpeg:*\">http://h/x</res></item>"}),
    [](const testing::TestParamInfo<DidlCase>& info) { return std::string(info.param.name); });

// Every text the object carries must come back unchanged from a real parser,
// whatever markup it holds.
constexpr const char* kNasty = "A<&>\"' \xC3\xA9]]>\n";

// One text property of an item, as a pair of functions that store a value and find it again after
// parsing. The name is more than a label, since the test body compares it to pick the expected
// text.
struct TextField {
  const char* name;
  std::function<void(PLT_MediaItem&)> set;
  // Reads the value back from the parsed <item>.
  std::function<std::string(const XmlNode&)> get;
};

void PrintTo(const TextField& c, std::ostream* os) { *os << c.name; }

// Finds a child by its local name, so "title" matches dc:title without the prefix. The marker text
// keeps an absent element apart from one that is present but empty.
std::string ChildText(const XmlNode& item, const char* localName) {
  const auto child = item.getChild(localName);
  return child ? child->getText() : "<missing>";
}

// Uses the same marker whether the element or just its attribute is absent. Plain attributes
// belong to no namespace and take the null default; a prefixed one such as dlna:profileID has to
// be looked up with its namespace URI.
std::string ChildAttribute(const XmlNode& item, const char* localName, const char* attribute,
                           const char* nameSpace = nullptr) {
  const auto child = item.getChild(localName);
  return child ? child->getAttribute(attribute, "<missing>", nameSpace) : "<missing>";
}

class PltDidlEscapingTest : public testing::TestWithParam<TextField> {};

TEST_P(PltDidlEscapingTest, EveryTextIsEscaped) {
  // The movie lacks these properties, so they are filled with plain text first and each case's
  // document carries them as well. The case's setter has to run after them, or its awkward value
  // would be overwritten.
  PLT_MediaItem item = Movie();
  item.m_Recorded.series_title = "s";
  item.m_Recorded.program_title = "p";
  item.m_Affiliation.album = "a";
  item.m_People.artists = {{"x", ""}};
  GetParam().set(item);
  // The writer emits a bare element that uses the dc, upnp and dlna prefixes without declaring
  // them. The parser needs a root that does, so one is wrapped around it here. The dlna URI must
  // equal the one the albumArtProfile case looks up.
  const std::string document =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">" +
      Didl(item, "*") + "</DIDL-Lite>";
  const auto parsed = XmlDocument::FromString(document);
  // Fatal, because the next line dereferences the document. The text is printed on failure, since
  // unescaped markup is what would make parsing fail.
  ASSERT_TRUE(parsed) << document;
  const auto itemNode = parsed->getRootElement()->getChild("item");
  ASSERT_TRUE(itemNode);
  // A protocolInfo value cannot be the bare awkward string, which has no colons and so not the
  // four fields a usable resource needs. That case therefore carries the markup inside its fourth
  // field and expects that full text back.
  const std::string expected =
      std::string(GetParam().name) == "protocolInfo" ? "http-get:*:video/mp4:X=A<&>\"' \xC3\xA9]]>" : kNasty;
  EXPECT_EQ(GetParam().get(*itemNode), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PltDidlEscapingTest,
    testing::Values(TextField{"id", [](PLT_MediaItem& i) { i.m_ObjectID = kNasty; },
                              [](const XmlNode& n) { return n.getAttribute("id"); }},
                    TextField{"parentID", [](PLT_MediaItem& i) { i.m_ParentID = kNasty; },
                              [](const XmlNode& n) { return n.getAttribute("parentID"); }},
                    TextField{"refID", [](PLT_MediaItem& i) { i.m_ReferenceID = kNasty; },
                              [](const XmlNode& n) { return n.getAttribute("refID"); }},
                    TextField{"class", [](PLT_MediaItem& i) { i.m_ObjectClass.type = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "class"); }},
                    TextField{"title", [](PLT_MediaItem& i) { i.m_Title = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "title"); }},
                    TextField{"creator", [](PLT_MediaItem& i) { i.m_Creator = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "creator"); }},
                    TextField{"date", [](PLT_MediaItem& i) { i.m_Date = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "date"); }},
                    TextField{"actor",
                              [](PLT_MediaItem& i) {
                                // Replaces the movie's two actors with a single one, so the lookup
                                // by element name can only find the value under test.
                                i.m_People.actors = {{kNasty, ""}};
                              },
                              [](const XmlNode& n) { return ChildText(n, "actor"); }},
                    TextField{"actorRole",
                              [](PLT_MediaItem& i) {
                                // The person keeps a plain name, because an entry without one may
                                // not be written at all and the role would have no element to sit
                                // on.
                                i.m_People.actors = {{"x", kNasty}};
                              },
                              [](const XmlNode& n) { return ChildAttribute(n, "actor", "role"); }},
                    TextField{"artist",
                              [](PLT_MediaItem& i) {
                                i.m_People.artists = {{kNasty, ""}};
                              },
                              [](const XmlNode& n) { return ChildText(n, "artist"); }},
                    TextField{"genre", [](PLT_MediaItem& i) { i.m_Affiliation.genres = {kNasty}; },
                              [](const XmlNode& n) { return ChildText(n, "genre"); }},
                    TextField{"album", [](PLT_MediaItem& i) { i.m_Affiliation.album = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "album"); }},
                    TextField{"description", [](PLT_MediaItem& i) { i.m_Description.description = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "description"); }},
                    TextField{"longDescription", [](PLT_MediaItem& i) { i.m_Description.long_description = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "longDescription"); }},
                    TextField{"icon", [](PLT_MediaItem& i) { i.m_Description.icon_uri = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "icon"); }},
                    TextField{"seriesTitle", [](PLT_MediaItem& i) { i.m_Recorded.series_title = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "seriesTitle"); }},
                    TextField{"programTitle", [](PLT_MediaItem& i) { i.m_Recorded.program_title = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "programTitle"); }},
                    TextField{"albumArtURI",
                              [](PLT_MediaItem& i) {
                                i.m_ExtraInfo.album_arts = {{kNasty, "JPEG_TN"}};
                              },
                              [](const XmlNode& n) { return ChildText(n, "albumArtURI"); }},
                    TextField{"albumArtProfile",
                              [](PLT_MediaItem& i) {
                                // A plain, non-empty URI keeps the element present while its
                                // profile attribute holds the awkward text.
                                i.m_ExtraInfo.album_arts = {{"u", kNasty}};
                              },
                              [](const XmlNode& n) {
                                return ChildAttribute(n, "albumArtURI", "profileID",
                                                      "urn:schemas-dlna-org:metadata-1-0/");
                              }},
                    TextField{"resUri", [](PLT_MediaItem& i) { i.m_Resources[0].m_Uri = kNasty; },
                              [](const XmlNode& n) { return ChildText(n, "res"); }},
                    TextField{"resResolution", [](PLT_MediaItem& i) { i.m_Resources[0].m_Resolution = kNasty; },
                              [](const XmlNode& n) { return ChildAttribute(n, "res", "resolution"); }},
                    TextField{"protocolInfo",
                              [](PLT_MediaItem& i) {
                                // The markup follows three well-formed fields, so the value stays
                                // valid and the resource is still written. It must match the
                                // literal in the test body character for character.
                                i.m_Resources[0].m_ProtocolInfo =
                                    PLT_ProtocolInfo("http-get:*:video/mp4:X=A<&>\"' \xC3\xA9]]>");
                              },
                              [](const XmlNode& n) { return ChildAttribute(n, "res", "protocolInfo"); }}),
    [](const testing::TestParamInfo<TextField>& info) { return std::string(info.param.name); });

// One item and one container, so both object kinds are covered. The casts give the braced list a
// single pointer type, which the loop needs. On refusal the old text must be gone, so a caller
// that ignores the status cannot send a stale element.
TEST(PltDidlTest, ObjectsWithoutIdOrClassAreRefused) {
  PLT_MediaItem noId = Movie();
  noId.m_ObjectID.clear();
  PLT_MediaContainer noClass = Folder();
  noClass.m_ObjectClass.type.clear();
  for (const PLT_MediaObject* object :
       {static_cast<const PLT_MediaObject*>(&noId), static_cast<const PLT_MediaObject*>(&noClass)}) {
    std::string didl = "left over";
    EXPECT_EQ(PLT_Didl::ToDidl(*object, "*", didl), NPT_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(didl, "");
  }
}

// Covers the overload that takes a shared reference. It must write the same text as the plain
// object does. The string still holds the folder's element when the empty reference is passed, so
// the last check proves that it is cleared on refusal.
TEST(PltDidlTest, SharedObjectsAreWrittenAndAnEmptyReferenceRefused) {
  const PLT_MediaObjectReference folder = std::make_shared<PLT_MediaContainer>(Folder());
  std::string didl;
  EXPECT_EQ(PLT_Didl::ToDidl(folder, "", didl), NPT_SUCCESS);
  EXPECT_EQ(didl, Didl(Folder(), ""));
  EXPECT_EQ(PLT_Didl::ToDidl(PLT_MediaObjectReference(), "*", didl), NPT_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(didl, "");
}

// A writer joining objects into one answer appends each exactly as ToDidl
// writes it alone; a refused object leaves the answer as it was.
TEST(PltDidlTest, AppendedObjectsFollowTheTextAsToDidlWritesThem) {
  // Placed between accepted objects in the loop below, so anything it left behind would show up in
  // the middle of the joined text.
  PLT_MediaItem noId = Movie();
  noId.m_ObjectID.clear();
  for (const char* filter : {"*", "", "dc:creator,res@size,upnp:albumArtURI", "res"}) {
    SCOPED_TRACE(filter);
    // The filter is parsed once and the mask is reused for each object, while the expected side
    // parses it anew per object through ToDidl. Equal results show that both routes select the
    // same properties.
    const uint64_t mask = PLT_Didl::ConvertFilterToMask(filter);
    std::string answer = "<DIDL-Lite>";
    EXPECT_EQ(PLT_Didl::AppendDidl(Movie(), mask, answer), NPT_SUCCESS);
    EXPECT_EQ(PLT_Didl::AppendDidl(noId, mask, answer), NPT_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(PLT_Didl::AppendDidl(Folder(), mask, answer), NPT_SUCCESS);
    EXPECT_EQ(PLT_Didl::AppendDidl(Track(), mask, answer), NPT_SUCCESS);
    EXPECT_EQ(answer, "<DIDL-Lite>" + Didl(Movie(), filter) + Didl(Folder(), filter) + Didl(Track(), filter));
  }
}

// An element written escaped is the element AppendDidl writes, escaped as
// a Browse answer carries it; a refused object leaves the text as it was.
TEST(PltDidlTest, EscapedElementIsTheElementEscaped) {
  // Markup in a title, in a name and role, and in a URL gets escaped twice: once as XML content
  // and once for the surrounding answer. An ampersand here becomes &amp; in the element and
  // &amp;amp; in the escaped text. The tab checks whitespace on the same path.
  PLT_MediaItem marked = Movie();
  marked.m_Title = "Tom & Jerry's \"<Best>\"\tof";
  marked.m_People.actors = {{"A & B", "Lead <1>"}};
  marked.m_ExtraInfo.album_arts = {{"http://10.0.0.2:32469/proxy/sk2/a.jpg?x=1&y=2", "JPEG_TN"}};
  // A reference, art without a profile or without a URI, a resource left
  // out, and numbers in the element's text.
  PLT_MediaItem linked = Episode();
  linked.m_ReferenceID = "r&1";
  linked.m_ExtraInfo.album_arts = {{"http://10.0.0.2:32469/proxy/sk3/a.png", ""}, {"", "JPEG_SM"}};
  linked.m_Resources = {Track().m_Resources[0], PLT_MediaItemResource()};
  // Turns both flags away from their defaults, so the escaped writer is also checked with
  // searchable="1" and restricted="0".
  PLT_MediaContainer searchable = Folder();
  searchable.m_Searchable = true;
  searchable.m_Restricted = false;
  PLT_MediaItem noId = Movie();
  noId.m_ObjectID.clear();
  for (const char* filter : {"*", "", "dc:creator,res@size,upnp:albumArtURI", "res", "@refID,@childCount,@searchable"}) {
    SCOPED_TRACE(filter);
    const uint64_t mask = PLT_Didl::ConvertFilterToMask(filter);
    // The starting text is already escaped and must stay exactly as it is. Escaping the whole
    // answer again on each append would turn its &lt; into &amp;lt;.
    std::string answer = "&lt;DIDL-Lite&gt;";
    EXPECT_EQ(PLT_Didl::AppendEscapedDidl(marked, mask, answer), NPT_SUCCESS);
    EXPECT_EQ(PLT_Didl::AppendEscapedDidl(noId, mask, answer), NPT_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(PLT_Didl::AppendEscapedDidl(Folder(), mask, answer), NPT_SUCCESS);
    EXPECT_EQ(PLT_Didl::AppendEscapedDidl(Track(), mask, answer), NPT_SUCCESS);
    EXPECT_EQ(PLT_Didl::AppendEscapedDidl(linked, mask, answer), NPT_SUCCESS);
    EXPECT_EQ(PLT_Didl::AppendEscapedDidl(searchable, mask, answer), NPT_SUCCESS);
    // The right side is the slow but plain route: write each element, join them in the order they
    // were appended, then escape once. Escaping works character by character, so escaping the
    // joined text equals joining the escaped parts.
    EXPECT_EQ(answer, "&lt;DIDL-Lite&gt;" + EscapeXml(Didl(marked, filter) + Didl(Folder(), filter) +
                                                      Didl(Track(), filter) + Didl(linked, filter) +
                                                      Didl(searchable, filter)));
  }
}

// A star anywhere in the list selects everything. Title and class add no bit because they are
// written regardless, and empty names between commas are skipped. An attribute name also selects
// its element, so res@duration sets two bits, whereas the album art profile has no bit of its own.
// Container attributes are accepted with or without the element name in front. Names match in any
// case but only as a whole: neither dc:creatorx nor xdc:creator selects the creator.
TEST(PltDidlTest, FilterNamesSelectTheirProperties) {
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask("*"), PLT_FILTER_MASK_ALL);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask(" * "), PLT_FILTER_MASK_ALL);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask("dc:title,*"), PLT_FILTER_MASK_ALL);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask(""), 0u);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask("dc:title,upnp:class,,"), 0u);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask("res@duration"), PLT_FILTER_MASK_RES | PLT_FILTER_MASK_RES_DURATION);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask("upnp:albumArtURI@dlna:profileID"), PLT_FILTER_MASK_ALBUMART);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask("container@childCount,@searchable"),
            PLT_FILTER_MASK_CHILDCOUNT | PLT_FILTER_MASK_SEARCHABLE);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask("DC:CREATOR"), PLT_FILTER_MASK_CREATOR);
  EXPECT_EQ(PLT_Didl::ConvertFilterToMask("dc:creatorx,xdc:creator"), 0u);
}

// Hours are neither padded nor limited, while minutes and seconds take two digits each. For 5025:
// 1 hour leaves 1425, which is 23 minutes and 45 seconds. 3599 is the last value before the hour
// changes. 4294967295, the largest unsigned 32-bit number, gives 1193046 hours with 1695 seconds
// left, or 28:15, so the arithmetic must not overflow or go negative.
TEST(PltDidlTest, DurationsAreHoursMinutesSecondsAndZeroMilliseconds) {
  EXPECT_EQ(PLT_Didl::FormatDuration(0), "0:00:00.000");
  EXPECT_EQ(PLT_Didl::FormatDuration(187), "0:03:07.000");
  EXPECT_EQ(PLT_Didl::FormatDuration(5025), "1:23:45.000");
  EXPECT_EQ(PLT_Didl::FormatDuration(360000), "100:00:00.000");
  EXPECT_EQ(PLT_Didl::FormatDuration(3599), "0:59:59.000");
  EXPECT_EQ(PLT_Didl::FormatDuration(4294967295u), "1193046:28:15.000");
}

// An item or a resource cleared for reuse writes exactly as a new one: no
// field of what it held before shows through, and its texts and lists keep
// their room.
TEST(PltDidlTest, AClearedItemWritesAsANewOne) {
  // Adds to the movie the fields that it lacks, so a single object checks that many of them are
  // reset. The restricted flag is set to false because its default is true: clearing has to
  // restore the default, not merely zero the field.
  PLT_MediaItem full = Movie();
  full.m_ReferenceID = "r1";
  full.m_Restricted = false;
  full.m_People.artists = {{"Band", "Lead"}};
  full.m_Affiliation.album = "Record";
  full.m_Recorded = {"Show", "Pilot", 1};
  full.m_MiscInfo.original_track_number = 7;
  for (const PLT_MediaItem& before : {full, Movie(), Track(), Episode()}) {
    SCOPED_TRACE(before.m_ObjectID + " " + before.m_ObjectClass.type);
    // Works on a copy so that the original sizes remain available for the capacity checks. Those
    // compare with the old size and not the old capacity, since a copied string or vector need not
    // reserve as much as its source.
    PLT_MediaItem reused = before;
    reused.ClearKeepingRoom();
    EXPECT_GE(reused.m_Title.capacity(), before.m_Title.size());
    EXPECT_GE(reused.m_Description.description.capacity(), before.m_Description.description.size());
    EXPECT_GE(reused.m_People.actors.capacity(), before.m_People.actors.size());
    // Only what every object has: every other field must read as unset.
    reused.m_ObjectID = "x1";
    // Id and class have to be set again, because an object without either is refused and both
    // sides would then compare as empty text.
    reused.m_ObjectClass.type = "object.item";
    PLT_MediaItem fresh;
    fresh.m_ObjectID = "x1";
    fresh.m_ObjectClass.type = "object.item";
    // The star filter makes each property that the writer knows visible, so one leftover value is
    // enough to make the two texts differ.
    EXPECT_EQ(Didl(reused, "*"), Didl(fresh, "*"));
  }
  // A resource likewise: only its URI and protocolInfo set again.
  PLT_MediaItemResource resource = VideoResource();
  resource.ClearKeepingRoom();
  // A cleared protocolInfo must count as unusable, so a reused resource that never gets a new one
  // is left out instead of going out with the old type.
  EXPECT_FALSE(resource.m_ProtocolInfo.IsValid());
  // The resource's own URI is already empty here, so a new sample supplies the length it had
  // before.
  EXPECT_GE(resource.m_Uri.capacity(), VideoResource().m_Uri.size());
  PLT_MediaItemResource freshResource;
  for (PLT_MediaItemResource* filled : {&resource, &freshResource}) {
    filled->m_Uri = "http://10.0.0.2:32469/object/x1/file.mkv";
    filled->m_ProtocolInfo.Assign("http-get", "*", "video/x-matroska", "*");
  }
  PLT_MediaItem withReused;
  withReused.m_ObjectID = "x1";
  withReused.m_ObjectClass.type = "object.item";
  // Copied before either resource is added, so the two items differ only in the resource they hold
  // and any difference in the text comes from the cleared one, such as an old duration or size.
  PLT_MediaItem withFresh = withReused;
  withReused.m_Resources.push_back(resource);
  withFresh.m_Resources.push_back(freshResource);
  EXPECT_EQ(Didl(withReused, "*"), Didl(withFresh, "*"));
}

}  // namespace
