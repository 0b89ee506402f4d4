// The delegate's ContentDirectory operations: Browse (metadata or children)
// and Search, each answered by one DidlWriter, and the resolution of object
// ids that media requests use too.
#include <memory>
#include <string>
#include <utility>

#include "dlna_server/ContainerTree.h"
#include "dlna_server/DidlWriter.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/OnlineServer.h"
#include "dlna_server/SearchCriteriaTexts.h"
#include "dlna_server/TarnMediaConnect.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/logging/Log.h"
#include "foundation/text/LoggableText.h"
#include "server_client/ServerConnection.h"

namespace {

constexpr int kBrowseNoSuchObjectError = 701;
constexpr const char* kBrowseNoSuchObjectText = "No such object";

// A stored server record made live: the local and online identifiers stand
// for whatever those records are now (with their current tokens).
void ReplaceBuiltInServer(ServerConnection& server) {
  // The whole record is replaced, address and token alike, so nothing of the stored copy survives;
  // a server that matches neither identifier keeps its stored record.
  if (IsLocalServer(server.machineIdentifier)) {
    server = GetLocalServer();
  } else if (server.machineIdentifier == kOnlineServerIdentifier) {
    server = OnlineServer();
  }
}

void LogDidl(const std::string& didl) { Log::Printf(LogLevel::Verbose, "DIDL:\n%s", didl.c_str()); }

// Sets the answer's outputs in order; the first that fails ends it.
NPT_Result SetBrowseOutputs(PLT_Action& action, DidlWriter& writer) {
  // escapedResult() hands over the writer's last piece of text, so the writer must be finished
  // before this runs. With 40 children, a start of 10 and a count of 5, returned is 5 (indexes 10
  // to 14) and total is 40, because the writer goes on counting past the page. A count of 0 sets
  // no limit.
  const uint32_t returned = writer.numberReturned();
  const uint32_t total = writer.totalMatches();
  NPT_Result result = action.SetEscapedArgumentValue("Result", std::move(writer.escapedResult()));
  if (result == NPT_SUCCESS) result = action.SetArgumentValue("NumberReturned", std::to_string(returned));
  if (result == NPT_SUCCESS) result = action.SetArgumentValue("TotalMatches", std::to_string(total));
  if (result == NPT_SUCCESS) result = action.SetArgumentValue("UpdateId", CurrentSystemUpdateId(action));
  return result;
}

// The DIDL text set as the action's result, for the verbose log.
std::string BrowseResultText(const PLT_Action& action) {
  for (auto& [name, value] : action.GetOutArguments()) {
    if (name == "Result") return std::move(value);
  }
  return {};
}

}  // namespace

// Looks in the in-memory container table first, then in the database. A node built from a database
// row is not added to the table here, so a later call reads the row again and gets a fresh node. A
// null or empty id, or one found in neither place, gives a null handle, which callers must check.
TarnContainerMappingHandle TarnMediaConnectDelegate::resolveObjectId(const char* objectId) {
  if (objectId == nullptr || *objectId == '\0') return nullptr;
  TarnContainerMappingHandle found = FindContainerMapping(ContainerTable::GetSingleton(), objectId);
  if (!found) {
    ObjectIdRow row;
    if (!database_->lookupObjectId(objectId, row)) return nullptr;
    auto node = std::make_shared<TarnContainerMapping>();
    node->id = objectId;
    // This flag makes DidlWriter::generateMetadata read the parent listing, or the item's own path
    // if no parent is stored, instead of writing a storage folder. As Static is not set, browsing
    // the children fetches tarnPath from the node's server.
    node->flags = MappingFlags::FromDatabase;
    node->parentObjectId = std::move(row.parentObjectId);
    node->tarnPath = std::move(row.tarnPath);
    node->tarnParentPath = std::move(row.tarnParentPath);
    node->parentServer = std::move(row.parentServer);
    node->part = row.part;
    node->server = std::move(row.server);
    // Both servers are refreshed before the node is handed out: generateMetadata asks parentServer
    // for the parent listing and matches its elements against server, and children are fetched
    // from server.
    ReplaceBuiltInServer(node->server);
    ReplaceBuiltInServer(node->parentServer);
    found = std::move(node);
  }
  Log::Printf(LogLevel::Debug, "Mapped object %s to %s part %d on server %s", objectId, found->tarnPath.c_str(),
              found->part, found->parentServer.url.c_str());
  return found;
}

namespace {

enum class BrowseKind { Metadata, DirectChildren };

// Runs both kinds of browse, which differ in the writer call and the log texts. The order is
// profile, object, writer, outputs, and a failure at any of these steps ends the answer. An id
// that doesn't resolve sets an error on the action; a missing profile just returns failure, and
// the writer sets its own error on some of its failures.
NPT_Result AnswerBrowse(TarnMediaConnectDelegate& delegate, BrowseKind kind, PLT_ActionReference& action,
                               const char* objectId, const char* filter, uint32_t startingIndex,
                               uint32_t requestedCount, const char* sortCriteria,
                               const PLT_HttpRequestContext& context) {
  const char* name = kind == BrowseKind::Metadata ? "OnBrowseMetadata" : "OnBrowseDirectChildren";
  // Null arguments become empty texts because the writer takes filter and sort as std::string,
  // which can't be built from null. An empty object id then ends in the "No such object" answer.
  objectId = objectId ? objectId : "";
  filter = filter ? filter : "";
  sortCriteria = sortCriteria ? sortCriteria : "";
  if (Log::IsEnabled(LogLevel::Debug)) {
    Log::Printf(LogLevel::Debug, "%s for '%s' with filter '%s' and sort '%s', paged as %d + %d", name,
                LoggableText(objectId).c_str(), LoggableText(filter).c_str(), LoggableText(sortCriteria).c_str(),
                static_cast<int>(startingIndex), static_cast<int>(requestedCount));
  }
  const ClientProfileHandle profile = delegate.mapClientToProfile(context, false);
  if (!profile) {
    Log::Printf(LogLevel::Error, "%s - unable to map client to a profile", name);
    return NPT_FAILURE;
  }
  const TarnContainerMappingHandle node = delegate.resolveObjectId(objectId);
  if (!node) {
    Log::Printf(LogLevel::Error, "%s - object_id not found: %s", name, LoggableText(objectId).c_str());
    action->SetError(kBrowseNoSuchObjectError, kBrowseNoSuchObjectText);
    return NPT_FAILURE;
  }
  // The writer's time budget starts at construction, so the profile and id lookups don't use it
  // up. Null criteria let every object through. The writer keeps a reference to the action, which
  // must outlive it.
  DidlWriter writer(delegate.database(), profile, node, nullptr, *action, filter, startingIndex, requestedCount,
                    sortCriteria, context);
  // Exactly one of the two may run: each produces the objects, writes the pending id records and,
  // on success, appends the closing tag.
  NPT_Result result = kind == BrowseKind::Metadata ? writer.generateMetadata() : writer.close();
  if (result != NPT_SUCCESS) return result;
  result = SetBrowseOutputs(*action, writer);
  if (result != NPT_SUCCESS) return result;
  if (kind == BrowseKind::Metadata) {
    Log::Printf(LogLevel::Debug, "Returning success with %d objects", static_cast<int>(writer.numberReturned()));
  } else {
    Log::Printf(LogLevel::Debug, "OnBrowseDirectChildren returning success with %d objects of %d total",
                static_cast<int>(writer.numberReturned()), static_cast<int>(writer.totalMatches()));
  }
  if (Log::IsEnabled(LogLevel::Verbose)) LogDidl(BrowseResultText(*action));
  return NPT_SUCCESS;
}

}  // namespace

// Describes the object itself: a built-in container is written directly as a folder, while an id
// from the database is found again by address in its parent's listing, where a parent path is
// stored.
NPT_Result TarnMediaConnectDelegate::OnBrowseMetadata(PLT_ActionReference& action, const char* objectId,
                                                      const char* filter, uint32_t startingIndex,
                                                      uint32_t requestedCount, const char* sortCriteria,
                                                      const PLT_HttpRequestContext& context) {
  return AnswerBrowse(*this, BrowseKind::Metadata, action, objectId, filter, startingIndex, requestedCount,
                      sortCriteria, context);
}

NPT_Result TarnMediaConnectDelegate::OnBrowseDirectChildren(PLT_ActionReference& action, const char* objectId,
                                                            const char* filter, uint32_t startingIndex,
                                                            uint32_t requestedCount, const char* sortCriteria,
                                                            const PLT_HttpRequestContext& context) {
  return AnswerBrowse(*this, BrowseKind::DirectChildren, action, objectId, filter, startingIndex, requestedCount,
                      sortCriteria, context);
}

NPT_Result TarnMediaConnectDelegate::OnSearchContainer(PLT_ActionReference& action, const char* containerId,
                                                       const char* searchCriteria, const char* filter,
                                                       uint32_t startingIndex, uint32_t requestedCount,
                                                       const char* sortCriteria,
                                                       const PLT_HttpRequestContext& context) {
  containerId = containerId ? containerId : "";
  searchCriteria = searchCriteria ? searchCriteria : "";
  filter = filter ? filter : "";
  sortCriteria = sortCriteria ? sortCriteria : "";
  if (Log::IsEnabled(LogLevel::Debug)) {
    Log::Printf(LogLevel::Debug, "OnSearchContainer for '%s' with filter '%s' and sort '%s', paged as %d + %d: %s",
                LoggableText(containerId).c_str(), LoggableText(filter).c_str(), LoggableText(sortCriteria).c_str(),
                static_cast<int>(startingIndex), static_cast<int>(requestedCount),
                LoggableText(searchCriteria).c_str());
  }
  const ClientProfileHandle profile = mapClientToProfile(context, false);
  if (!profile) {
    Log::Printf(LogLevel::Error, "%s - unable to map client to a profile", "OnSearchContainer");
    return NPT_FAILURE;
  }
  const TarnContainerMappingHandle node = resolveObjectId(containerId);
  if (!node) {
    Log::Printf(LogLevel::Error, "OnSearchContainer - container_id not found: %s", LoggableText(containerId).c_str());
    action->SetError(kBrowseNoSuchObjectError, kBrowseNoSuchObjectText);
    return NPT_FAILURE;
  }
  // Parsed after the container is resolved, so an unknown container is answered as such even when
  // the criteria can't be used either.
  DlnaSearchCriteriaPtr criteria = MakeSearchCriteria(searchCriteria);
  if (!criteria) return RefuseSearchCriteria(*action, searchCriteria);
  // With criteria set, an element's objects reach the page only if they match, so start and count
  // apply to matches: of 5 matches, a start of 2 and a count of 2 give the third and fourth, with
  // a total of 5. A folder that doesn't match is fetched and searched in place, so one search can
  // cost many server requests.
  DidlWriter writer(*database_, profile, node, std::move(criteria), *action, filter, startingIndex, requestedCount,
                    sortCriteria, context);
  NPT_Result result = writer.close();
  if (result != NPT_SUCCESS) return result;
  result = SetBrowseOutputs(*action, writer);
  if (result != NPT_SUCCESS) return result;
  Log::Printf(LogLevel::Debug, "OnSearchContainer returning success with %d objects",
              static_cast<int>(writer.numberReturned()));
  if (Log::IsEnabled(LogLevel::Verbose)) LogDidl(BrowseResultText(*action));
  return NPT_SUCCESS;
}
