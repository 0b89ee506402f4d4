/*
 * Turns main-server elements into the UPnP objects a client is answered with, and records the rows
 * that tie their object ids and short keys to the source. makeItemsInto drives it: a folder gives
 * one object, a playable element gets a media decision and one object per part, and each part then
 * receives its video, audio or image resources. Rows are written at once, or queued in the pending
 * records for WritePendingRecords. Spare items, resources and texts, the art URLs and the settings
 * are kept between elements without a lock, so one converter must not be used by two threads at
 * once.
 */
#include "dlna_server/TarnToDlnaConverter.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "client_profiles/ClientPreferences.h"
#include "client_profiles/ClientProfile.h"
#include "dlna_server/ArtUrls.h"
#include "dlna_server/DlnaDecisionOptions.h"
#include "dlna_server/ItemServer.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/ObjectIds.h"
#include "dlna_server/RequestHelpers.h"
#include "dlna_server/ResourceElements.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaFormatNames.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/media/Resolution.h"
#include "foundation/text/StringUtils.h"
#include "foundation/url/QueryString.h"
#include "media_decisions/BitrateRules.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/MediaDecision.h"
#include "media_decisions/MediaPartDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/ItemType.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "server_client/TarnTag.h"
#include "server_client/TranscodeUrls.h"

namespace {

// Item types numbered from here up are built as folders and those below as items. The object's C++
// type, its fallback UPnP class and its rows all rest on this split, so the numbering of ItemType
// matters.
constexpr int32_t kFirstFolderType = 26;
constexpr int32_t kStreamingContext = 1;
// One kbit/s is 1000 bits, or 125 bytes, per second.
constexpr int64_t kBytesPerSecondPerKbit = 125;
constexpr uint32_t kPcmSampleFrequency = 48000;

// Sizes offered for a photo besides its own, largest first; the exact ones
// are offered as they are, the others fitted to the photo's aspect.
struct PhotoBox {
  Resolution size;
  bool exact;
};
// The order matters: a profile that wants a single photo resource stops at the first box that is
// accepted, which is then the largest one.
constexpr PhotoBox kPhotoBoxes[] = {
    {{1920, 1080}, false}, {{1280, 720}, false}, {{720, 480}, false}, {{480, 320}, false},
    {{320, 240}, false},   {{160, 160}, false},  {{120, 120}, true},  {{48, 48}, true},
};

int32_t TypeNumber(const TarnItem& element) { return static_cast<int32_t>(element.itemType()); }

// The first test relies on Movie to Video being consecutive numbers in ItemType. A type below the
// folder range that fails here produces no objects.
bool IsPlayableType(int32_t type) {
  return (type >= static_cast<int32_t>(ItemType::Movie) && type <= static_cast<int32_t>(ItemType::Video)) ||
         type == static_cast<int32_t>(ItemType::Track) || type == static_cast<int32_t>(ItemType::Photo);
}

// The attribute's text when present, read in place (valid while the object
// stays unchanged); empty for no object.
std::string_view AttributeText(const PropertyContainer* object, std::string_view name) {
  return object != nullptr ? object->getView(name) : std::string_view();
}

// A count or index that the kit writes as an unsigned number.
std::optional<uint32_t> NonNegative(const PropertyContainer& object, std::string_view name) {
  int32_t value = 0;
  if (!object.get(name, value) || value < 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// kbit/s as res@bitrate (bytes per second); none when it does not fit.
std::optional<uint32_t> BitrateAttribute(int64_t kbps) {
  // The product is formed in 64 bits before the range test. 4000 kbit/s gives 500000; the largest
  // rate that fits is 34359738, giving 4294967250, and one more exceeds the 32-bit field.
  const int64_t bytes = kbps * kBytesPerSecondPerKbit;
  if (kbps <= 0 || bytes > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(bytes);
}

std::optional<uint32_t> PositiveCount(int32_t value) {
  if (value <= 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

void SetDuration(PLT_MediaItemResource& resource, const std::shared_ptr<TarnPart>& part) {
  int64_t milliseconds = 0;
  // A missing or negative duration leaves the field unset, while zero is written as 0.
  // Milliseconds are cut off, not rounded: 90999 becomes 90 seconds.
  if (!part || !part->get("duration", milliseconds) || milliseconds < 0) return;
  const int64_t seconds = milliseconds / 1000;
  if (seconds <= std::numeric_limits<uint32_t>::max()) resource.m_Duration = static_cast<uint32_t>(seconds);
}

void SetResolution(PLT_MediaItemResource& resource, const Resolution& size) {
  if (size.isValid()) resource.m_Resolution = size.toString();
}

// Hands `add` the text of each of the element's tags of `kind`, in order:
// the texts go straight into the object's lists.
template <typename Add>
void ForEachTagText(const TarnItem& element, std::string_view kind, Add add) {
  for (const auto& tag : element.tags()) {
    if (tag && tag->kind() == kind) add(tag->getTag());
  }
}

}  // namespace

// origin_ is built from request_, and members are initialised in the order of their declaration,
// so request_ has to be declared before origin_.
TarnToDlnaConverter::TarnToDlnaConverter(const NPT_HttpRequestContext& request,
                                         std::shared_ptr<const ClientProfile> profile)
    : request_(request.GetLocalAddress(), request.GetRemoteAddress()),
      // Every decision's record holds the profile: a count of the answer's
      // own keeps those holds off the count that every request shares.
      profile_(LocalShare(std::move(profile))),
      origin_("http://" + request_.GetLocalAddress().ToString()) {}

// Records `url` under a short key in the wrapper and writes the address that leads to it, in the
// form origin, "/proxy/", key, "/", leaf. The key's text lives in the wrapper's list, which must
// not change until it has been appended.
void TarnToDlnaConverter::assignProxyUrl(std::string& out, std::string_view url, MediaObjectWrapper& wrapper,
                                         std::string_view leaf) {
  constexpr std::string_view kProxyPath = "/proxy/";
  const std::string_view key = addShortKey(url, wrapper).shortKey();
  out.clear();
  out.reserve(origin_.size() + kProxyPath.size() + key.size() + 1 + leaf.size());
  out.append(origin_).append(kProxyPath).append(key).append(1, '/').append(leaf);
}

// The key's digits are a hash of the URL, and the full URL is kept beside them for the database
// row. The returned reference lasts only until the next key is added to this wrapper, since the
// list may then move its entries.
const TarnToDlnaConverter::MediaObjectWrapper::ShortKeyUrl& TarnToDlnaConverter::addShortKey(
    std::string_view url, MediaObjectWrapper& wrapper) {
  MediaObjectWrapper::ShortKeyUrl& key = wrapper.shortKeys.emplace_back();
  WriteShortHash(key.digits, url);
  // Takes a used text for the sake of its buffer; the assign below replaces its contents.
  if (!spareUrls_.empty()) {
    key.url = std::move(spareUrls_.back());
    spareUrls_.pop_back();
  }
  key.url.assign(url);
  return key;
}

std::string TarnToDlnaConverter::objectBase(const MediaObjectWrapper& wrapper, std::string_view leaf) const {
  std::string base;
  assignObjectBase(base, wrapper, leaf);
  return base;
}

void TarnToDlnaConverter::assignObjectBase(std::string& out, const MediaObjectWrapper& wrapper,
                                           std::string_view leaf) const {
  out.clear();
  // The 9 is the length of "/object/" (8) plus the slash after the object id (1). The object's id
  // must be set before this is called.
  out.reserve(origin_.size() + wrapper.object->m_ObjectID.size() + 9 + leaf.size());
  out.append(origin_).append("/object/").append(wrapper.object->m_ObjectID).append(1, '/').append(leaf);
}

// Appends a resource to the object, reusing a spare one when there is one. The reference is valid
// only until another resource is added to the same object.
PLT_MediaItemResource& TarnToDlnaConverter::addResource(PLT_MediaObject& object) {
  if (spareResources_.empty()) return object.m_Resources.emplace_back();
  // Moved, its texts' room goes with it.
  PLT_MediaItemResource& resource = object.m_Resources.emplace_back(std::move(spareResources_.back()));
  spareResources_.pop_back();
  // The spare still holds its last values. Fields such as duration, size and bitrate are set only
  // when known, so without this an old value could show up in the new resource.
  resource.ClearKeepingRoom();
  return resource;
}

// Keeps one settings object for local, one for remote and one for any other location. Each is made
// on first use and then kept, so a preference changed while the converter lives does not affect
// locations already looked up.
const std::shared_ptr<const MediaSettings>& TarnToDlnaConverter::settingsFor(int32_t networkLocation) {
  const std::size_t slot = networkLocation == static_cast<int32_t>(NetworkLocation::Local)    ? 0
                           : networkLocation == static_cast<int32_t>(NetworkLocation::Remote) ? 1
                                                                                               : 2;
  std::shared_ptr<const MediaSettings>& settings = settings_[slot];
  if (!settings) settings = MediaSettingsForClient(*profile_, request_, networkLocation);
  return settings;
}

std::vector<PLT_MediaObjectReference> TarnToDlnaConverter::makeItems(ObjectIdManagerDatabaseLoader& database,
                                                                     const std::shared_ptr<TarnContainer>& container,
                                                                     const std::string& parentId,
                                                                     const std::shared_ptr<TarnItem>& element) {
  if (!element || !profile_) return {};
  // Worked out once for the element: every object and record names it.
  return makeItems(database, container, parentId, element, element->getKeyUrl());
}

// Starts from an empty list, so there are no earlier objects to take back. Only a caller that
// passes the same list to makeItemsInto again gets the benefit of reuse.
std::vector<PLT_MediaObjectReference> TarnToDlnaConverter::makeItems(ObjectIdManagerDatabaseLoader& database,
                                                                     const std::shared_ptr<TarnContainer>& container,
                                                                     const std::string& parentId,
                                                                     const std::shared_ptr<TarnItem>& element,
                                                                     const std::string& keyUrl,
                                                                     std::size_t countedObjects) {
  std::vector<PLT_MediaObjectReference> objects;
  makeItemsInto(objects, database, container, parentId, element, keyUrl, countedObjects);
  return objects;
}

// Makes the element's objects in `objects`, whose old contents are dropped even when nothing new
// is made. Parts with an index below `countedObjects` get their id and rows but no description:
// with three parts and a count of 1, part 0 is only counted and parts 1 and 2 are shown.
void TarnToDlnaConverter::makeItemsInto(std::vector<PLT_MediaObjectReference>& objects,
                                        ObjectIdManagerDatabaseLoader& database,
                                        const std::shared_ptr<TarnContainer>& container, const std::string& parentId,
                                        const std::shared_ptr<TarnItem>& element, const std::string& keyUrl,
                                        std::size_t countedObjects) {
  // The last element's objects are let go before this one's are made.
  takeBackObjects(objects);
  if (!element || !profile_) return;
  const int32_t type = TypeNumber(*element);
  std::span<MediaObjectWrapper> wrappers;

  if (type >= kFirstFolderType) {
    wrappers = freshWrappers(1);
    // A folder is one object, so any count above zero covers it and leaves it undescribed.
    makeItem(wrappers[0], container.get(), parentId, *element, keyUrl, countedObjects == 0);
  } else if (IsPlayableType(type)) {
    const int32_t location = container ? static_cast<int32_t>(container->getNetworkLocation()) : 0;
    const std::shared_ptr<const MediaSettings>& settings = settingsFor(location);
    // The decision selects the media version and says, for each part, whether it is delivered as
    // it is or converted. Without one, or without a chosen media, the element yields no objects
    // and no rows.
    const std::shared_ptr<MetadataItemDecisionInfo> decision = MakeMediaDecision(
        profile_, settings, kStreamingContext, "*", nullptr, element, DlnaDecisionOptions());
    if (!decision) {
      Log::Printf(LogLevel::Debug, "TarnToDlnaConverter::makeItems: could not get metadata decision");
      return;
    }
    if (!decision->chosenMedia) {
      Log::Printf(LogLevel::Warn, "Unable to make media decision for item %s", keyUrl.c_str());
      return;
    }
    const auto& partDecisions = decision->chosenMedia->partDecisions;
    const auto partCount = static_cast<int32_t>(partDecisions.size());
    // One wrapper per part of the chosen media, in the same order, so that a wrapper's index is
    // also its part number.
    wrappers = freshWrappers(partDecisions.size());
    for (int32_t index = 0; index < partCount; ++index) {
      const std::shared_ptr<MediaPartDecisionInfo>& partDecision = partDecisions[index];
      MediaObjectWrapper& wrapper = wrappers[index];
      wrapper.partIndex = index;
      wrapper.partCount = partCount;
      const bool shown = static_cast<std::size_t>(index) >= countedObjects;
      // The object is made before the part is tested. A part without a usable decision therefore
      // still has its object id and its place in the "of N" count, but no resources.
      makeItem(wrapper, container.get(), parentId, *element, keyUrl, shown);
      if (!partDecision || !partDecision->part) continue;

      MediaInformation information(partDecision->media, partDecision->part);
      information.container = container;
      information.item = element;
      if (type == static_cast<int32_t>(ItemType::Photo)) {
        addPhotoResources(wrapper, information, *partDecision, settings);
      } else if (type == static_cast<int32_t>(ItemType::Track)) {
        addAudioResources(wrapper, information, *partDecision, settings);
      } else {
        // Only the video path is told whether the object is shown. Photo and audio resources are
        // added to counted objects as well.
        addVideoResources(wrapper, information, *partDecision, settings, shown);
      }
    }
  } else {
    return;
  }

  static const ServerConnection kNoServer;
  const ServerConnection& server = element->client() ? element->client()->server() : kNoServer;
  // The calling thread's row, whose texts keep their room from element to
  // element: filled anew, they are copied without allocating.
  thread_local ObjectIdRow row;
  row.parentObjectId = parentId;
  row.tarnPath = keyUrl;
  row.server = server;
  // The listing's own key and server are recorded for folders and for elements that came without
  // media; other elements get an empty parent.
  if ((type >= kFirstFolderType || element->media().empty()) && container) {
    row.tarnParentPath = container->key();
    row.parentServer = container->client() ? container->client()->server() : kNoServer;
  } else {
    // The row outlives the element, so the parent of the last one has to be wiped here or it would
    // be recorded for this one too.
    row.tarnParentPath.clear();
    row.parentServer = kNoServer;
  }

  objects.reserve(wrappers.size());
  if (pending_ != nullptr) {
    // Rows this process wrote exactly so within the minute are not kept for
    // the write, which would skip them: a page of a folder just browsed then
    // copies none of its whole listing's rows (16 clients paging held 6 MB
    // of them at once).
    ObjectIdManagerDatabaseLoader::CurrentRowCheck check(database);
    // Queued records name their servers by position in the pending list instead of carrying
    // copies. row.parentServer has been settled above, so both positions hold for all of this
    // element's rows.
    const std::size_t serverIndex = pending_->serverIndex(server);
    const std::size_t parentServerIndex = pending_->serverIndex(row.parentServer);
    // The element's rows are checked together, so that their lookups
    // overlap.
    for (const MediaObjectWrapper& wrapper : wrappers) {
      row.part = wrapper.partIndex;
      check.addObjectId(wrapper.object->m_ObjectID, row);
      for (const MediaObjectWrapper::ShortKeyUrl& key : wrapper.shortKeys) {
        check.addShortKey(keyUrl, key.url, key.shortKey(), server);
      }
    }
    check.decide();
    // Results are numbered in the order the rows were added, so this loop must walk exactly as the
    // one above. With two short keys on the first object and one on the second, 0 is the first id,
    // 1 and 2 are its keys, 3 is the second id and 4 its key.
    std::size_t checked = 0;
    for (MediaObjectWrapper& wrapper : wrappers) {
      if (!check.isCurrent(checked++)) {
        pending_->objectIds.push_back({wrapper.object->m_ObjectID, row.parentObjectId, row.tarnPath,
                                       row.tarnParentPath, wrapper.partIndex, serverIndex, parentServerIndex});
      }
      for (MediaObjectWrapper::ShortKeyUrl& key : wrapper.shortKeys) {
        if (check.isCurrent(checked++)) continue;
        // The URL's buffer can be given away because the row has already been judged. The digits
        // are stored apart from it and stay readable.
        pending_->shortKeys.push_back({keyUrl, std::move(key.url), std::string(key.shortKey()), serverIndex});
      }
      // Comes last for each wrapper, because the queued row copies the id out of the object.
      objects.push_back(std::move(wrapper.object));
    }
    return;
  }
  // Without pending records the element's rows are written now, as one batch. The objects are
  // moved out only afterwards, since the batch still reads their ids.
  database.writeBatch([&] {
    for (const MediaObjectWrapper& wrapper : wrappers) {
      row.part = wrapper.partIndex;
      database.insertObjectID(wrapper.object->m_ObjectID, row);
      for (const MediaObjectWrapper::ShortKeyUrl& key : wrapper.shortKeys) {
        database.insertShortKey(keyUrl, key.url, std::string(key.shortKey()), server);
      }
    }
    // Rows that could be written are kept even when another failed (logged
    // by the database): the objects are handed out all the same.
    return true;
  });
  for (MediaObjectWrapper& wrapper : wrappers) objects.push_back(std::move(wrapper.object));
}

// Returns the first `count` wrappers, reset for a new element. The array grows but never shrinks,
// and the span is good only until the next call, which may move or reset the wrappers.
std::span<TarnToDlnaConverter::MediaObjectWrapper> TarnToDlnaConverter::freshWrappers(std::size_t count) {
  if (wrappers_.size() < count) wrappers_.resize(count);
  for (std::size_t index = 0; index < count; ++index) {
    MediaObjectWrapper& wrapper = wrappers_[index];
    wrapper.object.reset();
    wrapper.partIndex = 0;
    wrapper.partCount = 1;
    for (MediaObjectWrapper::ShortKeyUrl& key : wrapper.shortKeys) {
      // A capacity above that of an empty string means the text has a buffer of its own on the
      // heap. Shorter texts and moved-out ones have nothing worth saving.
      if (key.url.capacity() > std::string().capacity()) spareUrls_.push_back(std::move(key.url));
    }
    wrapper.shortKeys.clear();
  }
  return std::span(wrappers_).first(count);
}

// Strips the previous objects for parts that the next element can reuse, then empties the list.
// Items, resources and art texts each have their own store, filled to at most eight entries here.
void TarnToDlnaConverter::takeBackObjects(std::vector<PLT_MediaObjectReference>& objects) {
  // As many as one element makes (one per part), seldom more than one.
  constexpr std::size_t kSpareItemLimit = 8;
  for (PLT_MediaObjectReference& object : objects) {
    if (spareItems_.size() >= kSpareItemLimit) break;
    // An object that someone else still holds must not be rewritten, so only sole ownership allows
    // reuse. Folders are left out because the cast below is valid only for a PLT_MediaItem.
    if (!object || object.use_count() != 1 || object->IsContainer()) continue;
    auto item = std::static_pointer_cast<PLT_MediaItem>(std::move(object));
    for (PLT_MediaItemResource& resource : item->m_Resources) {
      // Resources and art texts are moved out before the item is cleared, so that their buffers
      // can serve whichever object needs one next.
      if (spareResources_.size() < kSpareItemLimit) spareResources_.push_back(std::move(resource));
    }
    for (PLT_AlbumArtInfo& art : item->m_ExtraInfo.album_arts) {
      if (spareArtUrls_.size() < kSpareItemLimit) spareArtUrls_.push_back(std::move(art.uri));
    }
    item->ClearKeepingRoom();
    spareItems_.push_back(std::move(item));
  }
  objects.clear();
}

void TarnToDlnaConverter::makeItem(MediaObjectWrapper& wrapper, const TarnContainer* container,
                                   const std::string& parentId, const TarnItem& element) {
  makeItem(wrapper, container, parentId, element, element.getKeyUrl());
}

// Fills the wrapper's object in a fixed order. The id comes first because resource addresses are
// built from it, then the title, which describeItem copies into other fields, and last the art. An
// object that is not shown still gets its id, title and short keys.
void TarnToDlnaConverter::makeItem(MediaObjectWrapper& wrapper, const TarnContainer* container,
                                   const std::string& parentId, const TarnItem& element, const std::string& keyUrl,
                                   bool shown) {
  const int32_t type = TypeNumber(element);
  if (type < kFirstFolderType) {
    if (spareItems_.empty()) {
      wrapper.object = std::make_shared<PLT_MediaItem>();
    } else {
      wrapper.object = std::move(spareItems_.back());
      spareItems_.pop_back();
    }
  } else {
    auto folder = std::make_shared<PLT_MediaContainer>();
    // The child count comes from "leafCount" and stays unset when that is missing or negative.
    folder->m_ChildrenCount = NonNegative(element, "leafCount");
    folder->m_Searchable = false;
    wrapper.object = folder;
  }
  PLT_MediaObject& object = *wrapper.object;

  // The element's server record is read in place, not copied per object.
  // Texts are written over the object's own (empty) ones: a reused item
  // has room for them.
  static const ServerConnection kNoServer;
  // The id is derived from the server, the key URL and the part's position. An element without a
  // client uses the empty server record, the same choice makeItemsInto makes for the row.
  AssignObjectId(object.m_ObjectID, element.client() ? element.client()->server() : kNoServer, keyUrl,
                 wrapper.partIndex, wrapper.partCount);
  object.m_Restricted = true;

  // The title, the creator and the index are read for an object that is
  // only counted too: reading them logs what does not read.
  if (element.displayTitle(object.m_Title, container)) {
    // Parts of one element share a title, so each is numbered from 1: index 1 of 3 adds " - Part 2
    // of 3". A single part keeps the plain title.
    if (wrapper.partCount > 1) {
      object.m_Title.append(" - Part ")
          .append(std::to_string(wrapper.partIndex + 1))
          .append(" of ")
          .append(std::to_string(wrapper.partCount));
    }
  } else {
    object.m_Title.clear();
  }
  std::string creator;
  const bool hasCreator = element.getCreator(creator, container);
  // Episodes and tracks are the types whose index describeItem writes, so it is read for no other
  // type.
  const bool indexed = type == static_cast<int32_t>(ItemType::Episode) || type == static_cast<int32_t>(ItemType::Track);
  const std::optional<uint32_t> index = indexed ? NonNegative(element, "index") : std::nullopt;
  if (shown) describeItem(object, container, parentId, element, std::move(creator), hasCreator, index);

  // The art's short keys are recorded for every object; the URLs around
  // them are written only for one that is shown.
  if (!art_) art_.emplace(*profile_);
  // Refers to the member that the next line fills; it is overwritten for each element, so nothing
  // may hold on to it.
  const ItemArtUrls& art = artUrls_;
  art_->urlsFor(container, element, artUrls_);
  // The icon's short key and the album art's, made once.
  if (!art.icon.empty() || !art.albumArt.empty()) wrapper.shortKeys.reserve(wrapper.shortKeys.size() + 2);
  if (!art.icon.empty()) {
    if (shown) {
      assignProxyUrl(object.m_Description.icon_uri, art.icon, wrapper, "icon.jpg");
    } else {
      // A counted object needs the key's row but no address, so the URL is recorded without
      // composing the text around it.
      addShortKey(art.icon, wrapper);
    }
  }
  if (!art.albumArt.empty()) {
    if (shown) {
      PLT_AlbumArtInfo& albumArt = object.m_ExtraInfo.album_arts.emplace_back();
      // Only the buffer of the spare text matters; assignProxyUrl clears it before writing.
      if (!spareArtUrls_.empty()) {
        albumArt.uri = std::move(spareArtUrls_.back());
        spareArtUrls_.pop_back();
      }
      assignProxyUrl(albumArt.uri, art.albumArt, wrapper, "albumart.jpg");
      albumArt.dlna_profile = art.albumArtProfile;
    } else {
      addShortKey(art.albumArt, wrapper);
    }
  }
}

// Writes the descriptive fields of an object that will be shown. It expects m_Title to be set
// already, because the album, description and series fields may be copied from it. `container` may
// be null, and then the texts taken from it are empty.
void TarnToDlnaConverter::describeItem(PLT_MediaObject& object, const TarnContainer* container,
                                       const std::string& parentId, const TarnItem& element, std::string creator,
                                       bool hasCreator, std::optional<uint32_t> index) const {
  const int32_t type = TypeNumber(element);
  object.m_ParentID = parentId;
  object.m_ObjectClass.type = UpnpClassForItem(*profile_, element);
  if (hasCreator) object.m_Creator = creator;

  // The most precise date wins: the full date, else the element's year, else the listing's parent
  // year. A bare year becomes its first day, so "1999" gives "1999-01-01". With none of them the
  // date is not touched.
  if (const std::string_view date = AttributeText(&element, "originallyAvailableAt"); !date.empty()) {
    object.m_Date = date;
  } else if (const std::string_view year = AttributeText(&element, "year"); !year.empty()) {
    object.m_Date.assign(year).append("-01-01");
  } else if (const std::string_view parentYear = AttributeText(container, "parentYear"); !parentYear.empty()) {
    object.m_Date.assign(parentYear).append("-01-01");
  }

  if (type == static_cast<int32_t>(ItemType::Movie) || type == static_cast<int32_t>(ItemType::Episode)) {
    ForEachTagText(element, "Role", [&object](std::string actor) {
      object.m_People.actors.push_back({std::move(actor), std::string()});
    });
  }
  // The creator also counts as the artist of a track or album. It was copied into m_Creator above,
  // which is why its text can be moved here.
  if ((type == static_cast<int32_t>(ItemType::Track) || type == static_cast<int32_t>(ItemType::Album)) &&
      !creator.empty()) {
    object.m_People.artists.push_back({std::move(creator), ""});
  }
  ForEachTagText(element, "Genre",
                 [&object](std::string genre) { object.m_Affiliation.genres.push_back(std::move(genre)); });

  if (type == static_cast<int32_t>(ItemType::Album)) {
    object.m_Affiliation.album = object.m_Title;
  } else if (type == static_cast<int32_t>(ItemType::Track)) {
    std::string album;
    // A track that names neither an album nor a parent title takes the listing's second title.
    if (!element.getFirstOf("album", "parentTitle", album)) album = AttributeText(container, "title2");
    object.m_Affiliation.album = album;
  }

  std::string tagline;
  // The tagline is an attribute of the listing, not of the movie element, so it is used only for
  // movies that came with a listing. Everything else repeats its title here.
  if (type == static_cast<int32_t>(ItemType::Movie) && container != nullptr && container->get("tagline", tagline)) {
    object.m_Description.description = tagline;
  } else {
    object.m_Description.description = object.m_Title;
  }
  object.m_Description.long_description = AttributeText(&element, "summary");

  // Where the series name stands depends on the level: a season finds it in the listing's
  // "title2", an episode in "title1", and a show is itself the series.
  if (type == static_cast<int32_t>(ItemType::Season)) {
    object.m_Recorded.series_title = AttributeText(container, "title2");
  } else if (type == static_cast<int32_t>(ItemType::Show)) {
    object.m_Recorded.series_title = object.m_Title;
  } else if (type == static_cast<int32_t>(ItemType::Episode)) {
    object.m_Recorded.series_title = AttributeText(container, "title1");
    object.m_Recorded.program_title = object.m_Title;
    object.m_Recorded.episode_number = index;
  }
  if (type == static_cast<int32_t>(ItemType::Track)) object.m_MiscInfo.original_track_number = index;
}

// Adds the resource for the video itself and, for profiles that ask for it, image resources for
// its art. The two are independent: the art is handled even when the video's resource is skipped
// for a counted object.
void TarnToDlnaConverter::addVideoResources(MediaObjectWrapper& wrapper, const MediaInformation& information,
                                            const MediaPartDecisionInfo& partDecision,
                                            const std::shared_ptr<const MediaSettings>& settings, bool shown) {
  const bool converted = partDecision.kind == 1;
  const auto& video = partDecision.videoDecision;
  // An object that is only counted needs no resource for a conversion whose
  // file extension is known (naming one reads nothing else that logs); the
  // source's attributes are read all the same, as a text that does not read
  // as a number logs.
  if (!shown && converted && !ContainerToExtension(ConvertedContainer(partDecision), "").empty()) {
    int64_t milliseconds = 0;
    if (information.part) information.part->get("duration", milliseconds);
    int32_t mediaBitrate = 0;
    // The same condition under which addVideoResource reads the media's bitrate for a conversion.
    // Keep the two in step, or a counted object will log differently from a shown one.
    if (video && video->decision == MediaStreamDecisionInfo::kCopy && partDecision.media) {
      partDecision.media->get("bitrate", mediaBitrate);
    }
  } else {
    addVideoResource(wrapper, information, partDecision, *settings);
  }

  // Counted objects are not turned away here: the picture's addresses add short keys to the
  // wrapper, and those are recorded with the object's rows.
  if ((profile_->settingFlags & ProfileSettingFlag::kEmitAlbumArtResources) == 0 || !information.item) return;
  const TarnItem& item = *information.item;
  const std::string artUrl = ArtUrlForItem(information.container.get(), item);
  if (artUrl.empty()) return;

  // The picture, offered as image resources of the same object.
  auto artItem = std::make_shared<TarnItem>(item.client(), ItemType::Photo, item.containerKey());
  // The art address is wrapped as a photo with one jpeg part, so that the ordinary decision code
  // can judge it for this client as it would a real photo.
  artItem->set("key", artUrl);
  artItem->set("title", "Album Art");
  auto artMedia = std::make_shared<TarnMedia>();
  artMedia->set("container", "jpeg");
  auto artPart = std::make_shared<TarnPart>();
  artPart->set("container", "jpeg");
  artPart->set("key", artUrl);
  artMedia->parts().push_back(artPart);
  artItem->media().push_back(artMedia);

  const std::shared_ptr<MetadataItemDecisionInfo> artDecision = MakeMediaDecision(
      profile_, settings, kStreamingContext, "*", nullptr, artItem, DlnaDecisionOptions());
  // A failure here costs the art resources alone; the video's resource is already in place.
  if (!artDecision || !artDecision->chosenMedia || !artDecision->chosenMedia->chosenPart) {
    Log::Printf(LogLevel::Error, "Unable to make media decision for item %s", item.getKeyUrl().c_str());
    return;
  }
  const MediaPartDecisionInfo& artPartDecision = *artDecision->chosenMedia->chosenPart;
  MediaInformation artInformation(artPartDecision.media, artPartDecision.part);
  artInformation.container = information.container;
  artInformation.item = artItem;
  // Requests for the video's own URL serve the video (routing does not read
  // the leaf): the picture's resources name the picture instead.
  const VideoPicture picture{ItemServer(item), item.absoluteUrl(artUrl, true), item.absoluteUrl(artUrl, false)};
  addImageResources(wrapper, artInformation, artPartDecision, &picture);
}

// Adds one resource for the part as the client will receive it. Format and file extension come
// from the delivered form, which for a conversion is the target, while the duration comes from the
// source.
void TarnToDlnaConverter::addVideoResource(MediaObjectWrapper& wrapper, const MediaInformation& information,
                                           const MediaPartDecisionInfo& partDecision, const MediaSettings& settings) {
  const bool converted = partDecision.kind == 1;
  // What is delivered: the source itself, or what it is converted into.
  MediaInformation conversion;
  if (converted) {
    // convertedPart_ and videoForm_ are members that each call overwrites, so what they hold
    // belongs to the current resource only.
    conversion = MediaInformationForPartInto(convertedPart_, settings, partDecision);
    conversion.item = information.item;
  }
  const MediaInformation& delivered = converted ? conversion : information;
  const std::string extension = delivered.part ? PartExtension(*delivered.part) : std::string();
  ResourceForm& form = videoForm_;
  MakeVideoResourceInto(form, *profile_, partDecision, delivered, extension, converted);

  // Made in place in the object's list, not moved there: a resource is eight
  // texts.
  PLT_MediaItemResource& resource = addResource(*wrapper.object);
  assignObjectBase(resource.m_Uri, wrapper, form.leaf);
  // A conversion plays as long as its source.
  SetDuration(resource, information.part);
  uint64_t size = 0;
  // The size is announced only for a part sent unchanged, as the source's byte count says nothing
  // about a conversion's length.
  if (!converted && information.part && information.part->get("size", size)) resource.m_Size = size;

  const auto& video = partDecision.videoDecision;
  const auto& audio = partDecision.audioDecision;
  if (video) SetResolution(resource, Resolution(video->width, video->height));
  if (audio) resource.m_NbAudioChannels = PositiveCount(audio->channels);
  if (video) {
    int64_t kbps = 0;
    // Re-encoded video has no known rate, so the expected video and audio rates for the chosen
    // quality are added: 4000 and 192 kbit/s make 4192, announced as 524000 bytes per second.
    // Without an audio target the audio rate is asked for with an empty codec and zeros. Copied or
    // unconverted video uses the bitrate of the whole source media.
    if (converted && video->decision != MediaStreamDecisionInfo::kCopy) {
      const bool audioTarget = audio && audio->target;
      kbps = int64_t{VideoBitrateForQuality(Resolution(video->width, video->height), video->quality)} +
             AudioBitrateForQuality(audioTarget ? std::string_view(audio->target->audioCodec) : std::string_view(),
                                    audioTarget ? audio->channels : 0, audioTarget ? audio->samplingRate : 0,
                                    video->quality);
    } else {
      int32_t mediaBitrate = 0;
      if (partDecision.media && partDecision.media->get("bitrate", mediaBitrate)) kbps = mediaBitrate;
    }
    resource.m_Bitrate = BitrateAttribute(kbps);
  }
  // Copied: the form keeps its texts' room for the next resource.
  resource.m_ProtocolInfo = form.protocolInfo;
}

// Adds one resource for a track. As with video, the delivered form decides the format and the
// source gives the duration, but the bitrate describes the audio stream and not the whole media.
void TarnToDlnaConverter::addAudioResources(MediaObjectWrapper& wrapper, const MediaInformation& information,
                                            const MediaPartDecisionInfo& partDecision,
                                            const std::shared_ptr<const MediaSettings>& settings) {
  const bool converted = partDecision.kind == 1;
  std::shared_ptr<MediaInformation> conversion;
  if (converted) {
    conversion = MakeTranscodedPart(*settings, partDecision);
    conversion->item = information.item;
  }
  const MediaInformation& delivered = converted ? *conversion : information;
  const std::string extension = delivered.part ? PartExtension(*delivered.part) : std::string();
  ResourceForm form = MakeAudioResource(*profile_, partDecision, delivered, extension, converted);

  PLT_MediaItemResource& resource = addResource(*wrapper.object);
  resource.m_Uri = objectBase(wrapper, form.leaf);
  SetDuration(resource, information.part);

  const auto& audio = partDecision.audioDecision;
  // A conversion may change only the container and copy the audio. That case keeps the source
  // stream's bitrate; re-encoded audio is announced at the client's configured music bitrate, so
  // 320 kbit/s becomes 40000 bytes per second.
  const bool audioConverted = converted && audio && audio->decision != MediaStreamDecisionInfo::kCopy;
  int64_t kbps = 0;
  if (audioConverted) {
    kbps = settings->musicBitrate;
  } else if (information.audioStream) {
    int32_t streamBitrate = 0;
    if (information.audioStream->get("bitrate", streamBitrate)) kbps = streamBitrate;
  }
  resource.m_Bitrate = BitrateAttribute(kbps);

  if (audio) {
    resource.m_NbAudioChannels = PositiveCount(audio->channels);
    // The test looks for "pcm" anywhere in the codec's name and applies only to audio that is not
    // re-encoded. Such a stream is announced with the fixed frequency; all others take the
    // decision's sampling rate, or none when that is not positive.
    const bool pcm = !audioConverted && audio->stream && audio->stream->getCodec().find("pcm") != std::string::npos;
    resource.m_SampleFrequency = pcm ? std::optional<uint32_t>(kPcmSampleFrequency) : PositiveCount(audio->samplingRate);
  }
  resource.m_ProtocolInfo = std::move(form.protocolInfo);
}

// Photos need nothing from the settings here, as the decision already holds the size. The null
// picture makes the resources point at the object itself.
void TarnToDlnaConverter::addPhotoResources(MediaObjectWrapper& wrapper, const MediaInformation& information,
                                            const MediaPartDecisionInfo& partDecision,
                                            const std::shared_ptr<const MediaSettings>&) {
  addImageResources(wrapper, information, partDecision, nullptr);
}

// Offers a picture first as it is, when it needs no conversion, and then scaled to a series of
// sizes. With `picture` set the addresses go through the proxy to the art, otherwise to the
// wrapper's own object. A profile that wants a single photo resource gets the first one that can
// be added.
void TarnToDlnaConverter::addImageResources(MediaObjectWrapper& wrapper, const MediaInformation& information,
                                            const MediaPartDecisionInfo& partDecision, const VideoPicture* picture) {
  const bool converted = partDecision.kind == 1;
  const bool single = (profile_->settingFlags & ProfileSettingFlag::kEmitSinglePhotoResource) != 0;
  const std::string base = objectBase(wrapper);
  Resolution size;
  if (partDecision.photoDecision) size = Resolution(partDecision.photoDecision->width, partDecision.photoDecision->height);

  if (!converted) {
    uint64_t bytes = 0;
    if (information.part) information.part->get("size", bytes);
    const std::string extension = information.part ? PartExtension(*information.part) : std::string();
    ResourceForm form = MakeImageResource(*profile_, &partDecision, information, size, extension, false);
    PLT_MediaItemResource& resource = addResource(*wrapper.object);
    if (picture) {
      assignProxyUrl(resource.m_Uri, picture->url, wrapper, form.leaf);
    } else {
      resource.m_Uri = base + form.leaf;
    }
    SetResolution(resource, size);
    // Zero stands for a size that could not be read, and is left out instead of being announced.
    if (bytes != 0) resource.m_Size = bytes;
    resource.m_ProtocolInfo = std::move(form.protocolInfo);
    if (single) return;
  }

  // The first target in the profile that is meant for streaming and allows http wins, so the order
  // of the profile's list is significant.
  std::shared_ptr<const TranscodeAudioVideoProfile> target;
  for (const auto& candidate : profile_->photoTranscodeTargets) {
    if (candidate && (candidate->context & TranscodeContext::kStreaming) != 0 &&
        MatchesWildcard(candidate->protocol, "http")) {
      target = candidate;
      break;
    }
  }
  // Without a target no scaled sizes can be offered: an unconverted picture keeps the resource
  // added above, and a converted one ends up with none.
  if (!target || target->target.containers.empty()) return;
  const std::string& targetContainer = target->target.containers.front();
  const Resolution limit = PhotoSizeLimit(*profile_, targetContainer);
  // The comparisons below need a real size. When the decision gives none, the profile's limit for
  // this container stands in, and failing that 1920x1080.
  if (!size.isValid()) size = limit.isValid() ? limit : Resolution::Size1920x1080;

  auto scaledPart = std::make_shared<TarnPart>();
  scaledPart->set("container", targetContainer);
  MediaInformation scaled;
  scaled.part = scaledPart;
  const std::string extension = ContainerToExtension(targetContainer, "");
  // A picture is converted by its main server, as item serving converts a
  // photo.
  const int32_t chroma =
      EqualsIgnoringAsciiCase(targetContainer, "jpeg") ? target->chromaSubsampling : kChromaSubsampling444;

  // True when a resource for `box` was added.
  const auto addScaled = [&](Resolution box, bool exact) {
    // An unconverted picture has already been offered at its own size, so a box of equal area is
    // refused as well. For a 1280x720 photo the 1280x720 box is dropped when it is unconverted and
    // accepted when it is converted.
    const bool tooLarge = converted ? box.area() > size.area() : box.area() >= size.area();
    if (tooLarge) return false;
    // A 4:3 photo in the 1920x1080 box comes out at about 1440x1080. Exact boxes skip this and
    // keep their square shape.
    if (!exact) box = size.fitWithin(box);
    ResourceForm form = MakeScaledImageResource(*profile_, scaled, box, extension);
    PLT_MediaItemResource& resource = addResource(*wrapper.object);
    if (picture) {
      // The proxy fetches this address, which asks the main server to convert the art to the
      // wanted size. Each size has its own URL and so its own short key.
      const std::string conversion = LocalizeServerUrl(picture->server, box, targetContainer, chroma, picture->source);
      assignProxyUrl(resource.m_Uri, conversion, wrapper, form.leaf);
    } else {
      // The object's address is the same for each size; the query carries the height and width
      // that tell them apart.
      QueryParameters query(base + form.leaf);
      query.set("height", std::to_string(box.height));
      query.set("width", std::to_string(box.width));
      resource.m_Uri = base + form.leaf + query.toString();
    }
    SetResolution(resource, box);
    resource.m_ProtocolInfo = std::move(form.protocolInfo);
    return true;
  };

  // Full size is tried first unless it reaches the profile's limit. For an unconverted picture
  // addScaled turns it down because the areas are equal, so this adds something only for
  // conversions. The function ends here only if a resource was really added and one is enough.
  if ((!limit.isValid() || size < limit) && addScaled(size, false) && single) return;
  for (const PhotoBox& box : kPhotoBoxes) {
    if (addScaled(box.size, box.exact) && single) return;
  }
}

// Chooses the UPnP class by item type, with two profile flags that replace the more specific
// classes for movies and for several folder types by plainer ones.
std::string_view UpnpClassForItem(const ClientProfile& profile, const TarnItem& element) {
  const bool plainVideo = (profile.settingFlags & ProfileSettingFlag::kOnlyPlainVideoItems) != 0;
  const bool storageFolders = (profile.settingFlags & ProfileSettingFlag::kOnlyStorageFolders) != 0;
  switch (element.itemType()) {
    case ItemType::Movie:
      return plainVideo ? "object.item.videoItem" : "object.item.videoItem.movie";
    case ItemType::Episode:
    case ItemType::Clip:
    case ItemType::Video:
      return "object.item.videoItem";
    case ItemType::Track:
      return "object.item.audioItem.musicTrack";
    case ItemType::Photo:
      return "object.item.imageItem.photo";
    case ItemType::Genre:
      return "object.container.genre.musicGenre";
    case ItemType::Show:
    case ItemType::Season:
    case ItemType::MovieDir:
      return storageFolders ? "object.container.storageFolder" : "object.container.playlistContainer";
    case ItemType::Artist:
      return "object.container.person.musicArtist";
    case ItemType::Album:
      return "object.container.album.musicAlbum";
    case ItemType::PhotoAlbum:
      return storageFolders ? "object.container.storageFolder" : "object.container.album.photoAlbum";
    default:
      // Types without a case of their own follow the same split as makeItem, so that an object
      // built as a folder also carries a container class.
      return TypeNumber(element) < kFirstFolderType ? "object.item" : "object.container.storageFolder";
  }
}

// Builds new settings from the stored preferences for this profile name and client address, or
// from freshly made ones for the address when none are stored. The location selects just the video
// resolution and quality; the other values are the same for all locations.
std::shared_ptr<MediaSettings> MediaSettingsForClient(const ClientProfile& profile,
                                                      const NPT_HttpRequestContext& request, int32_t networkLocation) {
  ClientPreferencesHandle entry =
      FindClientPreferences(ClientPreferencesList::GetSingleton(), profile.name, ClientAddress(request));
  if (!entry) entry = MakeClientPreferences(ClientAddress(request));

  auto settings = std::make_shared<MediaSettings>();
  settings->directPlay = entry->directPlay;
  settings->directStream = entry->directStream;
  if (networkLocation == static_cast<int32_t>(NetworkLocation::Local)) {
    settings->videoResolution = entry->localResolution;
    settings->videoQuality = entry->localVideoQuality;
  } else if (networkLocation == static_cast<int32_t>(NetworkLocation::Remote)) {
    settings->videoResolution = entry->remoteResolution;
    settings->videoQuality = entry->remoteVideoQuality;
  } else {
    // Any location that is neither local nor remote is treated as online, matching the third slot
    // in settingsFor.
    settings->videoResolution = entry->onlineResolution;
    settings->videoQuality = entry->onlineVideoQuality;
  }
  settings->subtitleSize = entry->subtitleSize;
  settings->audioBoost = entry->audioBoost;
  settings->musicBitrate = entry->musicBitrate;
  return settings;
}

// Finds the server in the list or appends it, and returns its position. Positions stay valid
// because servers are only appended until the records are dropped. A linear search suits a list
// that seldom has more than a few entries.
std::size_t TarnToDlnaConverter::PendingRecords::serverIndex(const ServerConnection& server) {
  for (std::size_t index = 0; index < servers.size(); ++index) {
    const ServerConnection& known = servers[index];
    // Every one of these fields has to agree, not just the machine identifier: the same server
    // with another token or URL gets an entry of its own, so each row is written with the
    // connection it was made with.
    if (known.machineIdentifier == server.machineIdentifier && known.url == server.url &&
        known.accessToken == server.accessToken && known.name == server.name && known.owned == server.owned &&
        known.local == server.local && known.useApiToken == server.useApiToken) {
      return index;
    }
  }
  servers.push_back(server);
  return servers.size() - 1;
}

namespace {

// Fills `row` from `record`, the texts moved when `take` (the record is
// dropped afterwards) and copied otherwise. The servers are copied only when
// they change from one record to the next (rarely: an answer names one or
// two); `server` and `parentServer` are the indexes `row` holds.
void FillPendingRow(TarnToDlnaConverter::PendingRecords& pending, TarnToDlnaConverter::PendingRecords::ObjectId& record,
                    bool take, ObjectIdRow& row, std::size_t& server, std::size_t& parentServer) {
  if (take) {
    row.parentObjectId = std::move(record.parentObjectId);
    row.tarnPath = std::move(record.tarnPath);
    row.tarnParentPath = std::move(record.tarnParentPath);
  } else {
    row.parentObjectId = record.parentObjectId;
    row.tarnPath = record.tarnPath;
    row.tarnParentPath = record.tarnParentPath;
  }
  row.part = record.part;
  // The remembered index is updated inside the subscript, so the comparison for the next record is
  // made against the server that `row` now holds.
  if (record.server != server) row.server = pending.servers[server = record.server];
  if (record.parentServer != parentServer) row.parentServer = pending.servers[parentServer = record.parentServer];
}

}  // namespace

// Writes the queued rows that are due and empties the queue. Object ids and short keys are scanned
// separately: if the third of five ids is due and all keys are current, the batch covers ids 2 to
// 4 and no keys.
void WritePendingRecords(ObjectIdManagerDatabaseLoader& database, TarnToDlnaConverter::PendingRecords& pending) {
  if (pending.objectIds.empty() && pending.shortKeys.empty()) return;
  // The rows up to the first one that is due are checked without the
  // connection's lock: a page of a folder just browsed writes nothing, and
  // then takes no lock and no transaction at all. The batch starts from the
  // first row due (it checks each row again).
  std::size_t firstObjectId = 0;
  std::size_t firstShortKey = 0;
  {
    ObjectIdManagerDatabaseLoader::CurrentRowCheck check(database);
    ObjectIdRow row;
    // One past the last position matches no record, so the first record is certain to copy its
    // servers into the empty row.
    std::size_t server = pending.servers.size();
    std::size_t parentServer = pending.servers.size();
    for (; firstObjectId < pending.objectIds.size(); ++firstObjectId) {
      auto& record = pending.objectIds[firstObjectId];
      // The texts are copied here because the record that stops the scan, and those after it, are
      // still needed by the batch.
      FillPendingRow(pending, record, false, row, server, parentServer);
      if (!check.objectIdIsCurrent(record.objectId, row)) break;
    }
    for (; firstShortKey < pending.shortKeys.size(); ++firstShortKey) {
      const auto& key = pending.shortKeys[firstShortKey];
      if (!check.shortKeyIsCurrent(key.tarnPath, key.url, key.shortKey, pending.servers[key.server])) break;
    }
  }
  if (firstObjectId < pending.objectIds.size() || firstShortKey < pending.shortKeys.size()) {
    database.writeBatch([&] {
      // One row filled for each record in turn; the records' texts are moved
      // into it (they are dropped afterwards).
      ObjectIdRow row;
      // The batch starts with a new, empty row, so the remembered positions have to start again
      // from the value that matches no record.
      std::size_t server = pending.servers.size();
      std::size_t parentServer = pending.servers.size();
      for (std::size_t index = firstObjectId; index < pending.objectIds.size(); ++index) {
        auto& record = pending.objectIds[index];
        // Moving leaves record.objectId alone, so it is still intact for the insert on the next
        // line.
        FillPendingRow(pending, record, true, row, server, parentServer);
        database.insertObjectID(record.objectId, row);
      }
      for (std::size_t index = firstShortKey; index < pending.shortKeys.size(); ++index) {
        const auto& key = pending.shortKeys[index];
        database.insertShortKey(key.tarnPath, key.url, key.shortKey, pending.servers[key.server]);
      }
      // As makeItems: rows that could be written are kept even when another
      // failed (logged by the database).
      return true;
    });
  }
  // The three lists are emptied together, since the records point into `servers` by position and
  // would name the wrong server if only that list were cleared.
  pending.objectIds.clear();
  pending.shortKeys.clear();
  pending.servers.clear();
}
