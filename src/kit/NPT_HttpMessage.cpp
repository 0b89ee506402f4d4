/*
 * Fills in requests and responses; both pass the protocol to the shared base, which holds no
 * entity until SetEntity moves one in.
 */
#include "kit/NPT_HttpMessage.h"

NPT_Result NPT_HttpMessage::SetEntity(std::unique_ptr<NPT_HttpEntity> entity) {
  // Destroys the entity held before, so pointers taken earlier from GetEntity no longer hold.
  entity_ = std::move(entity);
  return NPT_SUCCESS;
}

NPT_HttpRequest::NPT_HttpRequest(const NPT_HttpUrl& url, std::string_view method, std::string_view protocol)
    : NPT_HttpMessage(protocol), url_(url), method_(method) {}

NPT_HttpRequest::NPT_HttpRequest(std::string_view url, std::string_view method, std::string_view protocol)
    : NPT_HttpMessage(protocol), url_(url, NPT_HttpUrl::Schemes::kHttpOrHttps), method_(method) {}

NPT_HttpResponse::NPT_HttpResponse(int statusCode, std::string_view reasonPhrase, std::string_view protocol)
    : NPT_HttpMessage(protocol), statusCode_(statusCode), reasonPhrase_(reasonPhrase) {}

NPT_Result NPT_HttpResponse::SetStatus(int statusCode, std::string_view reasonPhrase, std::string_view protocol) {
  statusCode_ = statusCode;
  reasonPhrase_ = reasonPhrase;
  // The default empty view leaves the protocol as it was.
  if (!protocol.empty()) SetProtocol(protocol);
  return NPT_SUCCESS;
}
