// One item or folder of a main-server document (a child of the root, or an
// element nested in another item), with its child elements sorted into typed
// lists: media versions with their parts and streams, artwork, images,
// nested items, tags and groups of extras.
//
// Threading: as PropertyContainer; an item is filled by its constructor and
// changed afterwards only by whoever holds it exclusively.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server_client/ItemType.h"
#include "server_client/TarnNamedObject.h"

class TarnAsset;
class TarnClient;
class TarnImage;
class TarnItemContainer;
class TarnLocation;
class TarnMedia;
class TarnPackage;
class TarnPreference;
class TarnTag;
class MediaSettings;
class TarnContainer;
class XmlNode;

class TarnItem : public TarnNamedObject {
 public:
  using ItemList = std::vector<std::shared_ptr<TarnItem>>;
  using ExtrasMap = std::map<std::string, std::shared_ptr<TarnItemContainer>, std::less<>>;
  // A container key held once for all the items of one container and their
  // nested items (TarnContainer::sharedKey): a key can be as long as its
  // listing has children (a metadata request names every one).
  using SharedKey = std::shared_ptr<const std::string>;

  // An item read through `client` (may be empty) from the container whose key
  // is `containerKey`. Without `element` the item has no attributes and no
  // element name. Otherwise it takes the element's name and attributes, and
  // each child element in document order goes, by the first rule that
  // matches its name, to:
  //   "Media" -> media (with "Part" and "Stream" children), "Location" ->
  //   locations, "Thumb"/"Art"/"ClearLogo"/"Theme" -> thumbs/arts/
  //   clearLogos/themes, "Package" -> packages, "Image"/"OriginalImage" ->
  //   images/originalImages, "Children" -> one child item per element in it;
  //   a "Video" in a Season (as Episode) or Hub (as its own type), a "Track"
  //   in an Audiobook (as Chapter) or Album (as Track) -> children;
  //   "Parent" -> parent (its first element; a later "Parent" replaces it),
  //   "PopularLeaves" -> popularLeaves (as Tracks), "Extras" -> the group
  //   "Extras" (as Clips), "Stations" -> stations (as Playlists),
  //   "Preferences" -> settings (its "Setting" children), "Guid" -> guids
  //   (the element itself, as Guid), "Related" -> related (each element a
  //   Hub whose children also get each of its elements); any other name
  //   -> a tag of that kind.
  // Nested items share the client and containerKey and are built the same
  // way. Never fails on content.
  TarnItem(std::shared_ptr<TarnClient> client, ItemType itemType, std::string containerKey,
           const XmlNode* element = nullptr);
  // The same with a key shared with other items; an empty handle stands for "".
  TarnItem(std::shared_ptr<TarnClient> client, ItemType itemType, SharedKey containerKey,
           const XmlNode* element = nullptr);
  // The same with the element's name and attributes only: its child elements
  // are read by readChildElements, or never when the item is dropped first.
  struct WithoutChildren {};
  TarnItem(std::shared_ptr<TarnClient> client, ItemType itemType, SharedKey containerKey, const XmlNode& element,
           WithoutChildren);
  ~TarnItem() override;

  // The item's own kinds (dates, counts and indexes as integers, ratings and
  // "score" as reals, "provisional"/"local"/"matched" as booleans), then the
  // catalogue's item map.
  AttributeType attributeType(std::string_view name) const override;

  // The element with, as children in this order: media, tags (as empty
  // elements), children, arts, thumbs, themes, guids, images,
  // originalImages, then each extras group in name order. An item with none
  // of these is one empty element. The other lists and the parent are not
  // written.
  void Serialize(ElementWriter& writer) const override;

  // Appends `item` to the extras group `groupName`, making the group when
  // it does not exist.
  void addToContainer(const std::string& groupName, std::shared_ptr<TarnItem> item);

  // The title renderers show, by item type, with the server name or the
  // "from ... recommended by ..." suffix. `container` is the container the
  // item was listed in, or null. False (with `out` empty and an ERROR line)
  // when the item has no title.
  // A title kept by keepDisplayTitle is answered from the item.
  bool displayTitle(std::string& out, const TarnContainer* container) const;
  // displayTitle, with the title kept in the item for its later calls when
  // it reads only the item's own attributes and reading them logs nothing
  // (not for episodes, tracks and albums, whose titles read the container or
  // the parts) and it is short enough to be held in place (most are): every
  // step converting one item asks for its title. Dropped when the attributes
  // change. Changes the item: only whoever holds it
  // exclusively calls this.
  bool keepDisplayTitle(std::string& out, const TarnContainer* container);
  // The creator line: director or writer of movies and episodes, artist of
  // tracks, studio of shows, title of artists, "title2" of the album's
  // container. False with `out` empty when there is none.
  bool getCreator(std::string& out, const TarnContainer* container) const;
  // The "thumb" attribute, else the "key" of the first thumb; false with
  // `out` empty when neither exists.
  bool getThumb(std::string& out) const;
  // "path", else "key", joined to containerKey(); "" when neither exists.
  std::string getKeyUrl() const;
  // getKeyUrl() into `out`, reusing its room.
  void getKeyUrlInto(std::string& out) const;
  // 1 for the video types, 2 for tracks, 3 for photos, else 0.
  int32_t getMediaKind() const;
  bool isVideo() const { return getMediaKind() == 1; }
  // The position of `media` (by identity) in media(), -1 when absent.
  int32_t indexOfMedia(const std::shared_ptr<TarnMedia>& media) const;

  // The full URL of `path` on the item's own server: the server the item
  // names with "host", "port" and "machineIdentifier", else the server of
  // client(). With `withToken` the URL carries that server's token.
  std::string absoluteUrl(const std::string& path, bool withToken) const;
  // absoluteUrl(path, withToken) into `out`, reusing its room (`out` is not
  // `path`).
  void absoluteUrlInto(const std::string& path, bool withToken, std::string& out) const;
  // For the video types, the query ("?...") of the item's containerKey,
  // duration, guid, key, ratingKey and url that are present; else "".
  std::string identityQuery() const;
  // The main server's universal-transcoder start path with the query for
  // `settings`; "path" is the item's key made absolute (absoluteUrl) when
  // `absolute`, else joined to containerKey(). "" when the item has no key.
  std::string videoTranscodeUrl(const std::string& session, const MediaSettings& settings, int32_t offset,
                                bool absolute) const;
  // As videoTranscodeUrl, for music.
  std::string musicTranscodeUrl(const std::string& session, const MediaSettings& settings, int32_t offset,
                                bool absolute) const;

  const std::shared_ptr<TarnClient>& client() const { return client_; }
  ItemType itemType() const { return itemType_; }
  // A word for a lock of whoever must have the item to itself while other
  // threads may hold it too (a media decision prepares the item it decides
  // on). It lives in the item so that threads locking different items never
  // write one cache line. 0 when unlocked; its users give it meaning.
  std::atomic<uint32_t>& exclusiveUseWord() { return exclusiveUse_; }
  // The key of the container the item was read from; relative keys of the
  // item are joined to it.
  const std::string& containerKey() const { return *containerKey_; }
  const SharedKey& sharedContainerKey() const { return containerKey_; }
  void setContainerKey(std::string containerKey);
  // Shares another item's key (an empty handle stands for "").
  void setContainerKey(SharedKey containerKey);

  // Sorts every child element of `element` into its list as the constructor
  // does, for an item made WithoutChildren of that element.
  void readChildElements(const XmlNode& element);

  // Makes up what a playback decision needs and the document left out
  // (StreamMetadata.cpp): for each part of each media, a video stream of a
  // video item and an audio stream of a video item or track from the media's
  // attributes when the part has none selected (appended only when it gets a
  // "codec"), and the video's "width" and "height" from the media when it
  // lacks either; a track without media gets one media, part and stream from
  // the file extension of its "key". Never fails; what it cannot work out it
  // leaves out.
  void fillMissingStreams();

  const std::vector<std::shared_ptr<TarnMedia>>& media() const { return media_; }
  std::vector<std::shared_ptr<TarnMedia>>& media() { return media_; }
  const std::vector<std::shared_ptr<TarnLocation>>& locations() const { return rare().locations; }
  std::vector<std::shared_ptr<TarnLocation>>& locations() { return rareForChange().locations; }
  const std::vector<std::shared_ptr<TarnAsset>>& thumbs() const { return thumbs_; }
  std::vector<std::shared_ptr<TarnAsset>>& thumbs() { return thumbs_; }
  const std::vector<std::shared_ptr<TarnAsset>>& arts() const { return arts_; }
  std::vector<std::shared_ptr<TarnAsset>>& arts() { return arts_; }
  const std::vector<std::shared_ptr<TarnAsset>>& clearLogos() const { return rare().clearLogos; }
  std::vector<std::shared_ptr<TarnAsset>>& clearLogos() { return rareForChange().clearLogos; }
  const std::vector<std::shared_ptr<TarnAsset>>& themes() const { return rare().themes; }
  std::vector<std::shared_ptr<TarnAsset>>& themes() { return rareForChange().themes; }
  const std::vector<std::shared_ptr<TarnImage>>& images() const { return rare().images; }
  std::vector<std::shared_ptr<TarnImage>>& images() { return rareForChange().images; }
  const std::vector<std::shared_ptr<TarnImage>>& originalImages() const { return rare().originalImages; }
  std::vector<std::shared_ptr<TarnImage>>& originalImages() { return rareForChange().originalImages; }
  const std::vector<std::shared_ptr<TarnPackage>>& packages() const { return rare().packages; }
  std::vector<std::shared_ptr<TarnPackage>>& packages() { return rareForChange().packages; }
  const ItemList& stations() const { return rare().stations; }
  ItemList& stations() { return rareForChange().stations; }
  const std::vector<std::shared_ptr<TarnPreference>>& settings() const { return rare().settings; }
  std::vector<std::shared_ptr<TarnPreference>>& settings() { return rareForChange().settings; }
  const ItemList& popularLeaves() const { return rare().popularLeaves; }
  ItemList& popularLeaves() { return rareForChange().popularLeaves; }
  const ItemList& children() const { return children_; }
  ItemList& children() { return children_; }
  // The tag children, in document order.
  const std::vector<std::shared_ptr<TarnTag>>& tags() const { return tags_; }
  std::vector<std::shared_ptr<TarnTag>>& tags() { return tags_; }
  // The "tag" text of the first tag whose kind is exactly `kind`; true when
  // that text is non-empty. Without such a tag `out` is left as it was.
  bool getFirstTag(std::string_view kind, std::string& out) const;
  const ItemList& guids() const { return rare().guids; }
  ItemList& guids() { return rareForChange().guids; }
  const ItemList& related() const { return rare().related; }
  ItemList& related() { return rareForChange().related; }
  // The item's parent, or empty.
  const std::shared_ptr<TarnItem>& parent() const { return parent_; }
  void setParent(std::shared_ptr<TarnItem> parent) { parent_ = std::move(parent); }
  const ExtrasMap& extras() const { return rare().extras; }
  ExtrasMap& extras() { return rareForChange().extras; }

 protected:
  void attributesChanged() override;

 private:
  // The lists most items leave empty, held apart so that such an item does
  // not carry them; made when one of them is first asked for to be changed.
  struct RareLists {
    std::vector<std::shared_ptr<TarnLocation>> locations;
    std::vector<std::shared_ptr<TarnAsset>> clearLogos;
    std::vector<std::shared_ptr<TarnAsset>> themes;
    std::vector<std::shared_ptr<TarnImage>> images;
    std::vector<std::shared_ptr<TarnImage>> originalImages;
    std::vector<std::shared_ptr<TarnPackage>> packages;
    ItemList stations;
    std::vector<std::shared_ptr<TarnPreference>> settings;
    ItemList popularLeaves;
    ItemList guids;
    ItemList related;
    ExtrasMap extras;
  };
  // The rare lists; all empty (shared by every item) when none was made.
  const RareLists& rare() const { return rare_ ? *rare_ : NoRareLists(); }
  RareLists& rareForChange();
  static const RareLists& NoRareLists();

  // Sorts `child` into its list; `remaining` children are left, it included.
  void addChildElement(const XmlNode& child, std::size_t remaining);
  // The title displayTitle gives, made afresh.
  bool makeDisplayTitle(std::string& out, const TarnContainer* container) const;
  // A nested item of `itemType` built from `element` like this one.
  std::shared_ptr<TarnItem> makeNested(ItemType itemType, const XmlNode& element) const;
  // The type this item gives a nested "Video" or "Track" child (named
  // `name`) by its own type; Unknown when it keeps no such child.
  ItemType nestedChildType(std::string_view name, const XmlNode& child) const;

  std::shared_ptr<TarnClient> client_;
  ItemType itemType_;
  // Fills the padding after itemType_.
  std::atomic<uint32_t> exclusiveUse_{0};
  SharedKey containerKey_;  // never empty
  std::vector<std::shared_ptr<TarnMedia>> media_;
  std::vector<std::shared_ptr<TarnAsset>> thumbs_;
  std::vector<std::shared_ptr<TarnAsset>> arts_;
  ItemList children_;
  // Kept in the item itself: only items have tags, and most items of a
  // listing have some.
  std::vector<std::shared_ptr<TarnTag>> tags_;
  std::unique_ptr<RareLists> rare_;
  std::shared_ptr<TarnItem> parent_;
  // The title keepDisplayTitle kept, its first keptTitleSize_ bytes; none
  // when that is 0 (a title found is never empty). Held in place, so that
  // keeping one costs no allocation; a longer title is not kept and is made
  // again when asked for. The room takes what a string would.
  static constexpr std::size_t kKeptTitleRoom = 31;
  std::array<char, kKeptTitleRoom> keptTitle_{};
  uint8_t keptTitleSize_ = 0;
};
