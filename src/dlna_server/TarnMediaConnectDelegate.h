// The object behind the server's media-server device: the UPnP layer passes
// it every Browse and Search and every media request, and the device passes
// it GetProtocolInfo. It owns the object-id database, the store of client
// profiles that recognise clients (shared with discovery), the cache of
// recent media decisions, and it builds the device's icons.
//
// Threading: made before the UPnP engine starts; afterwards every operation
// runs on the layer's request threads, any number at once. The profile store
// and the icons are complete before the first request and only read; the
// database and the decision cache lock themselves; the discovery source is
// set once after the engine has started, under its own mutex.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dlna_server/ClientProfileStore.h"
#include "dlna_server/DlnaDevice.h"
#include "dlna_server/MediaDecisionCache.h"
#include "dlna_server/TarnContainerMapping.h"
#include "kit/PLT_MediaServer.h"

class ObjectIdManagerDatabaseLoader;
class TarnContainer;
class TarnItem;
struct ServerConnection;
class TranscodeSessionRegistry;
struct PLT_DeviceIcon;

class TarnMediaConnectDelegate : public PLT_MediaServerDelegate {
 public:
  static constexpr int32_t kDecisionLifetimeSeconds = 30;
  static constexpr int32_t kDecisionSweepPeriod = 50;

  // Opens (or builds) the object-id database, reads the client profiles and
  // appends the device icons to `icons` (the device's icon list).
  explicit TarnMediaConnectDelegate(std::vector<PLT_DeviceIcon>& icons);
  // The same with a given store (none: read the profiles) and database
  // (none: open the process's).
  TarnMediaConnectDelegate(std::vector<PLT_DeviceIcon>& icons, std::optional<ClientProfileStore> store,
                           std::unique_ptr<ObjectIdManagerDatabaseLoader> database);
  ~TarnMediaConnectDelegate() override;

  // The profile the request of `context` is answered with; never null in
  // practice, callers still treat null as a failure. `description` is set for
  // device-description requests (VERBOSE log lines instead of DEBUG).
  ClientProfileHandle mapClientToProfile(const PLT_HttpRequestContext& context, bool description) const;

  // ConnectionManager GetProtocolInfo: "Source" is the client profile's
  // protocol-info text (DlnaDefaultProtocolInfo when it has none), "Sink" "".
  // Non-zero when the client cannot be mapped.
  NPT_Result OnGetProtocolInfo(PLT_ActionReference& action, const PLT_HttpRequestContext& context);

  // Where discovered devices are looked up; null (the start) while discovery
  // is off. Set once the engine runs.
  void setDiscoveredDevices(std::shared_ptr<const DiscoveredDevices> discovered);

  const ClientProfileStore& profileStore() const { return store_; }
  ObjectIdManagerDatabaseLoader& database() { return *database_; }
  MediaDecisionCache& decisionCache() { return decisionCache_; }
  // The registry that keeps the conversion sessions of served bodies alive
  // (tests: one on a manual clock); the process's when never set. REQUIRES:
  // set before the first media request.
  void setTranscodeSessionRegistry(std::shared_ptr<TranscodeSessionRegistry> registry) {
    sessionRegistry_ = std::move(registry);
  }

  // What `objectId` stands for: a node of the fixed tree, else a node made
  // from its object-id database row, with the built-in servers replaced by
  // the live local and online records. Empty for "" and unknown ids.
  TarnContainerMappingHandle resolveObjectId(const char* objectId);

  // PLT_MediaServerDelegate. Browse and Search answer from the fixed tree and
  // the main servers' listings (ContentDirectory.cpp).
  NPT_Result OnBrowseMetadata(PLT_ActionReference& action, const char* objectId, const char* filter,
                              uint32_t startingIndex, uint32_t requestedCount, const char* sortCriteria,
                              const PLT_HttpRequestContext& context) override;
  NPT_Result OnBrowseDirectChildren(PLT_ActionReference& action, const char* objectId, const char* filter,
                                    uint32_t startingIndex, uint32_t requestedCount, const char* sortCriteria,
                                    const PLT_HttpRequestContext& context) override;
  NPT_Result OnSearchContainer(PLT_ActionReference& action, const char* containerId, const char* searchCriteria,
                               const char* filter, uint32_t startingIndex, uint32_t requestedCount,
                               const char* sortCriteria, const PLT_HttpRequestContext& context) override;
  // Every media GET and HEAD: routed by its path to the handlers below
  // (RequestRouting.cpp).
  NPT_Result ProcessFileRequest(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                NPT_HttpResponse& response) override;

  // One part of one item, directly, through a conversion session on its main
  // server or as a converted photo (ItemServing.cpp).
  NPT_Result ProcessObjectRequest(NPT_HttpRequest& request, const PLT_HttpRequestContext& context,
                                  NPT_HttpResponse& response, const ClientProfileHandle& profile,
                                  const std::shared_ptr<TarnContainer>& container,
                                  const std::shared_ptr<TarnItem>& item, int partIndex);
  // The item's art at the size the client's profile asks for (ProxyRequests.cpp).
  NPT_Result ProcessAlbumArtRequest(NPT_HttpRequest& request, NPT_HttpResponse& response,
                                    const ClientProfileHandle& profile,
                                    const std::shared_ptr<TarnContainer>& container,
                                    const std::shared_ptr<TarnItem>& item);
  // Forwards the client's request to a main-server URL and streams the answer
  // back (ProxyRequests.cpp). `server`, when given, is the server of the item
  // or stored URL the request is for, which the URL may also lie on.
  // `session`, when not empty, is the conversion session of that item whose
  // file (an HLS playlist or segment) the URL is: the body keeps the session
  // alive as a converted item's body does.
  NPT_Result ProcessProxyRequest(NPT_HttpRequest& request, NPT_HttpResponse& response, const std::string& url,
                                 const ServerConnection* server = nullptr, const std::string& session = {});

 private:
  std::shared_ptr<const DiscoveredDevices> discoveredDevices() const;

  std::vector<PLT_DeviceIcon>& icons_;  // the device's; filled by the constructor
  std::unique_ptr<ObjectIdManagerDatabaseLoader> database_;
  const ClientProfileStore store_;
  MediaDecisionCache decisionCache_;
  std::shared_ptr<TranscodeSessionRegistry> sessionRegistry_;  // empty: the process's
  mutable std::mutex discoveryMutex_;
  std::shared_ptr<const DiscoveredDevices> discovered_;  // guarded by discoveryMutex_
};
