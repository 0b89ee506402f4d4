// The media server with the registrar service that Windows-family players
// ask for (X_MS_MediaReceiverRegistrar:1): every device is authorised and
// validated (Result "1"), RegisterDevice answers an empty response message.
// Its description carries X_DLNADOC "DMS-1.50" unless the program sets
// another.
//
// Threading: as PLT_MediaServer. The device mutex (GetLock) is the one a
// per-client description override holds while it changes the fields.
#pragma once

#include "kit/PLT_MediaServer.h"

class PLT_MediaConnect : public PLT_MediaServer {
 public:
  PLT_MediaConnect(std::string_view friendlyName, bool showIp = false, std::string_view uuid = {},
                   uint16_t port = 0, bool portRebind = false);

  NPT_Result OnAction(PLT_ActionReference& action, const PLT_HttpRequestContext& context) override;
};
