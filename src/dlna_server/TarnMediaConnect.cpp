/*
 * Adapts a UPnP media server device to the client that asks. A description request is mapped to a
 * client profile by the delegate, then answered from a private copy of the device fields with that
 * profile's overrides laid over it. GetProtocolInfo goes straight to the same delegate, while
 * GetSystemUpdateID is worked out from the clock alone.
 */
#include "dlna_server/TarnMediaConnect.h"

#include <utility>

#include "client_profiles/DeviceDescription.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/logging/Log.h"
#include "foundation/text/LoggableText.h"
#include "kit/PLT_HttpRequestContext.h"

namespace {

constexpr int64_t kSystemUpdateIdStepSeconds = 20;

// An engaged optional replaces the field even when its text is empty; a disengaged one leaves the
// device's own value standing.
void Override(std::string& field, const std::optional<std::string>& value) {
  if (value) field = *value;
}

}  // namespace

// The integer division makes the id hold still for 20 seconds: 1000 and 1019 both give "50", and
// 1020 gives "51".
std::string CurrentSystemUpdateId(PLT_Action& action, int64_t nowSeconds) {
  const std::string id = std::to_string(nowSeconds / kSystemUpdateIdStepSeconds);
  action.GetService().SetStateVariable("SystemUpdateID", id);
  return id;
}

void ApplyDescriptionOverrides(PLT_DeviceFields& fields, const DeviceDescription& overrides) {
  Override(fields.friendlyName, overrides.friendlyName);
  Override(fields.manufacturer, overrides.manufacturer);
  Override(fields.manufacturerURL, overrides.manufacturerUrl);
  Override(fields.modelName, overrides.modelName);
  Override(fields.modelURL, overrides.modelUrl);
  Override(fields.modelNumber, overrides.modelNumber);
  Override(fields.modelDescription, overrides.modelDescription);
  Override(fields.dlnaDoc, overrides.dlnaDoc);
  Override(fields.dlnaCap, overrides.dlnaCap);
  Override(fields.aggregationFlags, overrides.sonyAggregationFlags);
}

TarnMediaConnect::TarnMediaConnect(std::string_view friendlyName, std::string_view udn, uint16_t port)
    : TarnMediaConnect(friendlyName, udn, port, [](std::vector<PLT_DeviceIcon>& icons) {
        return std::make_shared<TarnMediaConnectDelegate>(icons);
      }) {}

// The base class is constructed before delegate_, so GetIcons() already refers to a live list when
// the factory receives it. SetDelegate then hands the base the same object that delegate_ holds.
TarnMediaConnect::TarnMediaConnect(std::string_view friendlyName, std::string_view udn, uint16_t port,
                                   const DelegateFactory& makeDelegate)
    : PLT_MediaConnect(friendlyName, false, udn, port, false), delegate_(makeDelegate(GetIcons())) {
  SetDelegate(delegate_);
}

NPT_Result TarnMediaConnect::ProcessGetDescription(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                                   NPT_HttpResponse& response) {
  Log::Printf(LogLevel::Verbose, "ProcessGetDescription for %s from %s",
              LoggableText(request.GetUrl().ToString()).c_str(), context.GetRemoteAddress().ToString().c_str());
  const PLT_HttpRequestContext requestContext(request, context);
  const ClientProfileHandle profile = delegate_->mapClientToProfile(requestContext, true);
  if (!profile) {
    Log::Printf(LogLevel::Error, "%s - unable to map client to a profile", "ProcessGetDescription");
    return NPT_FAILURE;
  }
  PLT_DeviceFields fields;
  {
    // The lock covers just the copy. Overrides and the answer work on the local fields, so a slow
    // client does not hold up others here.
    std::lock_guard lock(GetLock());
    fields = GetFields();
  }
  if (profile->deviceDescription) ApplyDescriptionOverrides(fields, *profile->deviceDescription);
  return AnswerDescription(std::move(fields), context, response);
}

NPT_Result TarnMediaConnect::OnGetProtocolInfo(PLT_ActionReference& action, const PLT_HttpRequestContext& context) {
  return delegate_->OnGetProtocolInfo(action, context);
}

NPT_Result TarnMediaConnect::OnGetSystemUpdateID(PLT_ActionReference& action) {
  // This must come first: it stores the new id in the state variable from which the next line
  // fills the action's out arguments.
  CurrentSystemUpdateId(*action);
  return action->SetArgumentsOutFromStateVariable();
}
