/*
 * Turns one XML element into an item and writes it back. Construction takes the name and
 * attributes, then readChildElements hands each child to addChildElement, which picks a list by
 * the child's name. Nested items come from makeNested, whose constructor call runs the same path
 * again, so a whole tree is built depth first and starts out with one client and one key handle.
 * Seldom filled lists live in a block made by rareForChange, while const readers of an item
 * without one see a common empty block. Serialize writes only some of the lists, so a round trip
 * drops the others.
 */
#include "server_client/TarnItem.h"

#include <cstring>

#include "foundation/text/Serializable.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/xml/Xml.h"
#include "server_client/AttributeTypeTable.h"
#include "server_client/TarnAsset.h"
#include "server_client/TarnImage.h"
#include "server_client/TarnItemContainer.h"
#include "server_client/TarnLocation.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPackage.h"
#include "server_client/TarnPreference.h"
#include "server_client/TarnTag.h"

namespace {

const AttributeTypeMap& ItemAttributeTypes() {
  constexpr AttributeType kInteger = AttributeType::Integer;
  constexpr AttributeType kReal = AttributeType::Real;
  constexpr AttributeType kBoolean = AttributeType::Boolean;
  // Built by the first call and kept for the life of the process; the language makes concurrent
  // first callers wait until it is complete.
  static NoDestructor<AttributeTypeMap> table(MakeAttributeTypeTable(
      {
          {"metadataType", kInteger},
          {"mediaItemCount", kInteger},
          {"provisional", kBoolean},
          {"local", kBoolean},
          {"matched", kBoolean},
          {"rating", kReal},
          {"audienceRating", kReal},
          {"ratingCount", kInteger},
          {"year", kInteger},
          {"index", kInteger},
          {"queryIndex", kInteger},
          {"absoluteIndex", kInteger},
          {"duration", kInteger},
          {"contentRatingAge", kInteger},
          {"availableAt", kInteger},
          {"expiresAt", kInteger},
          {"createdAt", kInteger},
          {"updatedAt", kInteger},
          {"addedAt", kInteger},
          {"refreshedAt", kInteger},
          {"deletedAt", kInteger},
          {"grandparentYear", kInteger},
          {"grandparentUpdatedAt", kInteger},
          {"parentYear", kInteger},
          {"parentIndex", kInteger},
          {"parentAddedAt", kInteger},
          {"parentUpdatedAt", kInteger},
          {"leafCount", kInteger},
          {"score", kReal},
          {"lastViewedAt", kInteger},
      },
      MediaAttributeMaps::kItemMap));
  return *table;
}

// Stands in for a null handle, so that containerKey() can dereference containerKey_ without a
// check. All items without a key share this one string.
const TarnItem::SharedKey& EmptyContainerKey() {
  static NoDestructor<TarnItem::SharedKey> empty(std::make_shared<const std::string>());
  return *empty;
}

template <typename Object>
void SerializeChildren(ElementWriter& writer, const std::vector<std::shared_ptr<Object>>& objects) {
  for (const auto& object : objects) {
    writer.ChildMark();
    object->Serialize(writer);
  }
}

}  // namespace

// Wraps the key in a handle once and delegates; nested items then copy the handle, not the text.
TarnItem::TarnItem(std::shared_ptr<TarnClient> client, ItemType itemType, std::string containerKey,
                   const XmlNode* element)
    : TarnItem(std::move(client), itemType, std::make_shared<const std::string>(std::move(containerKey)), element) {}

TarnItem::TarnItem(std::shared_ptr<TarnClient> client, ItemType itemType, SharedKey containerKey,
                   const XmlNode* element)
    : TarnNamedObject(element ? element->getName() : std::string()),
      client_(std::move(client)),
      itemType_(itemType),
      containerKey_(containerKey ? std::move(containerKey) : EmptyContainerKey()) {
  setElementFlag(true);
  if (!element) return;
  readAttributes(*element);
  readChildElements(*element);
}

TarnItem::TarnItem(std::shared_ptr<TarnClient> client, ItemType itemType, SharedKey containerKey,
                   const XmlNode& element, WithoutChildren)
    : TarnNamedObject(element),
      client_(std::move(client)),
      itemType_(itemType),
      containerKey_(containerKey ? std::move(containerKey) : EmptyContainerKey()) {
  setElementFlag(true);
  readAttributes(element);
}

// Appends to the lists without clearing them, so a second call for the same element would enter
// its children twice. Call it once, and only for an item made WithoutChildren.
void TarnItem::readChildElements(const XmlNode& element) {
  std::size_t remaining = element.childElementCount();
  for (XmlNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    // The count passed includes the child itself: with one "Media" followed by four tags, the
    // calls get 5, 4, 3, 2, 1, and the first tag reserves room for 4.
    addChildElement(child, remaining--);
  }
}

TarnItem::~TarnItem() = default;

// One block serves every item that has no lists of its own, which is why it is handed out as const
// only.
const TarnItem::RareLists& TarnItem::NoRareLists() {
  static NoDestructor<RareLists> none;
  return *none;
}

// Reached through the non-const accessors, so even looking at themes() on a non-const item
// allocates the block. Read through a const item to avoid that.
TarnItem::RareLists& TarnItem::rareForChange() {
  if (!rare_) rare_ = std::make_unique<RareLists>();
  return *rare_;
}

void TarnItem::setContainerKey(std::string containerKey) {
  // Points to a new string instead of editing the old one, which other items may share. Nested
  // items built earlier therefore keep the former key.
  containerKey_ = std::make_shared<const std::string>(std::move(containerKey));
}

void TarnItem::setContainerKey(SharedKey containerKey) {
  containerKey_ = containerKey ? std::move(containerKey) : EmptyContainerKey();
}

AttributeType TarnItem::attributeType(std::string_view name) const {
  return LookupAttributeType(ItemAttributeTypes(), name);
}

std::shared_ptr<TarnItem> TarnItem::makeNested(ItemType itemType, const XmlNode& element) const {
  // Passing the element's address selects the constructor that also reads child elements, so the
  // nested item is complete, with its own descendants, on return.
  return std::make_shared<TarnItem>(client_, itemType, containerKey_, &element);
}

namespace {

// The child elements an item sorts into lists of their own; any other is a
// tag or a nested item.
enum class ItemChild {
  kMedia,
  kLocation,
  kThumb,
  kArt,
  kClearLogo,
  kTheme,
  kPackage,
  kImage,
  kOriginalImage,
  kChildren,
  kParent,
  kPopularLeaves,
  kExtras,
  kStations,
  kPreferences,
  kGuid,
  kRelated,
  kOther,
};

// `name` is `literal`: compared with a size known when compiling, which
// takes no call.
template <std::size_t N>
bool IsChildName(std::string_view name, const char (&literal)[N]) {
  // N counts the literal's terminating zero, so "Art" has N = 4 and three bytes are compared. The
  // size test comes first and keeps memcmp inside the view.
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

// Told by the size first: most children of a listing are tags, whose names
// then meet at most a few of the names below instead of every one.
ItemChild ItemChildNamed(std::string_view name) {
  // Each literal must stand under the case equal to its length. One placed under another size can
  // never match, and its elements would end up as tags.
  switch (name.size()) {
    case 3:
      if (IsChildName(name, "Art")) return ItemChild::kArt;
      break;
    case 4:
      if (IsChildName(name, "Guid")) return ItemChild::kGuid;
      break;
    case 5:
      if (IsChildName(name, "Media")) return ItemChild::kMedia;
      if (IsChildName(name, "Thumb")) return ItemChild::kThumb;
      if (IsChildName(name, "Theme")) return ItemChild::kTheme;
      if (IsChildName(name, "Image")) return ItemChild::kImage;
      break;
    case 6:
      if (IsChildName(name, "Parent")) return ItemChild::kParent;
      if (IsChildName(name, "Extras")) return ItemChild::kExtras;
      break;
    case 7:
      if (IsChildName(name, "Package")) return ItemChild::kPackage;
      if (IsChildName(name, "Related")) return ItemChild::kRelated;
      break;
    case 8:
      if (IsChildName(name, "Location")) return ItemChild::kLocation;
      if (IsChildName(name, "Children")) return ItemChild::kChildren;
      if (IsChildName(name, "Stations")) return ItemChild::kStations;
      break;
    case 9:
      if (IsChildName(name, "ClearLogo")) return ItemChild::kClearLogo;
      break;
    case 11:
      if (IsChildName(name, "Preferences")) return ItemChild::kPreferences;
      break;
    case 13:
      if (IsChildName(name, "OriginalImage")) return ItemChild::kOriginalImage;
      if (IsChildName(name, "PopularLeaves")) return ItemChild::kPopularLeaves;
      break;
    default:
      break;
  }
  return ItemChild::kOther;
}

}  // namespace

// Depends on the type of this item as well as the name: a "Track" in an Album is kept as a Track,
// while the same element in a Season gives Unknown and becomes a tag.
ItemType TarnItem::nestedChildType(std::string_view name, const XmlNode& child) const {
  if (IsChildName(name, "Video")) {
    if (itemType_ == ItemType::Season) return ItemType::Episode;
    if (itemType_ == ItemType::Hub) return GetItemType(nullptr, child);
  } else if (IsChildName(name, "Track")) {
    if (itemType_ == ItemType::Audiobook) return ItemType::Chapter;
    if (itemType_ == ItemType::Album) return ItemType::Track;
  }
  return ItemType::Unknown;
}

void TarnItem::addChildElement(const XmlNode& child, std::size_t remaining) {
  // Compared as a view: most children of a listing are tags.
  const std::string_view name = child.nameView();
  switch (ItemChildNamed(name)) {
    case ItemChild::kMedia:
      media_.push_back(std::make_shared<TarnMedia>(child));
      return;
    case ItemChild::kLocation:
      locations().push_back(std::make_shared<TarnLocation>(child));
      return;
    case ItemChild::kThumb:
      thumbs_.push_back(std::make_shared<TarnAsset>(child));
      return;
    case ItemChild::kArt:
      arts_.push_back(std::make_shared<TarnAsset>(child));
      return;
    case ItemChild::kClearLogo:
      clearLogos().push_back(std::make_shared<TarnAsset>(child));
      return;
    case ItemChild::kTheme:
      themes().push_back(std::make_shared<TarnAsset>(child));
      return;
    case ItemChild::kPackage:
      packages().push_back(std::make_shared<TarnPackage>(child));
      return;
    case ItemChild::kImage:
      images().push_back(std::make_shared<TarnImage>(child));
      return;
    case ItemChild::kOriginalImage:
      originalImages().push_back(std::make_shared<TarnImage>(child));
      return;
    case ItemChild::kChildren:
      for (const XmlNode& nested : child.getChildElements()) {
        children_.push_back(makeNested(GetItemType(nullptr, nested), nested));
      }
      return;
    case ItemChild::kParent: {
      const std::vector<XmlNode> elements = child.getChildElements();
      // An empty "Parent" leaves a parent set by an earlier one in place.
      if (!elements.empty()) parent_ = makeNested(GetItemType(nullptr, elements.front()), elements.front());
      return;
    }
    case ItemChild::kPopularLeaves:
      for (const XmlNode& nested : child.getChildElements()) {
        popularLeaves().push_back(makeNested(ItemType::Track, nested));
      }
      return;
    case ItemChild::kExtras:
      for (const XmlNode& nested : child.getChildElements()) {
        // The group is made with its first clip, so an "Extras" element without children creates
        // none and the item can still be written as an empty element.
        addToContainer("Extras", makeNested(ItemType::Clip, nested));
      }
      return;
    case ItemChild::kStations:
      for (const XmlNode& nested : child.getChildElements()) {
        stations().push_back(makeNested(ItemType::Playlist, nested));
      }
      return;
    case ItemChild::kPreferences:
      for (const XmlNode& setting : child.getChildElements()) {
        if (setting.getName() == "Setting") settings().push_back(std::make_shared<TarnPreference>(setting));
      }
      return;
    case ItemChild::kGuid:
      guids().push_back(makeNested(ItemType::Guid, child));
      return;
    case ItemChild::kRelated:
      for (const XmlNode& hubElement : child.getChildElements()) {
        // The hub's own construction already keeps its "Video" elements; each
        // element is then listed once more, as the related rule asks.
        auto hub = makeNested(ItemType::Hub, hubElement);
        // For a hub holding one "Video" of a known type and one "Directory", children_ ends as
        // Video, Video, Directory; the "Directory" is also among the hub's tags, put there by its
        // constructor.
        for (const XmlNode& entry : hubElement.getChildElements()) {
          hub->children_.push_back(makeNested(GetItemType(nullptr, entry), entry));
        }
        related().push_back(std::move(hub));
      }
      return;
    case ItemChild::kOther:
      break;
  }
  // Only names that matched no case get here, since the other cases return. A "Video" or "Track"
  // that gets no type falls through to the tags.
  if (const ItemType nestedType = nestedChildType(name, child); nestedType != ItemType::Unknown) {
    children_.push_back(makeNested(nestedType, child));
    return;
  }
  auto tag = std::make_shared<TarnTag>(std::string(name));
  tag->readAttributes(child);
  // Room for the children left at the first tag: tags come together, most
  // children of an item are tags, and the list is then made once.
  if (tags_.empty()) tags_.reserve(remaining);
  tags_.push_back(std::move(tag));
}

void TarnItem::addToContainer(const std::string& groupName, std::shared_ptr<TarnItem> item) {
  // Indexing inserts a null handle for a new name. It must be filled at once, because Serialize
  // dereferences each group unchecked.
  auto& group = extras()[groupName];
  if (!group) group = std::make_shared<TarnItemContainer>(groupName);
  group->items().push_back(std::move(item));
}

void TarnItem::Serialize(ElementWriter& writer) const {
  // This must test the same lists that are written below: a list missing here would be lost
  // whenever it is the only one filled. The method is const, so extras(), themes() and the like
  // pick the const accessors and allocate nothing.
  const bool empty = media_.empty() && tags_.empty() && children_.empty() && extras().empty() && arts_.empty() &&
                     thumbs_.empty() && themes().empty() && guids().empty() && images().empty() &&
                     originalImages().empty();
  if (empty) {
    writeStart(writer, true);
    return;
  }
  writeStart(writer, false);
  SerializeChildren(writer, media_);
  for (const auto& tag : tags_) {
    writer.ChildMark();
    // Only the start is written, closed as an empty element, so no matching end call follows for a
    // tag.
    tag->writeStart(writer, true);
  }
  SerializeChildren(writer, children_);
  SerializeChildren(writer, arts_);
  SerializeChildren(writer, thumbs_);
  SerializeChildren(writer, themes());
  SerializeChildren(writer, guids());
  SerializeChildren(writer, images());
  SerializeChildren(writer, originalImages());
  for (const auto& [groupName, group] : extras()) group->Serialize(writer);
  // Closes the element that writeStart left open; the empty case has returned before and needs no
  // end.
  writer.EndElementNamed(ElementName());
}
