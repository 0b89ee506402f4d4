/*
 * Turns the library's catalogue into the XML trees that the API answers with. The container
 * functions build a root element and add one element per listed object; listed nodes go through
 * ItemElement, which adds a Media element with its Part and Stream children when the node has a
 * file. No state is kept between calls: the library is read through a const reference and the
 * result is returned by value. Functions returning an optional give none for a section, key or
 * listing they cannot serve. Keys written here are paths a client sends back, so they have to
 * match what the listing functions accept.
 */
#include "sample_main_server/Documents.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "sample_main_server/Library.h"
#include "sample_main_server/UrlText.h"

namespace {

constexpr const char* kLibraryIdentifier = "com.tarnapp.plugins.library";
constexpr const char* kMediaTagPrefix = "/system/bundle/media/flags/";

// The stem that ChildrenKey and ThumbKey extend: key 12 gives "/library/metadata/12", and its
// children are at "/library/metadata/12/children".
std::string MetadataKey(int ratingKey) { return "/library/metadata/" + std::to_string(ratingKey); }
std::string ChildrenKey(int ratingKey) { return MetadataKey(ratingKey) + "/children"; }

// The text after the last dot, in the case it was written: "clip.en.srt" gives "srt". The result
// points into `path`, so it must not be kept longer than the caller's text. A path without a dot
// gives an empty view.
std::string_view Extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

// The tests run from the highest limit down and the first match wins, so a height between two
// names gets the lower one: 1079 gives "720" and 2160 gives "1080".
const char* VideoResolutionName(int height) {
  if (height >= 1080) return "1080";
  if (height >= 720) return "720";
  if (height >= 480) return "480";
  return "sd";
}

std::string TypeName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kMovie: return "movie";
    case NodeKind::kShow: return "show";
    case NodeKind::kSeason: return "season";
    case NodeKind::kEpisode: return "episode";
    case NodeKind::kArtist: return "artist";
    case NodeKind::kAlbum: return "album";
    case NodeKind::kTrack: return "track";
    case NodeKind::kPhoto: return "photo";
  }
  // Reached only by a value that is no enumerator. The switch has no default, which lets a
  // compiler warn when a new kind is added without a name.
  return "movie";
}

// Width over height with two decimals ("1.33").
std::string AspectRatioText(int width, int height) {
  // Leaves before the division, so a picture of unknown size cannot divide by zero.
  if (width <= 0 || height <= 0) return "1.00";
  char text[32];
  // The cast makes this a floating-point division; with integers 640 by 480 would give 1 instead
  // of 1.33.
  std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(width) / height);
  return text;
}

// Average bitrate in kbit/s of `bytes` over the clip (bits per millisecond).
std::int64_t BitrateKbps(std::uint64_t bytes, std::int64_t milliseconds) {
  if (milliseconds <= 0) return 0;
  // Bits per millisecond equal kilobits per second, so no further factor is needed: 1,000,000
  // bytes over 10,000 ms give 8,000,000 / 10,000 = 800. The fraction is dropped.
  return static_cast<std::int64_t>(bytes * 8 / static_cast<std::uint64_t>(milliseconds));
}

// The root shared by the listings that belong to one section. An empty `title2` or `viewGroup`
// leaves the attribute out, and callers may set further attributes on the result.
XmlElement LibraryContainerRoot(const Library& library, const LibrarySection& section, std::string_view title2,
                                std::string_view viewGroup) {
  XmlElement root("MediaContainer");
  root.set("allowSync", "0")
      .set("identifier", kLibraryIdentifier)
      .set("librarySectionID", section.id)
      .set("librarySectionTitle", section.title)
      .set("librarySectionUUID", section.uuid)
      .set("mediaTagPrefix", kMediaTagPrefix)
      .set("mediaTagVersion", library.addedAt())
      .set("title1", section.title)
      .setIfNotEmpty("title2", title2)
      .setIfNotEmpty("viewGroup", viewGroup);
  return root;
}

void AddStreams(XmlElement& part, const MediaFile& file, int ratingKey) {
  // Stream ids are derived from the item's key, so they stay the same from one answer to the next:
  // item 12 gets 121, 122 and 123, and item 13 starts at 131. Ids of different items stay apart as
  // long as an item has no more than ten streams.
  const int base = ratingKey * 10;
  int index = 0;
  // Each call takes the next index, so the order of the calls below is the order of the streams.
  // The id counts from 1 while "index" counts from 0.
  const auto stream = [&](int streamType, const char* codec) {
    XmlElement element("Stream");
    element.set("id", base + index + 1).set("streamType", streamType).set("codec", codec).set("index", index);
    ++index;
    return element;
  };
  switch (file.recipe) {
    case MediaRecipe::kH264Mp4:
      // "streamType" is 1 for video, 2 for audio and 3 for subtitles. The values describe what the
      // recipe stands for and are not read from the file; only width and height come from it.
      // Codec, profile and channel count are repeated in MediaElement, so change both together.
      part.add(stream(1, "h264")
                   .set("profile", "high")
                   .set("level", 31)
                   .set("bitDepth", 8)
                   .set("chromaSubsampling", "4:2:0")
                   .set("frameRate", "25.000")
                   .set("width", file.width)
                   .set("height", file.height)
                   .set("default", 1)
                   .set("selected", 1));
      part.add(stream(2, "aac")
                   .set("profile", "lc")
                   .set("channels", 2)
                   .set("audioChannelLayout", "stereo")
                   .set("samplingRate", 48000)
                   .set("bitrate", 128)
                   .set("language", "English")
                   .set("languageCode", "eng")
                   .set("default", 1)
                   .set("selected", 1));
      break;
    case MediaRecipe::kHevcMkv:
      part.add(stream(1, "hevc")
                   .set("profile", "main 10")
                   .set("bitDepth", 10)
                   .set("chromaSubsampling", "4:2:0")
                   .set("frameRate", "24.000")
                   .set("width", file.width)
                   .set("height", file.height)
                   .set("default", 1)
                   .set("selected", 1));
      part.add(stream(2, "dca")
                   .set("profile", "dts")
                   .set("channels", 6)
                   .set("audioChannelLayout", "5.1(side)")
                   .set("samplingRate", 48000)
                   .set("language", "English")
                   .set("languageCode", "eng")
                   .set("default", 1)
                   .set("selected", 1));
      // The third stream of this recipe, with index 2. It carries no "default" or "selected"
      // attribute, unlike the video and audio before it.
      part.add(stream(3, "srt").set("format", "srt").set("language", "English").set("languageCode", "eng"));
      break;
    case MediaRecipe::kMp3:
      part.add(stream(2, "mp3").set("channels", 2).set("samplingRate", 44100).set("bitrate", 192).set("selected", 1));
      break;
    case MediaRecipe::kFlac:
      part.add(stream(2, "flac").set("channels", 2).set("samplingRate", 44100).set("bitDepth", 16).set("selected", 1));
      break;
    // Pictures and subtitle files get a Part without Stream children.
    case MediaRecipe::kJpeg:
    case MediaRecipe::kPng:
    case MediaRecipe::kSubRip:
      break;
  }
}

XmlElement MediaElement(const Library& library, const LibraryNode& node, const MediaFile& file) {
  // Asked once and used for the bitrate, the Part's size and its "accessible" flag, so the three
  // agree within one answer.
  const std::uint64_t size = library.sizeOf(file.path);
  const bool picture = file.recipe == MediaRecipe::kJpeg || file.recipe == MediaRecipe::kPng;
  // One clip length serves the whole library, so no file is probed for its duration.
  const std::int64_t duration = library.clipMilliseconds();
  XmlElement media("Media");
  media.set("id", node.ratingKey);
  if (!picture) media.set("duration", duration).set("bitrate", BitrateKbps(size, duration));

  // Kept outside the switch because the Media and the Part both name the container. The subtitle
  // recipe leaves it empty.
  std::string container;
  switch (file.recipe) {
    case MediaRecipe::kH264Mp4:
      container = "mp4";
      // The aspect ratio is fixed for both video recipes, while "videoResolution" follows the
      // height: 720 gives "720". Pictures, further down, have their ratio computed from their
      // size.
      media.set("width", file.width)
          .set("height", file.height)
          .set("aspectRatio", "1.78")
          .set("audioChannels", 2)
          .set("audioCodec", "aac")
          .set("videoCodec", "h264")
          .set("videoResolution", VideoResolutionName(file.height))
          .set("container", container)
          .set("videoFrameRate", "PAL")
          .set("videoProfile", "high")
          .set("optimizedForStreaming", 1);
      break;
    case MediaRecipe::kHevcMkv:
      container = "mkv";
      media.set("width", file.width)
          .set("height", file.height)
          .set("aspectRatio", "1.78")
          .set("audioChannels", 6)
          .set("audioCodec", "dca")
          .set("videoCodec", "hevc")
          .set("videoResolution", VideoResolutionName(file.height))
          .set("container", container)
          .set("videoFrameRate", "24p")
          .set("videoProfile", "main 10");
      break;
    case MediaRecipe::kMp3:
      container = "mp3";
      media.set("audioChannels", 2).set("audioCodec", "mp3").set("container", container);
      break;
    case MediaRecipe::kFlac:
      container = "flac";
      media.set("audioChannels", 2).set("audioCodec", "flac").set("container", container);
      break;
    case MediaRecipe::kJpeg:
    case MediaRecipe::kPng:
      container = file.recipe == MediaRecipe::kJpeg ? "jpeg" : "png";
      media.set("width", file.width)
          .set("height", file.height)
          .set("aspectRatio", AspectRatioText(file.width, file.height))
          .set("container", container);
      break;
    case MediaRecipe::kSubRip:
      break;
  }

  XmlElement part("Part");
  // A node has at most one media file, so its key serves as the id of both the Media and the Part.
  part.set("id", node.ratingKey).set("key", PartKey(library, node));
  if (!picture) part.set("duration", duration);
  part.set("file", library.pathOf(file.path).string()).set("size", size).set("container", container);
  if (file.recipe == MediaRecipe::kH264Mp4) part.set("optimizedForStreaming", 1);
  // A size of 0 marks the part as not accessible.
  part.set("exists", 1).set("accessible", size > 0 ? 1 : 0);
  // The streams have to be added before the part is moved into the Media element; after the move
  // `part` no longer holds the content.
  AddStreams(part, file, node.ratingKey);
  media.add(std::move(part));
  return media;
}

const LibraryNode* Parent(const Library& library, const LibraryNode& node) {
  // Key 0 stands for "no parent". A null result is normal for top-level nodes, so callers check it
  // before use.
  return node.parent != 0 ? library.node(node.parent) : nullptr;
}

int LeafCount(const Library& library, const LibraryNode& node) {
  int count = 0;
  for (const LibraryNode* child : library.children(node.ratingKey)) {
    // A child with media counts as one and is not searched further; another child adds its own
    // leaves. A show with two seasons of three episodes gives 3 + 3 = 6, and an empty folder gives
    // 0. The recursion relies on the nodes forming a tree without cycles.
    count += child->media >= 0 ? 1 : LeafCount(library, *child);
  }
  return count;
}

// One element per node, in order.
template <typename Nodes>
void AddItems(XmlElement& root, const Library& library, const Nodes& nodes) {
  // Works for a range of non-null node pointers, whatever container holds them.
  for (const LibraryNode* node : nodes) root.add(ItemElement(library, *node));
}

}  // namespace

std::string PartKey(const Library& library, const LibraryNode& node) {
  const MediaFile* file = library.mediaOf(node);
  // A node without a media file still gets a well-formed key, ending in "file.bin". For node 12
  // with an mp4 file and an added time of 1000 the result is "/library/parts/12/1000/file.mp4".
  const std::string_view extension = file != nullptr ? Extension(file->path) : std::string_view("bin");
  return "/library/parts/" + std::to_string(node.ratingKey) + "/" + std::to_string(library.addedAt()) + "/file." +
         std::string(extension);
}

std::string ThumbKey(const Library& library, const LibraryNode& node) {
  return MetadataKey(node.ratingKey) + "/thumb/" + std::to_string(library.addedAt());
}

std::string ContentTypeForFile(std::string_view path) {
  // The comparisons are exact and in lower case; an extension that matches none of them is served
  // as plain bytes.
  const std::string_view extension = Extension(path);
  if (extension == "mp4") return "video/mp4";
  if (extension == "mkv") return "video/x-matroska";
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "flac") return "audio/flac";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "png") return "image/png";
  if (extension == "srt") return "text/srt";
  return "application/octet-stream";
}

// Builds the element from the node, its parent, its grandparent and the playback state. Attributes
// with no value (index or year 0, empty summary, no picture, nothing played) are left out rather
// than written as zero or empty.
XmlElement ItemElement(const Library& library, const LibraryNode& node) {
  const LibrarySection* section = library.section(node.section);
  const LibraryNode* parent = Parent(library, node);
  const LibraryNode* grandparent = parent != nullptr ? Parent(library, *parent) : nullptr;
  const PlaybackState playback = library.playback(node.ratingKey);

  // Shows, seasons, artists and albums keep this default; the tests below replace it for playable
  // kinds.
  const char* element = "Directory";
  if (node.kind == NodeKind::kMovie || node.kind == NodeKind::kEpisode) element = "Video";
  if (node.kind == NodeKind::kTrack) element = "Track";
  if (node.kind == NodeKind::kPhoto) element = "Photo";
  // Compared as text, since comparing two `const char*` would compare addresses.
  const bool folder = std::string_view(element) == "Directory";

  XmlElement item(element);
  // The key tells a client where to go next: a folder leads to its children, a playable item to
  // its own metadata.
  item.set("ratingKey", node.ratingKey)
      .set("key", folder ? ChildrenKey(node.ratingKey) : MetadataKey(node.ratingKey))
      .set("guid", "tarn://sample/" + TypeName(node.kind) + "/" + std::to_string(node.ratingKey))
      .set("type", TypeName(node.kind))
      .set("title", node.title);
  if (section != nullptr) item.set("librarySectionID", section->id).set("librarySectionTitle", section->title);
  if (parent != nullptr) {
    item.set("parentRatingKey", parent->ratingKey)
        .set("parentKey", MetadataKey(parent->ratingKey))
        .set("parentTitle", parent->title);
    // An index of 0 means the node has no number, here and for the item's own "index" below.
    if (parent->index > 0) item.set("parentIndex", parent->index);
  }
  if (grandparent != nullptr) {
    item.set("grandparentRatingKey", grandparent->ratingKey)
        .set("grandparentKey", MetadataKey(grandparent->ratingKey))
        .set("grandparentTitle", grandparent->title);
  }
  // A track is written with "parentIndex" 1 whatever the album's own index is. That index may have
  // been set just above, so this relies on `set` replacing a value, as an XML element may carry an
  // attribute only once.
  if (node.kind == NodeKind::kTrack && parent != nullptr) item.set("album", parent->title).set("parentIndex", 1);
  if (node.index > 0) item.set("index", node.index);
  if (node.year > 0) {
    item.set("year", node.year);
    // The catalogue has only a year, so a fixed day completes the date: 1999 gives "1999-06-01".
    // Artists keep the year but get no date.
    if (node.kind != NodeKind::kArtist) item.set("originallyAvailableAt", std::to_string(node.year) + "-06-01");
  }
  item.setIfNotEmpty("summary", node.summary);
  if (!node.picture.empty()) item.set("thumb", ThumbKey(library, node));
  if (folder) {
    // "leafCount" counts playable items at all depths, "childCount" just the direct children: a
    // show with two seasons of three episodes has 6 and 2.
    item.set("leafCount", LeafCount(library, node))
        .set("childCount", static_cast<int>(library.children(node.ratingKey).size()));
  }
  // Pictures have no playing time, so they get no duration here, just as in MediaElement.
  if (const MediaFile* file = library.mediaOf(node);
      file != nullptr && file->recipe != MediaRecipe::kJpeg && file->recipe != MediaRecipe::kPng) {
    item.set("duration", library.clipMilliseconds());
  }
  if (playback.viewOffset > 0) item.set("viewOffset", playback.viewOffset);
  if (playback.viewCount > 0) item.set("viewCount", playback.viewCount);
  if (playback.lastViewedAt > 0) item.set("lastViewedAt", playback.lastViewedAt);
  item.set("addedAt", library.addedAt()).set("updatedAt", library.addedAt());

  if (const MediaFile* file = library.mediaOf(node)) item.add(MediaElement(library, node, *file));
  // Artists get no Genre child. Filtering is not affected, because SectionListing compares the
  // node's own genre and not this element.
  if (!node.genre.empty() && node.kind != NodeKind::kArtist) item.add(XmlElement("Genre").set("tag", node.genre));
  return item;
}

XmlElement RootContainer(const ServerIdentity& identity) {
  XmlElement root("MediaContainer");
  // "size" is written by hand and counts the single Directory added below; another child needs a
  // new number.
  root.set("size", 1)
      .set("allowSync", "0")
      .set("friendlyName", identity.friendlyName)
      .set("machineIdentifier", identity.machineIdentifier)
      .set("multiuser", "0")
      .set("platform", "Linux")
      .set("transcoderVideo", "1")
      .set("transcoderAudio", "1")
      .set("transcoderPhoto", "1")
      .set("version", "1.0.0");
  root.add(XmlElement("Directory").set("count", 1).set("key", "library").set("title", "library"));
  return root;
}

XmlElement LibraryContainer() {
  XmlElement root("MediaContainer");
  root.set("size", 1).set("allowSync", "0").set("identifier", kLibraryIdentifier).set("title1", "Library");
  root.add(XmlElement("Directory").set("key", "sections").set("title", "Library Sections"));
  return root;
}

XmlElement SectionsContainer(const Library& library) {
  XmlElement root("MediaContainer");
  root.set("allowSync", "0")
      .set("identifier", kLibraryIdentifier)
      .set("mediaTagPrefix", kMediaTagPrefix)
      .set("title1", "Sample Library");
  for (const LibrarySection& section : library.catalogue().sections) {
    // Sections are listed in catalogue order. The key is the bare id, relative to this container's
    // path, and not a full path.
    XmlElement directory("Directory");
    directory.set("allowSync", "1")
        .set("key", std::to_string(section.id))
        .set("type", section.type)
        .set("title", section.title)
        .set("agent", "com.tarnapp.agents.none")
        .set("scanner", "Sample Scanner")
        .set("language", "en-US")
        .set("uuid", section.uuid)
        .set("updatedAt", library.addedAt())
        .set("createdAt", library.addedAt())
        .set("scannedAt", library.addedAt())
        .set("content", "1")
        .set("directory", "1")
        .set("hidden", "0");
    // All sections report the same media folder, as the library has a single one.
    directory.add(XmlElement("Location").set("id", section.id).set("path", library.mediaFolder().string()));
    root.add(std::move(directory));
  }
  return root;
}

std::optional<XmlElement> SectionContainer(const Library& library, int sectionId) {
  const LibrarySection* section = library.section(sectionId);
  if (section == nullptr) return std::nullopt;
  XmlElement root = LibraryContainerRoot(library, *section, {}, "secondary");
  root.set("content", "secondary");
  // The keys added here are the names that SectionListing compares with, so a new entry needs a
  // branch there too.
  root.add(XmlElement("Directory").set("key", "all").set("title", "All " + section->title));
  // Just music sections advertise these listings. SectionListing does not check the type again:
  // asked for "albums" elsewhere, it lists whatever album nodes that section has.
  if (section->type == "artist") {
    root.add(XmlElement("Directory").set("key", "albums").set("title", "By Album"));
    root.add(XmlElement("Directory").set("key", "allLeaves").set("title", "All Tracks"));
    root.add(XmlElement("Directory").set("key", "genre").set("title", "By Genre"));
  }
  return root;
}

std::optional<XmlElement> SectionListing(const Library& library, int sectionId, std::string_view listing,
                                         const std::map<std::string, std::string>& query) {
  const LibrarySection* section = library.section(sectionId);
  if (section == nullptr) return std::nullopt;
  const NodeKind top = Library::TopKind(*section);

  if (listing == "all") {
    XmlElement root = LibraryContainerRoot(library, *section, "All " + section->title, TypeName(top));
    const auto genre = query.find("genre");
    for (const LibraryNode* node : library.nodesOfKind(sectionId, top)) {
      // The comparison is exact and uses the plain genre text, so `query` must hold decoded
      // values. With an empty parameter only nodes without a genre pass.
      if (genre != query.end() && node->genre != genre->second) continue;
      root.add(ItemElement(library, *node));
    }
    return root;
  }
  if (listing == "albums") {
    XmlElement root = LibraryContainerRoot(library, *section, "By Album", "album");
    AddItems(root, library, library.nodesOfKind(sectionId, NodeKind::kAlbum));
    return root;
  }
  if (listing == "allLeaves") {
    XmlElement root = LibraryContainerRoot(library, *section, "All Tracks", "track");
    root.set("mixedParents", "1");
    // Goes through the whole catalogue instead of one kind, so playable items of any kind and
    // depth appear, in catalogue order.
    for (const LibraryNode& node : library.catalogue().nodes) {
      if (node.section == sectionId && node.media >= 0) root.add(ItemElement(library, node));
    }
    return root;
  }
  if (listing == "genre") {
    XmlElement root = LibraryContainerRoot(library, *section, "By Genre", "secondary");
    std::set<std::string> seen;
    for (const LibraryNode* node : library.nodesOfKind(sectionId, top)) {
      // The first node of a genre adds the entry and later ones are skipped: Rock, Jazz, Rock
      // gives Rock and Jazz, in that order. Nodes without a genre never reach the set.
      if (node->genre.empty() || !seen.insert(node->genre).second) continue;
      // Leads back to the "all" listing with its genre filter. Without the encoding a name such as
      // "R&B" would end the parameter at the "&".
      const std::string key =
          "/library/sections/" + std::to_string(sectionId) + "/all?genre=" + PercentEncode(node->genre);
      root.add(XmlElement("Directory")
                   .set("key", key)
                   .set("type", "genre")
                   .set("title", node->genre));
    }
    return root;
  }
  return std::nullopt;
}

std::optional<XmlElement> ChildrenContainer(const Library& library, int ratingKey) {
  const LibraryNode* node = library.node(ratingKey);
  if (node == nullptr) return std::nullopt;
  const LibrarySection* section = library.section(node->section);
  // A node with media is a leaf, so asking for its children gives none instead of an empty
  // listing.
  if (section == nullptr || node->media >= 0) return std::nullopt;
  const LibraryNode* parent = Parent(library, *node);

  XmlElement root = LibraryContainerRoot(library, *section, node->title, {});
  // The "parent" attributes describe the requested node itself, as it is the parent of the items
  // listed below.
  root.set("key", std::to_string(ratingKey)).set("parentRatingKey", ratingKey).set("parentTitle", node->title);
  switch (node->kind) {
    case NodeKind::kShow:  // seasons: the show is the series title
      root.set("viewGroup", "season").set("title2", node->title);
      break;
    case NodeKind::kSeason:  // episodes: the show first, then the season
      root.set("viewGroup", "episode").set("parentIndex", node->index);
      // Replaces the section title that LibraryContainerRoot put in "title1" with the show's
      // title; without a known parent the section title stays.
      if (parent != nullptr) root.set("title1", parent->title).set("grandparentTitle", parent->title);
      break;
    case NodeKind::kArtist:  // albums: the artist is their creator
      root.set("viewGroup", "album").set("title2", node->title);
      break;
    case NodeKind::kAlbum:  // tracks
      root.set("viewGroup", "track").set("parentYear", node->year);
      if (parent != nullptr) root.set("title1", parent->title).set("grandparentTitle", parent->title);
      break;
    default:
      break;
  }
  if (!node->picture.empty()) root.set("thumb", ThumbKey(library, *node));
  AddItems(root, library, library.children(ratingKey));
  return root;
}

XmlElement MetadataContainer(const Library& library, const std::vector<int>& ratingKeys) {
  XmlElement root("MediaContainer");
  root.set("allowSync", "0").set("identifier", kLibraryIdentifier).set("mediaTagPrefix", kMediaTagPrefix);
  for (const int key : ratingKeys) {
    // Unknown keys are skipped, a key given twice is listed twice, and when none is known the
    // container has no children.
    if (const LibraryNode* node = library.node(key)) root.add(ItemElement(library, *node));
  }
  return root;
}

XmlElement EmptyContainer() {
  XmlElement root("MediaContainer");
  root.set("size", 0);
  return root;
}

XmlElement ErrorResponse(int status, std::string_view reason) {
  XmlElement root("Response");
  // The number goes into "code" and the text into "status": 404 and "Not Found" give code="404"
  // status="Not Found".
  root.set("code", status).set("status", reason);
  return root;
}
