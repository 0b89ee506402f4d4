// Turns the elements of a fetched main-server listing into DIDL-Lite
// objects for one client: a folder becomes a container; a playable video,
// track or photo is decided for the client (MakeMediaDecision) and each part
// of the chosen media version becomes an item with its resources. Every
// object gets a short, stable id (MakeObjectId), and the ids and short keys
// minted on the way are recorded in the object-id database so that later
// requests find the element again.
//
// Everything handed to the client points at this server: resources at
// "/object/<id>/...", album art, icons and the picture resources of a video
// at "/proxy/<short key>/...". The main-server URLs behind short keys (which
// carry access tokens) stay in the database.
//
// The converter itself sends nothing to a main server: decisions are made
// without resolving indirect media, from what the listing holds.
//
// Threading: one converter per answer, used by the thread writing it. The
// database and the client-preferences list lock themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/NPT_HttpRequestContext.h"
#include "dlna_server/ArtUrls.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/ObjectIds.h"
#include "dlna_server/ResourceElements.h"
#include "kit/PLT_MediaObject.h"
#include "server_client/ServerConnection.h"
#include "server_client/StreamSelection.h"

class ClientProfile;
class MediaSettings;
class ObjectIdManagerDatabaseLoader;
class TarnContainer;
class TarnItem;
struct MediaPartDecisionInfo;

class TarnToDlnaConverter {
 public:
  // One DIDL object being made.
  struct MediaObjectWrapper {
    std::shared_ptr<PLT_MediaObject> object;
    // The part this object stands for, from 0.
    int32_t partIndex = 0;
    // Parts of the media version (1 for folders).
    int32_t partCount = 1;
    // A short key minted for this object, to record, with the main-server
    // URL it stands for. Its digits are held in place: a row found current
    // needs no text of them.
    struct ShortKeyUrl {
      std::array<char, kShortKeyDigits> digits;
      std::string url;
      std::string_view shortKey() const { return {digits.data(), digits.size()}; }
    };
    std::vector<ShortKeyUrl> shortKeys;
  };

  // `request` is the context of the client's action: its local address (the
  // address and port the client reached this server on) goes into every URL
  // written, its remote address picks the client's preferences.
  TarnToDlnaConverter(const NPT_HttpRequestContext& request, std::shared_ptr<const ClientProfile> profile);

  // The DIDL objects for `element` of `container`, children of `parentId`,
  // in order; their ids, parts and short keys are recorded in `database` in
  // one batch. Empty when nothing is made: an element of a kind with no DIDL
  // form (a chapter, a setting) quietly; a playable element that cannot be
  // decided for this client with a log line (and nothing recorded). A
  // database failure is logged by the database; the objects are still
  // returned.
  //
  // With deferred records (deferRecords) the rows are added to the pending
  // records instead, for the caller to write together (WritePendingRecords).
  std::vector<PLT_MediaObjectReference> makeItems(ObjectIdManagerDatabaseLoader& database,
                                                  const std::shared_ptr<TarnContainer>& container,
                                                  const std::string& parentId,
                                                  const std::shared_ptr<TarnItem>& element);
  // The same for an element whose key URL (TarnItem::getKeyUrl) is known.
  // The first `countedObjects` objects are only counted by the caller, never
  // written or matched: they get their ids, rows and short keys as any
  // other, and their titles, but no other properties, nor a resource for a
  // video conversion. Whatever logs a line is done for them all the same.
  std::vector<PLT_MediaObjectReference> makeItems(ObjectIdManagerDatabaseLoader& database,
                                                  const std::shared_ptr<TarnContainer>& container,
                                                  const std::string& parentId,
                                                  const std::shared_ptr<TarnItem>& element, const std::string& keyUrl,
                                                  std::size_t countedObjects = 0);
  // The same with the objects put into `objects`, emptied first (before
  // anything is made): a caller converting a listing keeps one list's room
  // for all its elements.
  void makeItemsInto(std::vector<PLT_MediaObjectReference>& objects, ObjectIdManagerDatabaseLoader& database,
                     const std::shared_ptr<TarnContainer>& container, const std::string& parentId,
                     const std::shared_ptr<TarnItem>& element, const std::string& keyUrl,
                     std::size_t countedObjects = 0);

  // Empties `objects` (a list makeItemsInto filled), keeping the items no
  // one else holds to be filled again for the next elements: their texts
  // and lists keep their room.
  void takeBackObjects(std::vector<PLT_MediaObjectReference>& objects);

  // The DIDL item or container for `element` with its properties (id, class,
  // title, people, dates, art, ...) and no resources. Short keys of its art
  // are added to `wrapper`, whose object it sets.
  void makeItem(MediaObjectWrapper& wrapper, const TarnContainer* container, const std::string& parentId,
                const TarnItem& element);
  // The same for an element whose key URL (TarnItem::getKeyUrl) is known;
  // an object not `shown` is only counted (makeItems).
  void makeItem(MediaObjectWrapper& wrapper, const TarnContainer* container, const std::string& parentId,
                const TarnItem& element, const std::string& keyUrl, bool shown = true);

  // Append the resources of one part to the wrapper's object: the part as
  // it is delivered (directly or converted), and for video with the
  // profile's album-art flag the item's picture, for photos the scaled
  // sizes. `information` names the element as `item` and the part with its
  // selected streams. A video's picture resources lead to the picture
  // itself (behind short keys): the video's own URL serves only the video.
  // An object not `shown` is only counted (makeItems).
  void addVideoResources(MediaObjectWrapper& wrapper, const MediaInformation& information,
                         const MediaPartDecisionInfo& partDecision,
                         const std::shared_ptr<const MediaSettings>& settings, bool shown = true);
  void addAudioResources(MediaObjectWrapper& wrapper, const MediaInformation& information,
                         const MediaPartDecisionInfo& partDecision, const std::shared_ptr<const MediaSettings>& settings);
  void addPhotoResources(MediaObjectWrapper& wrapper, const MediaInformation& information,
                         const MediaPartDecisionInfo& partDecision, const std::shared_ptr<const MediaSettings>& settings);

  // The object ids and short keys minted for answers, not written yet.
  // Rows name their servers by index into `servers`: an answer names one or
  // two servers for thousands of rows.
  struct PendingRecords {
    struct ObjectId {
      std::string objectId;
      std::string parentObjectId;
      std::string tarnPath;
      std::string tarnParentPath;
      int32_t part = 0;
      std::size_t server = 0;
      std::size_t parentServer = 0;
    };
    struct ShortKey {
      std::string tarnPath;
      std::string url;
      std::string shortKey;
      std::size_t server = 0;
    };
    std::vector<ObjectId> objectIds;
    std::vector<ShortKey> shortKeys;
    std::vector<ServerConnection> servers;
    // The index of `server` in `servers`, added when it is not there yet.
    std::size_t serverIndex(const ServerConnection& server);
  };
  // From now on makeItems adds its rows to `pending` (which must outlive
  // this converter's use) instead of writing them; none: written at once.
  // A writer of one long answer saves a transaction per element this way.
  void deferRecords(PendingRecords* pending) { pending_ = pending; }

 private:
  // "http://<local address>:<port>/object/<object id>/" and then `leaf`.
  std::string objectBase(const MediaObjectWrapper& wrapper, std::string_view leaf = {}) const;
  // The same written over `out`, in the room it has.
  void assignObjectBase(std::string& out, const MediaObjectWrapper& wrapper, std::string_view leaf) const;
  // A new last resource of `object`: one taken back with an item
  // (takeBackObjects), emptied, when there is one.
  PLT_MediaItemResource& addResource(PLT_MediaObject& object);
  // "http://<local address>:<port>/proxy/<short key of url>/<leaf>", the
  // short key (ShortHash(url)) recorded in `wrapper` with the URL.
  // Written over `out`, in the room it has.
  void assignProxyUrl(std::string& out, std::string_view url, MediaObjectWrapper& wrapper, std::string_view leaf);
  // Records the short key of `url` in `wrapper` with a copy of the URL
  // (into a text of spareUrls_ when there is one); the record.
  const MediaObjectWrapper::ShortKeyUrl& addShortKey(std::string_view url, MediaObjectWrapper& wrapper);
  // The properties of a shown object that makeItem reads for no other: its
  // parent, class, creator (`creator` as getCreator left it, set when
  // `hasCreator`), dates, people, genres, album, descriptions and series;
  // `index` is the element's index read as a count.
  void describeItem(PLT_MediaObject& object, const TarnContainer* container, const std::string& parentId,
                    const TarnItem& element, std::string creator, bool hasCreator,
                    std::optional<uint32_t> index) const;
  // The resource of one part of a video as it is delivered.
  void addVideoResource(MediaObjectWrapper& wrapper, const MediaInformation& information,
                        const MediaPartDecisionInfo& partDecision, const MediaSettings& settings);

  // The picture of a video item, offered among the video's resources.
  struct VideoPicture {
    ServerConnection server;  // the item's server, which converts it
    std::string url;          // the picture as it is, with the server's token
    std::string source;       // the same without a token, for conversions
  };
  // addPhotoResources; with a `picture`, the resources lead to that picture
  // (as it is, and converted by its server to each size offered) instead of
  // to the object's own URL.
  void addImageResources(MediaObjectWrapper& wrapper, const MediaInformation& information,
                         const MediaPartDecisionInfo& partDecision, const VideoPicture* picture);
  // The client's media settings for a library at `networkLocation`, read
  // once per converter: an answer uses one set of settings throughout.
  const std::shared_ptr<const MediaSettings>& settingsFor(int32_t networkLocation);

  const NPT_HttpRequestContext request_;
  const std::shared_ptr<const ClientProfile> profile_;
  // "http://<local address>:<port>", where every URL handed out points.
  const std::string origin_;
  // settingsFor's local, remote and online settings.
  std::shared_ptr<const MediaSettings> settings_[3];
  // The client's album art and icon conversions, worked out for the first
  // item with a picture and used for the rest of the answer.
  std::optional<ListingArt> art_;
  // The art URLs of the element being made, filled anew for each.
  ItemArtUrls artUrls_;
  PendingRecords* pending_ = nullptr;
  // The first `count` of wrappers_, emptied, for the objects of one element.
  std::span<MediaObjectWrapper> freshWrappers(std::size_t count);
  // Used again from element to element: each one's list of short keys keeps
  // its room.
  std::vector<MediaObjectWrapper> wrappers_;
  // The URL texts of short keys recorded before, with their room, taken
  // back when the wrappers are emptied: the next element's URLs are copied
  // into them instead of into new texts.
  std::vector<std::string> spareUrls_;
  // Items taken back (takeBackObjects), emptied, for makeItem to fill.
  std::vector<std::shared_ptr<PLT_MediaItem>> spareItems_;
  // Their resources and album art URLs, taken out of them with the room of
  // their texts (kept apart from spareUrls_: an art URL is longer than the
  // URL of a short key, which would leave too little room for it).
  std::vector<PLT_MediaItemResource> spareResources_;
  std::vector<std::string> spareArtUrls_;
  // Filled for each video resource in turn; its texts keep their room.
  ResourceForm videoForm_;
  // The part and streams a video conversion delivers, refilled for each
  // converted resource in the room of their attributes.
  std::shared_ptr<ConvertedPartObjects> convertedPart_;
};

// Writes `pending` to `database` in one batch and empties it. Rows that
// cannot be written are logged by the database; the others are kept.
void WritePendingRecords(ObjectIdManagerDatabaseLoader& database, TarnToDlnaConverter::PendingRecords& pending);

// The UPnP class of `element` for a client of `profile` (which may turn
// movies into plain video items and folders into storage folders).
std::string_view UpnpClassForItem(const ClientProfile& profile, const TarnItem& element);

// The media settings of the client behind `request` for a library at
// `networkLocation` (0 local, 1 remote, else online): its preferences entry
// (by profile name and address), or a new entry's defaults.
std::shared_ptr<MediaSettings> MediaSettingsForClient(const ClientProfile& profile,
                                                      const NPT_HttpRequestContext& request, int32_t networkLocation);
