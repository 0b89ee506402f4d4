// A UPnP AV MediaServer:1 with ContentDirectory:1 and ConnectionManager:1.
// The ContentDirectory actions are checked here and passed on to the
// delegate:
//   Browse: ObjectID, BrowseFlag (BrowseMetadata or BrowseDirectChildren),
//     StartingIndex and RequestedCount (ui4) must be valid, else 402
//     "Invalid args"; SortCriteria must be empty or a comma list of
//     "+property"/"-property", else 709. Then OnBrowseMetadata or
//     OnBrowseDirectChildren.
//   Search: the same checks with ContainerID; criteria "" or "*" go to
//     OnBrowseDirectChildren, any other to OnSearchContainer.
//   A delegate's failure answers with the error it set, else 800 "Internal
//   error".
//   GetSearchCapabilities, GetSortCapabilities, GetSystemUpdateID: from the
//   state variables (SearchCapabilities "upnp:class,@refID", SortCapabilities
//   "", SystemUpdateID "0" until the device sets it).
// ConnectionManager: GetProtocolInfo from the state variables (both "" here;
// a device overrides it), GetCurrentConnectionIDs "0", and for connection 0
// GetCurrentConnectionInfo gives RcsID and AVTransportID -1, no protocol
// info, no peer (-1), Direction "Output", Status "OK"; another id gets 706.
// Every other HTTP request goes to the delegate's ProcessFileRequest.
//
// Threading: as PLT_DeviceHost; the delegate may be set from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kit/PLT_DeviceHost.h"

// What a media server asks of the program behind it. Each call returns 0
// once it has set the action's outputs (or filled the response); a failure
// may set a UPnP error on the action first.
class PLT_MediaServerDelegate {
 public:
  virtual ~PLT_MediaServerDelegate() = default;
  virtual NPT_Result OnBrowseMetadata(PLT_ActionReference& action, const char* objectId, const char* filter,
                                      uint32_t startingIndex, uint32_t requestedCount, const char* sortCriteria,
                                      const PLT_HttpRequestContext& context) = 0;
  virtual NPT_Result OnBrowseDirectChildren(PLT_ActionReference& action, const char* objectId, const char* filter,
                                            uint32_t startingIndex, uint32_t requestedCount,
                                            const char* sortCriteria, const PLT_HttpRequestContext& context) = 0;
  virtual NPT_Result OnSearchContainer(PLT_ActionReference& action, const char* containerId,
                                       const char* searchCriteria, const char* filter, uint32_t startingIndex,
                                       uint32_t requestedCount, const char* sortCriteria,
                                       const PLT_HttpRequestContext& context) = 0;
  virtual NPT_Result ProcessFileRequest(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                        NPT_HttpResponse& response) = 0;
};

class PLT_MediaServer : public PLT_DeviceHost {
 public:
  static constexpr std::string_view kDeviceType = "urn:schemas-upnp-org:device:MediaServer:1";
  static constexpr std::string_view kSearchCapabilities = "upnp:class,@refID";
  static constexpr std::string_view kSortCapabilities = "";

  PLT_MediaServer(std::string_view friendlyName, bool showIp = false, std::string_view uuid = {},
                  uint16_t port = 0, bool portRebind = false);

  // The server shares the delegate: every request holds it while it runs,
  // so it is never destroyed under a handler.
  void SetDelegate(std::shared_ptr<PLT_MediaServerDelegate> delegate);
  std::shared_ptr<PLT_MediaServerDelegate> GetDelegate() const;

  NPT_Result OnAction(PLT_ActionReference& action, const PLT_HttpRequestContext& context) override;
  NPT_Result ProcessHttpGetRequest(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                   NPT_HttpResponse& response) override;

 protected:
  virtual NPT_Result OnBrowse(PLT_ActionReference& action, const PLT_HttpRequestContext& context);
  virtual NPT_Result OnSearch(PLT_ActionReference& action, const PLT_HttpRequestContext& context);
  virtual NPT_Result OnGetSystemUpdateID(PLT_ActionReference& action);
  virtual NPT_Result OnGetProtocolInfo(PLT_ActionReference& action, const PLT_HttpRequestContext& context);
  virtual NPT_Result OnGetCurrentConnectionInfo(PLT_ActionReference& action);

 private:
  mutable std::mutex delegateMutex_;
  std::shared_ptr<PLT_MediaServerDelegate> delegate_;  // guarded by delegateMutex_
};
