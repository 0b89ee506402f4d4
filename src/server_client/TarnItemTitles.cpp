// Titles and creator lines of items, as renderers show them.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "foundation/logging/Log.h"
#include "foundation/media/NumberParsing.h"
#include "foundation/text/StringUtils.h"
#include "foundation/url/Url.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"

namespace {

// Whether the container lists items of different parents ("mixedParents"
// reads as a non-zero integer); such listings name each item's parent.
bool HasMixedParents(const TarnContainer* container) {
  int32_t mixedParents = 0;
  return container && container->get("mixedParents", mixedParents) && mixedParents != 0;
}

bool HasNonEmptyAttribute(const PropertyContainer& object, std::string_view name) {
  return !object.getView(name).empty();
}

// The int32 value of `name` into `out` when it reads; `out` untouched
// otherwise (the getter itself would reset it to 0).
void ReadIndexInto(const PropertyContainer& object, std::string_view name, int32_t& out) {
  int32_t value = 0;
  if (object.get(name, value)) out = value;
}

// The name of the file at the end of a (percent-encoded) path, without its
// extension. The decoder's output is used even after a bad escape.
std::string FileTitle(const std::string& encodedPath) {
  std::string path;
  TryUrlDecode(encodedPath, path);
  return std::filesystem::path(path).stem().string();
}

// Whether the title of an item of `type` reads nothing but the item's own
// attributes.
bool TitleReadsOnlyOwnAttributes(ItemType type) {
  return type != ItemType::Episode && type != ItemType::Track && type != ItemType::Album;
}

}  // namespace

bool TarnItem::displayTitle(std::string& out, const TarnContainer* container) const {
  if (keptTitleSize_ != 0) {
    out.assign(keptTitle_.data(), keptTitleSize_);
    return true;
  }
  return makeDisplayTitle(out, container);
}

bool TarnItem::keepDisplayTitle(std::string& out, const TarnContainer* container) {
  if (keptTitleSize_ != 0) {
    out.assign(keptTitle_.data(), keptTitleSize_);
    return true;
  }
  if (!makeDisplayTitle(out, container)) return false;
  if (out.size() > kKeptTitleRoom) return true;
  // A "local" that does not read as a number logs each time it is read.
  int32_t local = 0;
  const std::string_view localText = getView("local");
  if (TitleReadsOnlyOwnAttributes(itemType_) && (localText.empty() || ParseWholeInt32(localText, local))) {
    std::copy(out.begin(), out.end(), keptTitle_.begin());
    keptTitleSize_ = static_cast<uint8_t>(out.size());
  }
  return true;
}

void TarnItem::attributesChanged() { keptTitleSize_ = 0; }

bool TarnItem::makeDisplayTitle(std::string& out, const TarnContainer* container) const {
  out.clear();
  bool found = false;
  switch (itemType_) {
    case ItemType::Movie:
    case ItemType::Video: {
      // A title is made for every decision: the parts are appended as views.
      found = get("title", out);
      if (found) {
        if (const std::string_view year = getView("year"); !year.empty()) out.append(" (").append(year).append(")");
      }
      break;
    }
    case ItemType::Episode: {
      int32_t parentIndex = -1;
      if (container) {
        if (HasMixedParents(container)) {
          ReadIndexInto(*this, "parentIndex", parentIndex);
          if (!HasNonEmptyAttribute(*container, "parentTitle")) {
            if (const std::string_view show = getView("grandparentTitle"); !show.empty()) {
              out.assign(show).append(" - ");
            }
          }
        } else {
          if (const std::string_view show = getView("grandparentTitle"); !show.empty()) out.assign(show).append(" - ");
          int32_t containerIndex = 0;
          if (container->get("parentIndex", containerIndex)) {
            parentIndex = containerIndex;
          } else {
            ReadIndexInto(*this, "parentIndex", parentIndex);
          }
        }
      }
      const std::string_view title = getView("title");
      int32_t index = 0;
      if (get("index", index) && index != -1) {
        if (parentIndex > 0) {
          fmt::format_to(std::back_inserter(out), "S{} E{} - ", parentIndex, index);
        } else {
          fmt::format_to(std::back_inserter(out), "E{} - ", index);
        }
      }
      out += title;
      found = !out.empty();
      break;
    }
    case ItemType::Track: {
      found = getFirstOf("title", "track", out);
      if (!found) {
        for (const auto& media : media_) {
          for (const auto& part : media->parts()) {
            std::string file;
            if (!part->get("file", file)) continue;
            out = FileTitle(file);
            found = true;
          }
        }
      } else if (HasMixedParents(container)) {
        int32_t index = 0;
        if (get("index", index)) out = fmt::format("{:02d} - ", index) + out;
        std::string parent;
        get(HasNonEmptyAttribute(*container, "parentTitle") ? "parentTitle" : "grandparentTitle", parent);
        if (!parent.empty()) out = parent + " - " + out;
      }
      break;
    }
    case ItemType::Setting:
      found = getFirstOf("label", "id", out);
      break;
    case ItemType::Genre:
      found = getFirstOf("title", "genre", out);
      break;
    case ItemType::Season:
      found = get("title", out);
      if (found && !ToLower(out).starts_with("season")) out = "Season " + out;
      break;
    case ItemType::Artist:
      found = getFirstOf("artist", "title", out);
      break;
    case ItemType::Album: {
      found = getFirstOf("title", "album", out);
      if (!found) break;
      std::string year;
      if (get("year", year)) out += " (" + year + ")";
      std::string parentTitle;
      if (HasMixedParents(container) && get("parentTitle", parentTitle)) out = parentTitle + " - " + out;
      break;
    }
    default:
      found = getFirstOf("title", "name", out);
      break;
  }

  if (!found) {
    out.clear();
    Log::Printf(LogLevel::Error, "Unable to find title for item of type %d", static_cast<int>(itemType_));
    return false;
  }

  // Items of other servers and recommendations say where they come from.
  int32_t local = 0;
  std::string_view serverName;
  if (!(get("local", local) && local != 0)) serverName = getView("serverName");
  if (!serverName.empty()) {
    out.append(" (").append(serverName).append(")");
  } else {
    const std::string_view source = getView("sourceTitle");
    const std::string_view recommender = getView("recommender");
    if (!source.empty() && !recommender.empty()) {
      out.append(" (from ").append(source).append(", recommended by ").append(recommender).append(")");
    } else if (!source.empty()) {
      out.append(" (from ").append(source).append(")");
    } else if (!recommender.empty()) {
      out.append(" (recommended by ").append(recommender).append(")");
    }
  }
  return true;
}

bool TarnItem::getCreator(std::string& out, const TarnContainer* container) const {
  out.clear();
  switch (itemType_) {
    case ItemType::Movie:
    case ItemType::Episode:
      return getFirstTag("Director", out) || getFirstTag("Writer", out);
    case ItemType::Track:
      return get("artist", out) || get("grandparentTitle", out) || get("title1", out);
    case ItemType::Show:
      return get("studio", out);
    case ItemType::Artist:
      return displayTitle(out, container);
    case ItemType::Album:
      // The album's creator is named by the artist listing it came from.
      return container && container->get("title2", out);
    default:
      return false;
  }
}
