#include "dlna_server/DidlWriter.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

#include "client_profiles/ClientPreferences.h"
#include "dlna_server/ContainerTree.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/ObjectIds.h"
#include "dlna_server/PreferenceFolders.h"
#include "dlna_server/RequestHelpers.h"
#include "dlna_server/TarnMappingFilter.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/xml/XmlWriter.h"
#include "kit/PLT_Didl.h"
#include "kit/PLT_MediaObject.h"
#include "media_decisions/HostedDeployment.h"
#include "preferences/LinuxPreferences.h"
#include "server_client/ItemType.h"
#include "server_client/StreamMetadata.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"

namespace {

constexpr const char* kDidlOpening =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
    " xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
constexpr const char* kDidlClosing = "</DIDL-Lite>";
constexpr int kDidlActionFailedError = 501;
constexpr const char* kDidlActionFailedText = "Action failed";
// The id of the root, whose parent ContentDirectory clients expect as "-1".
constexpr const char* kDidlRootObjectId = "0";
constexpr const char* kDidlRootParentId = "-1";

bool DidlWriterIsFolder(const TarnItem& element) { return static_cast<int32_t>(element.itemType()) >= 26; }

// Where each server listed by the online service is asked for its sections.
constexpr const char* kDidlSectionsPath = "/library/sections";

// Whether a folder with `flags` shows the sections of `server` (the owned-
// and not-owned-only folders show only those servers).
bool DidlWriterShowsServer(const ServerConnection& server, uint32_t flags) {
  if ((flags & MappingFlags::NotOwnedOnly) != 0 && server.owned) return false;
  if ((flags & MappingFlags::OwnedOnly) != 0 && !server.owned) return false;
  return true;
}

// Pending ids are written when the answer is done, in one transaction, or
// once this many have gathered in a very large answer (bounding the rows
// held). Every transaction rewrites the index pages its rows touch, so fewer
// and larger ones cost far less per row.
constexpr std::size_t kDidlPendingRecordLimit = 16384;

// The answer is escaped straight into pieces of this room, each handed to
// the result whole once less than kDidlPieceSlack of it is free (most
// objects then fit the room left): its text is written once, never copied
// from a staging text into blocks.
constexpr std::size_t kDidlPieceRoom = 8192;
constexpr std::size_t kDidlPieceSlack = 2048;


}  // namespace

DidlWriter::DidlWriter(ObjectIdManagerDatabaseLoader& database, std::shared_ptr<const ClientProfile> profile,
                       TarnContainerMappingHandle node, DlnaSearchCriteriaPtr criteria, PLT_Action& action,
                       std::string filter, uint32_t startingIndex, uint32_t requestedCount, std::string sortCriteria,
                       const PLT_HttpRequestContext& request, std::chrono::milliseconds budget)
    : database_(database),
      profile_(std::move(profile)),
      node_(std::move(node)),
      criteria_(std::move(criteria)),
      action_(action),
      filter_(std::move(filter)),
      filterMask_(PLT_Didl::ConvertFilterToMask(filter_)),
      startingIndex_(startingIndex),
      requestedCount_(requestedCount),
      sortCriteria_(std::move(sortCriteria)),
      request_(request),
      converter_(request, profile_),
      deadline_(std::chrono::steady_clock::now() + budget) {
  converter_.deferRecords(&pending_);
  appendEscaped(kDidlOpening);
}

NPT_Result DidlWriter::close() {
  const NPT_Result result = generateChildren(*node_);
  writeRecords();
  if (result == NPT_SUCCESS) appendEscaped(kDidlClosing);
  return result;
}

NPT_Result DidlWriter::generateMetadata() {
  const TarnContainerMapping& node = *node_;
  NPT_Result result = NPT_SUCCESS;
  if (node.hasFlag(MappingFlags::FromDatabase)) {
    if (!node.tarnParentPath.empty()) {
      // The parent listing, kept to the one element the id stands for, gives
      // the object with its right parent id (every part of a multi-part item).
      const std::shared_ptr<TarnClient> client = makeClient(node.parentServer, "generateForTarnPath",
                                                            node.tarnParentPath);
      if (!client) return actionFailed();
      auto filter = std::make_shared<AddressMatchingFilter>(node.server, node.tarnPath);
      result = generateForTarnPath(client, node.tarnParentPath, node.parentObjectId, filter, node.flags,
                                   node.keySuffix);
    } else if (!node.tarnPath.empty()) {
      const std::shared_ptr<TarnClient> client = makeClient(node.server, "generateForTarnPath", node.tarnPath);
      if (!client) return actionFailed();
      result = generateForTarnPath(client, node.tarnPath, node.parentObjectId, node.filter, node.flags,
                                   node.keySuffix);
    }
  } else {
    result = addStorageFolder(node, node.id == kDidlRootObjectId ? std::string(kDidlRootParentId) : node.parentObjectId);
  }
  writeRecords();
  if (result == NPT_SUCCESS) appendEscaped(kDidlClosing);
  return result;
}

NPT_Result DidlWriter::generateChildren(const TarnContainerMapping& node) {
  if (node.hasFlag(MappingFlags::Static)) {
    for (const TarnContainerMappingHandle& child : node.children) {
      const NPT_Result result = generateForMapping(*child, node.id);
      if (result != NPT_SUCCESS) return result;
    }
    return NPT_SUCCESS;
  }
  const std::shared_ptr<TarnClient> client = makeClient(node.server, "generateForTarnPath", node.tarnPath);
  if (!client) return actionFailed();
  return generateForTarnPath(client, node.tarnPath, node.id, node.filter, node.flags, node.keySuffix);
}

NPT_Result DidlWriter::generateForMapping(const TarnContainerMapping& node, const std::string& parentId) {
  if (node.hasFlag(MappingFlags::Static)) {
    if (!node.hasFlag(MappingFlags::Inline)) return addStorageFolder(node, parentId);
    for (const TarnContainerMappingHandle& child : node.children) {
      const NPT_Result result = generateForMapping(*child, parentId);
      if (result != NPT_SUCCESS) return result;
    }
    return NPT_SUCCESS;
  }
  if (node.hasFlag(MappingFlags::PerServerSections)) {
    // No error is set here: the layer answers its internal error.
    const std::shared_ptr<TarnClient> client = makeClient(node.server, "generateForMapping", node.tarnPath);
    if (!client) return NPT_FAILURE;
    const std::shared_ptr<TarnContainer> servers = fetch(*client, node.tarnPath, "generateForMapping");
    if (!servers) return NPT_FAILURE;
    for (const std::shared_ptr<TarnItem>& element : servers->items()) {
      if (!element->client() || element->client()->server().local) continue;
      const ServerConnection& server = element->client()->server();
      // Only the servers this folder shows are asked for their sections: the
      // owned-only folder never waits on a friend's server.
      if (!DidlWriterShowsServer(server, node.flags)) continue;
      // A server that is off or unreachable (routine for a friend's) is left
      // out of this answer, and so is one the answer has no time left for
      // (after a server that never answered): the others are still listed.
      const std::shared_ptr<TarnClient> serverClient = clientWithinBudget(server);
      std::string failure;
      std::shared_ptr<TarnContainer> sections;
      if (serverClient) {
        sections = tryFetch(*serverClient, kDidlSectionsPath, failure);
      } else {
        failure = "no time left for this answer";
      }
      if (!sections) {
        Log::Printf(LogLevel::Warn, "%s - leaving out server %s at %s: unable to get directory %s%s%s",
                    "generateForMapping", server.name.c_str(), server.url.c_str(), kDidlSectionsPath,
                    failure.empty() ? "" : ": ", failure.c_str());
        continue;
      }
      const NPT_Result result = generateForListing(serverClient, sections, kDidlSectionsPath, parentId, node.filter,
                                                   node.flags, node.keySuffix);
      if (result != NPT_SUCCESS) return result;
    }
    return NPT_SUCCESS;
  }
  const std::shared_ptr<TarnClient> client = makeClient(node.server, "generateForTarnPath", node.tarnPath);
  if (!client) return actionFailed();
  return generateForTarnPath(client, node.tarnPath, parentId, node.filter, node.flags, node.keySuffix);
}

NPT_Result DidlWriter::generateForTarnPath(const std::shared_ptr<TarnClient>& client, const std::string& path,
                                           const std::string& parentId,
                                           const std::shared_ptr<const TarnMappingFilter>& filter, uint32_t flags,
                                           const std::string& suffix) {
  const std::shared_ptr<TarnContainer> container =
      fetch(*client, path, "generateForTarnPath", "directory", FetchFor::StreamMetadata);
  if (!container) return actionFailed();
  return generateForListing(client, container, path, parentId, filter, flags, suffix);
}

NPT_Result DidlWriter::generateForListing(const std::shared_ptr<TarnClient>& client,
                                          const std::shared_ptr<TarnContainer>& container, const std::string& path,
                                          const std::string& parentId,
                                          const std::shared_ptr<const TarnMappingFilter>& filter, uint32_t flags,
                                          const std::string& suffix) {
  if (!GetStreamMetadata(container)) return actionFailed();

  // The kept elements leave the container: each is freed once it is
  // converted, so a long listing's objects give way to the answer's text.
  std::vector<std::shared_ptr<TarnItem>> kept;
  kept.reserve(container->items().size());
  for (std::shared_ptr<TarnItem>& element : container->items()) {
    if (!filter || filter->match(*element)) kept.push_back(std::move(element));
  }
  container->items().clear();

  if ((flags & MappingFlags::ExpandSections) == 0) {
    return generateForContainer(container, parentId, std::move(kept), flags, &client->server());
  }
  for (const std::shared_ptr<TarnItem>& element : kept) {
    std::string key;
    if (!DidlWriterIsFolder(*element) || !element->get("key", key)) continue;
    const std::shared_ptr<TarnClient>& elementClient = element->client() ? element->client() : client;
    const NPT_Result result = generateForTarnPath(elementClient, JoinUrl(JoinUrl(path, key), suffix), parentId,
                                                  filter, flags & ~MappingFlags::ExpandSections, std::string());
    if (result != NPT_SUCCESS) return result;
  }
  return NPT_SUCCESS;
}

NPT_Result DidlWriter::generateForContainer(const std::shared_ptr<TarnContainer>& container,
                                            const std::string& parentId,
                                            std::vector<std::shared_ptr<TarnItem>> elements, uint32_t flags,
                                            const ServerConnection* listingServer) {
  const char* name = "generateForContainer";
  const std::string& containerKey = container->key();
  // Every element's decision asks whether this is a hosted deployment: the
  // environment is read once for the whole listing.
  const HostedDeploymentRequestScope hostedDeployment;
  // No room is made for the records beforehand: a folder browsed within
  // the minute records none.
  // Each element's objects, in one list whose room serves every element,
  // and its title (read only to check it) and addresses, each into one text
  // likewise.
  std::vector<PLT_MediaObjectReference> objects;
  std::string title;
  std::string address;
  std::string absolute;
  for (std::shared_ptr<TarnItem>& slot : elements) {
    // The last element's objects are written: freed (their items kept by the
    // converter to fill again) before this one is read.
    converter_.takeBackObjects(objects);
    // Freed at the end of this pass: nothing needs the element afterwards.
    const std::shared_ptr<TarnItem> element = std::move(slot);
    if (listingServer != nullptr) {
      // Stamped here, just before the element is converted, not on the whole
      // listing beforehand: the attributes' store grows for them, and here it
      // reuses the room the element converted before has just given up
      // instead of taking fresh memory for every element at once.
      if (listingServer->owned) element->set("owned", 1);
      element->set("serverName", listingServer->name);
    }
    // Kept in the element: every later step converting it asks for it again.
    if (!element->keepDisplayTitle(title, container.get())) {
      Log::Printf(LogLevel::Warn, "%s - ignoring element without title inside container %s", name,
                  containerKey.c_str());
      continue;
    }
    const ItemType type = element->itemType();
    if (type == ItemType::SettingsDir || type == ItemType::SearchDir) {
      Log::Printf(LogLevel::Debug, "%s - ignoring special directory inside container %s (%d)", name,
                  containerKey.c_str(), static_cast<int32_t>(type));
      continue;
    }
    element->getKeyUrlInto(address);
    if (address.empty()) {
      Log::Printf(LogLevel::Warn, "%s - ignoring element without address inside container %s", name,
                  containerKey.c_str());
      continue;
    }
    element->absoluteUrlInto(address, false, absolute);
    const uint64_t absoluteHash = std::hash<std::string_view>{}(absolute);
    if (seenAddresses_.find(absoluteHash, absolute) != nullptr) {
      Log::Printf(LogLevel::Warn, "%s - ignoring duplicate element with address %s inside container %s", name,
                  absolute.c_str(), containerKey.c_str());
      continue;
    }
    const bool folder = DidlWriterIsFolder(*element);
    if (folder && (flags & (MappingFlags::NotOwnedOnly | MappingFlags::OwnedOnly)) != 0) {
      int32_t owned = 0;
      const bool isOwned = element->get("owned", owned) && owned == 1;
      if (isOwned ? (flags & MappingFlags::NotOwnedOnly) != 0 : (flags & MappingFlags::OwnedOnly) != 0) continue;
    }
    seenAddresses_.insertOrAssign(absoluteHash, absolute, true);

    converter_.makeItemsInto(objects, database_, container, parentId, element, address, countedObjects());
    if (pending_.objectIds.size() >= kDidlPendingRecordLimit) writeRecords();
    if (objects.empty()) {
      Log::Printf(LogLevel::Warn, "%s - unable to generate DLNA items for item %s", name, absolute.c_str());
      continue;
    }
    for (const PLT_MediaObjectReference& object : objects) {
      if (!criteria_ || criteria_->match(object)) {
        addObject(object);
        continue;
      }
      if (!folder) continue;
      // A folder that does not match is searched in place.
      const std::shared_ptr<TarnClient>& owner = element->client() ? element->client() : container->client();
      const std::shared_ptr<TarnClient> elementClient = makeClient(owner->server(), name, address, "container");
      if (!elementClient) return actionFailed();
      const std::shared_ptr<TarnContainer> inner =
          fetch(*elementClient, address, name, "container", FetchFor::StreamMetadata);
      if (!inner) return actionFailed();
      if (!GetStreamMetadata(inner)) return actionFailed();
      const std::string folderId = MakeObjectId(elementClient->server(), address, 0, 1);
      ObjectIdRow row;
      row.parentObjectId = parentId;
      row.tarnPath = address;
      row.tarnParentPath = containerKey;
      if (container->client()) row.parentServer = container->client()->server();
      row.part = 0;
      row.server = elementClient->server();
      database_.insertObjectID(folderId, row);
      const NPT_Result result = generateForContainer(inner, folderId, std::move(inner->items()), flags, nullptr);
      if (result != NPT_SUCCESS) return result;
    }
  }
  return NPT_SUCCESS;
}

NPT_Result DidlWriter::addStorageFolder(const TarnContainerMapping& node, const std::string& parentId) {
  if (node.hasFlag(MappingFlags::RequiresOnlineToken) && GetSettings().getString("TarnOnlineToken").empty()) {
    return NPT_SUCCESS;
  }
  auto folder = std::make_shared<PLT_MediaContainer>();
  folder->m_ObjectClass.type = "object.container.storageFolder";
  folder->m_ObjectID = node.id;
  folder->m_ParentID = parentId;
  folder->m_Title = node.title;
  folder->m_Description.description = node.title;
  folder->m_Restricted = true;
  folder->m_Searchable = false;

  const bool preferenceNode = node.hasFlag(MappingFlags::PreferenceFolder) ||
                              node.hasFlag(MappingFlags::PreferenceOption) ||
                              node.hasFlag(MappingFlags::PreferenceSet);
  if (preferenceNode) {
    ClientPreferencesList& list = ClientPreferencesList::GetSingleton();
    const std::string address = ClientAddress(request_);
    if (node.hasFlag(MappingFlags::PreferenceSet)) {
      // Opening a set action stores its value; the folder's options are
      // listed in its place, the chosen one marked.
      const PreferenceSetResult set =
          StorePreferenceSet(ContainerTable::GetSingleton(), node, list, address, LinuxPreferences::Get());
      if (!set.folder || !set.entry) return NPT_SUCCESS;
      for (const TarnContainerMappingHandle& option : set.folder->children) {
        auto shown = std::make_shared<PLT_MediaContainer>(*folder);
        shown->m_ObjectID = option->id;
        shown->m_ParentID = set.folder->id;
        shown->m_Title = PreferenceOptionTitle(*option, *set.entry);
        shown->m_Description.description = option->title;
        addObject(shown);
      }
      return NPT_SUCCESS;
    }
    const ClientPreferencesHandle entry = PreferencesForAddress(list, address);
    if (entry) {
      folder->m_Title = node.hasFlag(MappingFlags::PreferenceFolder) ? PreferenceFolderTitle(node, *entry)
                                                                      : PreferenceOptionTitle(node, *entry);
    }
  }
  return addObject(folder);
}

std::size_t DidlWriter::countedObjects() const {
  // Every object is matched against the criteria of a search.
  if (criteria_) return 0;
  // The page is full: no object after it is written.
  if (requestedCount_ != 0 && numberReturned_ >= requestedCount_) return std::numeric_limits<std::size_t>::max();
  return index_ < startingIndex_ ? startingIndex_ - index_ : 0;
}

NPT_Result DidlWriter::addObject(const PLT_MediaObjectReference& object) {
  const bool inWindow = (requestedCount_ == 0 || numberReturned_ < requestedCount_) && index_ >= startingIndex_;
  if (inWindow) {
    if (!object) return NPT_ERROR_INVALID_PARAMETERS;
    // Each object's element is written escaped as it is made: it ends on
    // '>', so escaping it apart gives the same text as escaping the document
    // at once.
    const NPT_Result result = PLT_Didl::AppendEscapedDidl(*object, filterMask_, piece());
    if (result != NPT_SUCCESS) return result;
    if (objectText_.size() + kDidlPieceSlack > kDidlPieceRoom) handOverPiece();
    ++numberReturned_;
  }
  ++totalMatches_;
  ++index_;
  return NPT_SUCCESS;
}

void DidlWriter::appendEscaped(std::string_view plain) { AppendXmlEscaped(piece(), plain); }

std::string& DidlWriter::piece() {
  if (objectText_.capacity() < kDidlPieceRoom) objectText_.reserve(kDidlPieceRoom);
  return objectText_;
}

void DidlWriter::handOverPiece() {
  result_.appendPiece(std::move(objectText_));
  objectText_ = std::string();
}

TextBlocks& DidlWriter::escapedResult() {
  handOverPiece();
  return result_;
}

std::shared_ptr<TarnClient> DidlWriter::makeClient(const ServerConnection& server, const char* what,
                                                   const std::string& path, const char* noun) {
  std::shared_ptr<TarnClient> client = clientWithinBudget(server);
  if (!client) {
    Log::Printf(LogLevel::Error, "%s - unable to get %s %s (no time left for this answer)", what, noun,
                path.c_str());
  }
  return client;
}

std::shared_ptr<TarnClient> DidlWriter::clientWithinBudget(const ServerConnection& server) const {
  const auto remaining =
      std::chrono::duration_cast<std::chrono::seconds>(deadline_ - std::chrono::steady_clock::now()).count();
  if (remaining < 1) return nullptr;
  const auto timeout = static_cast<int32_t>(std::min<int64_t>(remaining, kFetchTimeoutSeconds));
  return TarnClient::Create(server, nullptr, timeout);
}

std::shared_ptr<TarnContainer> DidlWriter::fetch(TarnClient& client, const std::string& path, const char* what,
                                                 const char* noun, FetchFor use) {
  std::string failure;
  std::shared_ptr<TarnContainer> container = tryFetch(client, path, failure, use);
  if (!container) {
    Log::Printf(LogLevel::Error, "%s - unable to get %s %s%s%s", what, noun, path.c_str(), failure.empty() ? "" : ": ",
                failure.c_str());
  }
  return container;
}

std::shared_ptr<TarnContainer> DidlWriter::tryFetch(TarnClient& client, const std::string& path,
                                                    std::string& failure, FetchFor use) {
  try {
    if (use == FetchFor::StreamMetadata) return client.getListingForStreamMetadata(path).first;
    return client.getContainer(path).first;
  } catch (const std::exception& error) {
    failure = error.what();
    return nullptr;
  }
}

void DidlWriter::writeRecords() { WritePendingRecords(database_, pending_); }

NPT_Result DidlWriter::actionFailed() {
  action_.SetError(kDidlActionFailedError, kDidlActionFailedText);
  return NPT_FAILURE;
}
