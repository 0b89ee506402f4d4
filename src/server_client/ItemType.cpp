/*
 * Classifies one element by exact text comparison against three constant tables. The element name
 * picks the path: "Video" and "Directory" look up their "type" in a table of their own, a "Track"
 * of type "chapter" is settled at once, and other elements go through the table of names. "Video"
 * and "Directory" end in a fallback kind when nothing matches, so only another name can come out
 * as Unknown. No state is kept between calls.
 */
#include "server_client/ItemType.h"

#include <string>
#include <string_view>

#include "foundation/logging/Log.h"
#include "foundation/xml/Xml.h"
#include "server_client/PropertyContainer.h"

namespace {

struct TypedName {
  std::string_view type;
  ItemType itemType;
};

// "Directory" elements by their "type".
constexpr TypedName kDirectoryTypes[] = {
    {"show", ItemType::Show},           {"season", ItemType::Season},        {"movie", ItemType::MovieDir},
    {"artist", ItemType::Artist},       {"album", ItemType::Album},          {"photo", ItemType::PhotoAlbum},
    {"photoalbum", ItemType::PhotoAlbum}, {"genre", ItemType::Genre},        {"plugin", ItemType::PluginDir},
    {"author", ItemType::Author},       {"audiobook", ItemType::Audiobook},
};

// "Video" elements by their "type"; any other type is a plain video.
constexpr TypedName kVideoTypes[] = {
    {"movie", ItemType::Movie},
    {"episode", ItemType::Episode},
    {"clip", ItemType::Clip},
};

struct NamedElement {
  std::string_view name;
  ItemType itemType;
};

// Elements whose name alone decides. A "Track" reaches this table only when
// it is not a chapter.
constexpr NamedElement kPlainElements[] = {
    {"Podcast", ItemType::Podcast},
    {"PopularLeaves", ItemType::PopularLeaves},
    {"Related", ItemType::Related},
    {"Hub", ItemType::Hub},
    {"Artist", ItemType::Artist},
    {"Album", ItemType::Album},
    {"Track", ItemType::Track},
    {"Playlist", ItemType::Playlist},
    {"Genre", ItemType::Genre},
    {"Photo", ItemType::Photo},
    {"Setting", ItemType::Setting},
    {"Release", ItemType::Release},
    {"Package", ItemType::Package},
    {"Timeline", ItemType::Timeline},
    {"Device", ItemType::Device},
    {"Codec", ItemType::Codec},
    {"Channel", ItemType::Channel},
    {"Lineup", ItemType::Lineup},
    {"PlayQueueGenerator", ItemType::PlayQueueGenerator},
    {"MediaProvider", ItemType::MediaProvider},
    {"Thumb", ItemType::Thumb},
    {"Art", ItemType::Art},
    {"Theme", ItemType::Theme},
    {"ClearLogo", ItemType::ClearLogo},
};

// The result points into a constant table and stays valid for the whole run. Null leaves the
// fallback to the caller; an empty type gives null too, as no entry is empty.
template <size_t N>
const TypedName* FindType(const TypedName (&table)[N], std::string_view type) {
  for (const TypedName& entry : table) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

ItemType DirectoryType(const std::shared_ptr<const PropertyContainer>& parent, const XmlNode& node,
                       std::string_view type) {
  // The table wins over the attributes: type "show" with settings="1" is still a Show.
  if (const TypedName* entry = FindType(kDirectoryTypes, type)) return entry->itemType;
  if (type.empty()) {
    std::string scratch;
    // Asked before "search", so an untyped element with both set to "1" becomes SettingsDir.
    if (node.getAttributeView("settings", scratch) == "1") return ItemType::SettingsDir;
    if (node.getAttributeView("search", scratch) == "1") return ItemType::SearchDir;
  }
  // Reached by untyped directories and by types the table lacks: a made-up type "foo" inside a
  // container whose "content" is "plugins" gives PluginDir, elsewhere Directory.
  if (parent && parent->getView("content") == "plugins") return ItemType::PluginDir;
  return ItemType::Directory;
}

}  // namespace

ItemType GetItemType(const std::shared_ptr<const PropertyContainer>& parent, const XmlNode& node) {
  // Read in place: every child of a listing passes here.
  const std::string_view name = node.nameView();
  std::string scratch;
  const std::string_view type = node.getAttributeView("type", scratch);
  if (name == "Video") {
    const TypedName* entry = FindType(kVideoTypes, type);
    return entry != nullptr ? entry->itemType : ItemType::Video;
  }
  if (name == "Track" && type == "chapter") return ItemType::Chapter;
  if (name == "Directory") return DirectoryType(parent, node, type);
  for (const NamedElement& entry : kPlainElements) {
    if (entry.name == name) return entry.itemType;
  }
  // The views are copied into strings because %s needs a terminating zero, which a view does not
  // promise.
  Log::Printf(LogLevel::Info, "%s - could not recognize item type for node %s with type %s", "GetItemType",
              std::string(name).c_str(), std::string(type).c_str());
  return ItemType::Unknown;
}
