#include "server_client/ItemAccessors.h"

#include <array>
#include <string>

#include "server_client/TarnAsset.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnObject.h"
#include "server_client/TarnTag.h"

namespace {

constexpr int32_t kFirstTableType = 4;
constexpr int32_t kLastTableType = 44;

// Metadata types of the item types 4 to 44; 1 where the main server has no
// type of its own. 7 and 24 have entries although GetItemType never yields
// them.
constexpr std::array<int32_t, kLastTableType - kFirstTableType + 1> kMetadataTypes = {
    4,   // 4 Episode
    12,  // 5 Clip
    12,  // 6 Video
    5,   // 7
    1,   // 8
    10,  // 9 Track
    13,  // 10 Photo
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 11 to 23
    18,  // 24
    22,  // 25 Chapter
    14,  // 26 Directory
    1,   // 27 PluginDir
    14,  // 28 Genre
    2,   // 29 Show
    3,   // 30 Season
    1,   // 31 MovieDir
    8,   // 32 Artist
    9,   // 33 Album
    10,  // 34 Podcast
    14,  // 35 PhotoAlbum
    1, 1, 1, 1, 1, 1, 1,  // 36 to 42
    20,  // 43 Author
    21,  // 44 Audiobook
};

}  // namespace

int32_t MetadataTypeForItemType(ItemType itemType) {
  const auto value = static_cast<int32_t>(itemType);
  if (value < kFirstTableType || value > kLastTableType) return 1;
  return kMetadataTypes[static_cast<size_t>(value - kFirstTableType)];
}

Resolution TarnObject::getResolution() const {
  int32_t width = 0;
  int32_t height = 0;
  if (get("width", width) && get("height", height)) return Resolution(width, height);
  return Resolution();
}

bool TarnItem::getFirstTag(std::string_view kind, std::string& out) const {
  for (const auto& tag : tags()) {
    if (tag->kind() == kind) return tag->get("tag", out);
  }
  return false;
}

std::string TarnTag::getTag() const { return getOrDefault("tag", ""); }

bool TarnItem::getThumb(std::string& out) const {
  if (get("thumb", out)) return true;
  return !thumbs_.empty() && thumbs_.front()->get("key", out);
}

std::string TarnItem::getKeyUrl() const {
  std::string url;
  getKeyUrlInto(url);
  return url;
}

void TarnItem::getKeyUrlInto(std::string& out) const {
  std::string_view key = getView("path");
  if (key.empty()) key = getView("key");
  if (key.empty()) {
    out.clear();
    return;
  }
  // Most keys start with "/" and most container keys are paths: such a key
  // stays as it is (JoinUrl), read without a copy on the way.
  const std::string& base = containerKey();
  if (key.front() == '/' && !IsAbsoluteUrl(base)) {
    out.assign(key);
    return;
  }
  out = JoinUrl(base, std::string(key));
}

int32_t TarnItem::getMediaKind() const {
  switch (itemType_) {
    case ItemType::Movie:
    case ItemType::Episode:
    case ItemType::Clip:
    case ItemType::Video:
      return 1;
    case ItemType::Track:
      return 2;
    case ItemType::Photo:
      return 3;
    default:
      return 0;
  }
}

int32_t TarnItem::indexOfMedia(const std::shared_ptr<TarnMedia>& media) const { return IndexOfObject(media_, media); }
