// The plain forwarder and album art: a client's request passed to a main
// server's URL, and the answer streamed back.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client_profiles/ClientProfile.h"
#include "dlna_server/ArtUrls.h"
#include "dlna_server/ItemServer.h"
#include "dlna_server/MainServerForward.h"
#include "dlna_server/MainServerOrigins.h"
#include "dlna_server/RequestHelpers.h"
#include "dlna_server/ResponseBodyChain.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/logging/Log.h"
#include "foundation/text/LoggableText.h"
#include "foundation/text/StringUtils.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpMessage.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"

namespace {

// Client headers that stay on the client's connection (Host and the
// hop-by-hop headers), and the access token, which only this server sets.
constexpr std::array<std::string_view, 8> kProxyDroppedHeaders = {
    "Host", "Connection", "Keep-Alive", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "X-Tarn-Token"};

// Compares without regard to case, as HTTP header names have none. A name that passes goes on
// unchanged, Range among them, which is how a client's request for part of a file reaches the main
// server.
bool ProxyForwardsHeader(std::string_view name) {
  // Takes out the whole family by prefix, such as Proxy-Connection and Proxy-Authorization.
  if (name.size() >= 6 && EqualsIgnoringAsciiCase(name.substr(0, 6), "Proxy-")) return false;
  for (std::string_view dropped : kProxyDroppedHeaders) {
    if (EqualsIgnoringAsciiCase(name, dropped)) return false;
  }
  return true;
}

// Headers of the answer that its body cannot do without: a 206 (and a 416)
// says with Content-Range which bytes it carries.
constexpr std::array<std::string_view, 2> kProxyCopiedAnswerHeaders = {"Content-Range", "Accept-Ranges"};

}  // namespace

// Sends the client's method and filtered headers to the main server, then rebuilds the answer
// around the body stream, which is passed on and not read here. NPT_SUCCESS means that the
// response holds the answer to give, a refusal included; other results mean that no complete
// answer was made.
NPT_Result TarnMediaConnectDelegate::ProcessProxyRequest(NPT_HttpRequest& request, NPT_HttpResponse& response,
                                                         const std::string& url, const ServerConnection* server,
                                                         const std::string& session) {
  const std::optional<std::string> target = MainServerUrlWithLiveToken(url, server);
  if (!target) {
    RefuseForwardOutsideMainServers("ProcessProxyRequest", url, response);
    return NPT_SUCCESS;
  }

  NPT_HttpRequest forwarded(*target, request.GetMethod(), request.GetProtocol());
  for (const NPT_HttpHeader& header : request.GetHeaders()) {
    if (ProxyForwardsHeader(header.GetName())) forwarded.GetHeaders().AddHeader(header.GetName(), header.GetValue());
  }
  std::unique_ptr<NPT_HttpResponse> answer;
  NPT_Result result = ForwardToMainServer(forwarded, answer);
  // The response is still untouched here, so the caller is free to answer the failure itself.
  if (result != NPT_SUCCESS) return result;

  // Status and reason are the main server's, so its 404 or 206 reaches the client as such; the
  // protocol version is this server's own.
  response.SetStatus(answer->GetStatusCode(), answer->GetReasonPhrase(), NPT_HTTP_PROTOCOL_1_1);
  for (std::string_view name : kProxyCopiedAnswerHeaders) CopyHeader(response, *answer, name);

  const NPT_HttpEntity* upstream = answer->GetEntity();
  // An answer such as a 304 has no body; status and headers are enough.
  if (upstream == nullptr) return NPT_SUCCESS;
  NPT_InputStreamReference body;
  result = upstream->GetInputStream(body);
  if (result != NPT_SUCCESS) {
    Log::Printf(LogLevel::Error, "GetInputStream failed: %d", result);
    return result;
  }
  auto entity = std::make_unique<NPT_HttpEntity>(response.GetHeaders());
  entity->SetContentType(upstream->GetContentType());
  entity->SetContentEncoding(upstream->GetContentEncoding());
  entity->SetTransferEncoding(upstream->GetTransferEncoding());
  // An unknown length stays unset, so that no false length is announced.
  if (upstream->ContentLengthIsKnown()) entity->SetContentLength(upstream->GetContentLength());
  // A HEAD answer has no body whose reading could be tied to a session, and server is dereferenced
  // below, so both cases are ruled out first.
  if (!session.empty() && server != nullptr && request.GetMethod() != "HEAD") {
    // The session of an online-service item runs on the local main server.
    ResponseBodyLinks links;
    links.session = TranscodeSessionLink{
        server->machineIdentifier == kOnlineServerIdentifier ? GetLocalServer() : *server, session, sessionRegistry_};
    // The wrapped stream has to replace body before SetInputStream, or the entity would serve the
    // bare one and the session link would have no effect.
    body = ChainResponseBody(std::move(body), links);
  }
  entity->SetInputStream(body, upstream->ContentLengthIsKnown());
  result = response.SetEntity(std::move(entity));
  if (result != NPT_SUCCESS) {
    Log::Printf(LogLevel::Error, "SetEntity failed: %d", result);
    return result;
  }
  return NPT_SUCCESS;
}

// Makes the art URL for the client's profile and leaves the fetching to ProcessProxyRequest, so
// the header filter and the main-server check there hold for art too.
NPT_Result TarnMediaConnectDelegate::ProcessAlbumArtRequest(NPT_HttpRequest& request, NPT_HttpResponse& response,
                                                            const ClientProfileHandle& profile,
                                                            const std::shared_ptr<TarnContainer>& container,
                                                            const std::shared_ptr<TarnItem>& item) {
  std::string title;
  item->get("title", title);
  std::string dlnaProfile;
  const std::string url = MakeAlbumArtResource(*profile, container.get(), *item, dlnaProfile);
  // Without a URL there is nothing to forward; the 404 is a complete answer, hence NPT_SUCCESS.
  if (url.empty()) {
    Log::Printf(LogLevel::Error, "Unable to get album art url for %s", LoggableText(title).c_str());
    response.SetStatus(404, "Not Found");
    return NPT_SUCCESS;
  }
  Log::Printf(LogLevel::Debug, "Serving up album art for %s: %s", LoggableText(title).c_str(), url.c_str());
  const ServerConnection server = ItemServer(*item);
  return ProcessProxyRequest(request, response, url, &server);
}
