// Writes one Browse or Search answer as DIDL-Lite: walks the object a
// request names (a folder of the fixed tree, or a main-server listing),
// converts every listed element for the client and appends the objects that
// fall inside the requested window, counting every object generated.
//
// Static nodes become storage folders; dynamic nodes are fetched from their
// main server as a whole on every request, whatever the window. For Search,
// objects are tested against the criteria and folders that do not match are
// searched in place.
//
// The answer never waits on main servers longer than the writer's time
// budget: each fetch gets what remains of it, and once it is spent the
// answer fails with UPnP error 501 instead of outliving the client's
// request.
//
// The shared and remote folders list the sections of each server the online
// service names; a server that cannot be reached, or not within what is left
// of the budget, is left out of the answer (with a warning) and the others
// are listed. Servers the folder does not show are not asked.
//
// Threading: one writer per action, used by the thread answering it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dlna_server/DlnaSearchCriteria.h"
#include "dlna_server/HashedTextMap.h"
#include "dlna_server/TarnContainerMapping.h"
#include "dlna_server/TarnToDlnaConverter.h"
#include "kit/PLT_Action.h"
#include "kit/PLT_HttpRequestContext.h"
#include "kit/TextBlocks.h"

class ClientProfile;
class ObjectIdManagerDatabaseLoader;
class TarnClient;
class TarnContainer;
class TarnItem;
class TarnMappingFilter;

class DidlWriter {
 public:
  // How long an answer may wait on main servers in all: below the UPnP
  // layer's own request bound, so the client always gets an answer.
  static constexpr std::chrono::seconds kDefaultBudget{50};
  // The longest single fetch.
  static constexpr int32_t kFetchTimeoutSeconds = 60;

  DidlWriter(ObjectIdManagerDatabaseLoader& database, std::shared_ptr<const ClientProfile> profile,
             TarnContainerMappingHandle node, DlnaSearchCriteriaPtr criteria, PLT_Action& action, std::string filter,
             uint32_t startingIndex, uint32_t requestedCount, std::string sortCriteria,
             const PLT_HttpRequestContext& request, std::chrono::milliseconds budget = kDefaultBudget);

  // The node's children (BrowseDirectChildren, Search). 0 or a failure.
  NPT_Result close();
  // The one object the node denotes (BrowseMetadata). 0 or a failure.
  NPT_Result generateMetadata();

  // The finished document, escaped as XML character data for the SOAP
  // answer that carries it; taken over by the caller after success.
  TextBlocks& escapedResult();
  uint32_t numberReturned() const { return numberReturned_; }
  uint32_t totalMatches() const { return totalMatches_; }

 private:
  NPT_Result generateChildren(const TarnContainerMapping& node);
  NPT_Result generateForMapping(const TarnContainerMapping& node, const std::string& parentId);
  NPT_Result generateForTarnPath(const std::shared_ptr<TarnClient>& client, const std::string& path,
                                 const std::string& parentId, const std::shared_ptr<const TarnMappingFilter>& filter,
                                 uint32_t flags, const std::string& suffix);
  // generateForTarnPath once `container`, the listing at `path`, is fetched.
  NPT_Result generateForListing(const std::shared_ptr<TarnClient>& client,
                                const std::shared_ptr<TarnContainer>& container, const std::string& path,
                                const std::string& parentId, const std::shared_ptr<const TarnMappingFilter>& filter,
                                uint32_t flags, const std::string& suffix);
  // Converts `elements` of `container` as children of `parentId`. With a
  // `listingServer` (the server the listing was fetched from) each element
  // is first marked with its name ("serverName") and, for an owned server,
  // "owned"; the elements of folders searched in place are not.
  NPT_Result generateForContainer(const std::shared_ptr<TarnContainer>& container, const std::string& parentId,
                                  std::vector<std::shared_ptr<TarnItem>> elements, uint32_t flags,
                                  const ServerConnection* listingServer);
  NPT_Result addStorageFolder(const TarnContainerMapping& node, const std::string& parentId);
  NPT_Result addObject(const PLT_MediaObjectReference& object);
  // How many of the next objects addObject will only count, none of them
  // written or matched (the converter leaves out what only those need): the
  // ones before the page asked for, every one once it is full, none for a
  // search.
  std::size_t countedObjects() const;
  // Appends `plain` to the answer, escaped.
  void appendEscaped(std::string_view plain);
  // The piece of the answer being written (objectText_), with its room.
  std::string& piece();
  // Hands objectText_ to result_ whole and starts the next piece.
  void handOverPiece();

  // A client of `server` whose requests end by the budget's end; empty (with
  // an ERROR line as fetch's) once the budget is spent.
  std::shared_ptr<TarnClient> makeClient(const ServerConnection& server, const char* what, const std::string& path,
                                         const char* noun = "directory");
  // The same without a log line.
  std::shared_ptr<TarnClient> clientWithinBudget(const ServerConnection& server) const;
  // Whether a fetched listing goes to GetStreamMetadata next, which replaces
  // most of its items: they are then read without their child elements
  // (TarnClient::getListingForStreamMetadata).
  enum class FetchFor { Items, StreamMetadata };
  // The listing at `path`, or empty (logged as "<what> - unable to get
  // <noun> <path>") when the server is down, too slow or answers something
  // that is not a listing.
  std::shared_ptr<TarnContainer> fetch(TarnClient& client, const std::string& path, const char* what,
                                       const char* noun = "directory", FetchFor use = FetchFor::Items);
  // The same without a log line; `failure` receives what went wrong when it
  // says more than the empty result.
  static std::shared_ptr<TarnContainer> tryFetch(TarnClient& client, const std::string& path, std::string& failure,
                                                 FetchFor use = FetchFor::Items);
  // Writes the pending ids and short keys.
  void writeRecords();
  // Sets 501 "Action failed" and returns the failure.
  NPT_Result actionFailed();

  ObjectIdManagerDatabaseLoader& database_;
  const std::shared_ptr<const ClientProfile> profile_;
  const TarnContainerMappingHandle node_;
  const DlnaSearchCriteriaPtr criteria_;
  PLT_Action& action_;
  const std::string filter_;
  const uint64_t filterMask_;  // the properties filter_ selects
  const uint32_t startingIndex_;
  const uint32_t requestedCount_;
  const std::string sortCriteria_;  // kept; objects stay in listing order
  const PLT_HttpRequestContext& request_;
  TarnToDlnaConverter converter_;
  // The converter's ids and short keys, written together every so many
  // elements and before the answer is handed over.
  TarnToDlnaConverter::PendingRecords pending_;
  const std::chrono::steady_clock::time_point deadline_;
  // The absolute address of every element listed so far: looked up and
  // added to once per element, in one flat table rather than a node each.
  HashedTextMap<bool> seenAddresses_;
  // The document escaped object by object as it is written: the answer
  // takes it over as it is, so its plain text is never held whole. Held in
  // pieces, it takes the room the elements converted before it give up.
  TextBlocks result_;
  std::string objectText_;  // the piece being written, on its way to result_
  uint32_t numberReturned_ = 0;
  uint32_t totalMatches_ = 0;
  uint32_t index_ = 0;
};
