// The kind of a main-server document element. Every element is classified
// before an object is made for it; the object classes, the accessors and the
// DLNA side choose their behaviour by this number.
//
// Values 3 to 6 are the video kinds; 25 and below are items, 26 and above
// folders. GetItemType never yields 7, 8, 24 or 40 (Guid is given by the item
// constructor to its "Guid" children).
#pragma once

#include <cstdint>
#include <memory>

class PropertyContainer;
class XmlNode;

enum class ItemType : int32_t {
  Unknown = 1,
  Device = 2,
  Movie = 3,
  Episode = 4,
  Clip = 5,
  Video = 6,
  Track = 9,
  Photo = 10,
  Setting = 11,
  Release = 12,
  Package = 13,
  Timeline = 14,
  Codec = 15,
  Channel = 16,
  Lineup = 17,
  PlayQueueGenerator = 18,
  MediaProvider = 19,
  Thumb = 20,
  Art = 21,
  ClearLogo = 22,
  Theme = 23,
  Chapter = 25,
  Directory = 26,
  PluginDir = 27,
  Genre = 28,
  Show = 29,
  Season = 30,
  MovieDir = 31,
  Artist = 32,
  Album = 33,
  Podcast = 34,
  PhotoAlbum = 35,
  Playlist = 36,
  SettingsDir = 37,
  SearchDir = 38,
  PopularLeaves = 39,
  Guid = 40,
  Related = 41,
  Hub = 42,
  Author = 43,
  Audiobook = 44,
};

// Classifies `node` by its element name and its "type" attribute (and, for an
// untyped or unrecognised "Directory", its "settings" and "search" attributes
// and the "content" attribute of `parent`, the container the element stands
// in, which may be empty). All comparisons are exact. An element no rule
// names is logged at INFO and yields ItemType::Unknown.
// Movie, Episode, Clip and Video: the video kinds.
inline bool IsVideoItemType(ItemType type) { return type >= ItemType::Movie && type <= ItemType::Video; }

ItemType GetItemType(const std::shared_ptr<const PropertyContainer>& parent, const XmlNode& node);
