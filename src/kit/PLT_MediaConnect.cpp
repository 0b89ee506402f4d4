/*
 * Builds one extra service into the media server at construction, then answers that service's
 * actions itself and passes the rest to the base class.
 */
#include "kit/PLT_MediaConnect.h"

PLT_MediaConnect::PLT_MediaConnect(std::string_view friendlyName, bool showIp, std::string_view uuid, uint16_t port,
                                   bool portRebind)
    : PLT_MediaServer(friendlyName, showIp, uuid, port, portRebind) {
  auto registrar = std::make_shared<PLT_Service>(MediaReceiverRegistrarTable());
  for (const char* variable : {"AuthorizationGrantedUpdateID", "AuthorizationDeniedUpdateID",
                               "ValidationSucceededUpdateID", "ValidationRevokedUpdateID"}) {
    registrar->SetStateVariable(variable, "0");
  }
  AddService(registrar);
  // The description fields are shared with other threads, so the write needs the device mutex.
  std::lock_guard lock(GetLock());
  GetFields().dlnaDoc = "DMS-1.50";
}

NPT_Result PLT_MediaConnect::OnAction(PLT_ActionReference& action, const PLT_HttpRequestContext& context) {
  // Matching the service type first keeps a same-named action of another service out of this
  // branch; unlisted registrar actions fall through to the base.
  if (action->GetService().GetServiceType() == MediaReceiverRegistrarTable().serviceType) {
    const std::string& name = action->GetName();
    if (name == "IsAuthorized" || name == "IsValidated") return action->SetArgumentValue("Result", "1");
    if (name == "RegisterDevice") return action->SetArgumentValue("RegistrationRespMsg", "");
  }
  return PLT_MediaServer::OnAction(action, context);
}
