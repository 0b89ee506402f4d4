// Stands in for item serving until it is built: every item request is
// answered 404 "Not Found" with nothing fetched. Removed when item serving
// (ItemServing.cpp) joins the library.
#include "dlna_server/TarnMediaConnectDelegate.h"

#include "kit/NPT_HttpMessage.h"

NPT_Result TarnMediaConnectDelegate::ProcessObjectRequest(NPT_HttpRequest& /*request*/,
                                                          const PLT_HttpRequestContext& /*context*/,
                                                          NPT_HttpResponse& response,
                                                          const ClientProfileHandle& /*profile*/,
                                                          const std::shared_ptr<TarnContainer>& /*container*/,
                                                          const std::shared_ptr<TarnItem>& /*item*/,
                                                          int /*partIndex*/) {
  response.SetStatus(404, "Not Found");
  return NPT_SUCCESS;
}
