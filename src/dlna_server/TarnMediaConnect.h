// The server's UPnP MediaServer device. The layer's media server does the
// protocol work; this device adapts its description to each client's
// profile, answers GetProtocolInfo per client through its delegate, and
// answers GetSystemUpdateID with a value that steps every 20 seconds.
//
// Threading: made on the main thread before the engine starts; requests
// arrive on the layer's connection tasks, several at once. A description is
// written from a copy of the device's fields with the client's overrides
// applied, so requests never see each other's overrides and the device's
// own fields never change.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/PLT_MediaConnect.h"

class TarnMediaConnectDelegate;
struct DeviceDescription;

// The SystemUpdateID for `nowSeconds` (seconds since 1970): its decimal text
// divided by 20. Also stored as the action service's "SystemUpdateID".
std::string CurrentSystemUpdateId(PLT_Action& action, int64_t nowSeconds = std::time(nullptr));

// `fields` with each entry that `overrides` holds put in its place (an empty
// text included).
void ApplyDescriptionOverrides(PLT_DeviceFields& fields, const DeviceDescription& overrides);

class TarnMediaConnect : public PLT_MediaConnect {
 public:
  using DelegateFactory = std::function<std::shared_ptr<TarnMediaConnectDelegate>(std::vector<PLT_DeviceIcon>&)>;

  // The device on `port` without the address in its friendly name and
  // without port rebinding, with a delegate made for its icon list.
  TarnMediaConnect(std::string_view friendlyName, std::string_view udn, uint16_t port);
  // The same with the delegate that `makeDelegate` makes (tests).
  TarnMediaConnect(std::string_view friendlyName, std::string_view udn, uint16_t port,
                   const DelegateFactory& makeDelegate);

  const std::shared_ptr<TarnMediaConnectDelegate>& GetTarnDelegate() const { return delegate_; }

  // The description with the client profile's overrides; -1 (status 500)
  // when the client cannot be mapped.
  NPT_Result ProcessGetDescription(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                   NPT_HttpResponse& response) override;

 protected:
  NPT_Result OnGetProtocolInfo(PLT_ActionReference& action, const PLT_HttpRequestContext& context) override;
  NPT_Result OnGetSystemUpdateID(PLT_ActionReference& action) override;

 private:
  std::shared_ptr<TarnMediaConnectDelegate> delegate_;
};
