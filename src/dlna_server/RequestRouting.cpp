// Every media GET and HEAD on the device's port: the path names an item
// ("/object/<id>/..."), its album art (the same with albumArt=true), a file
// of a conversion session on the main server ("/object/<id>/session/...") or
// a main-server URL stored behind a short key ("/proxy/<key>/..."). Paths
// that name nothing get a status of their own.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dlna_server/ItemServer.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/RequestHelpers.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/text/LoggableText.h"
#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_String.h"
#include "kit/NPT_Uri.h"
#include "kit/PLT_HttpRequestContext.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"

namespace {

constexpr const char* kRoutingOperation = "ProcessFileRequest";
// Passed to TarnClient::Create for the metadata fetch that precedes the serving of an object.
constexpr int32_t kRoutingFetchTimeoutSeconds = 60;
// Has no trailing slash, because SessionUpstreamPath puts a '/' before each component it appends.
constexpr std::string_view kSessionUpstreamBase = "/video/:/transcode/universal";

// What a route did: the result of the handler it called (the router logs
// "Responding" after a 0), or a status of its own set with nothing more to log.
struct MediaRouteOutcome {
  // A value other than NPT_SUCCESS is returned unchanged by ProcessFileRequest.
  NPT_Result result = NPT_SUCCESS;
  // Set together with NPT_SUCCESS: the request has been answered by a status, so the router stops
  // without its "Responding" line.
  bool refused = false;
};

// Refusing counts as success for the HTTP layer: the status on the response is the whole answer,
// and the reason is logged by the caller beforehand.
MediaRouteOutcome RefuseMediaRequest(NPT_HttpResponse& response, int status, const char* reason) {
  response.SetStatus(status, reason);
  return {NPT_SUCCESS, true};
}

// A session path component must not step out of the session (".", ".."),
// change the query or fragment of the upstream URL, or carry bytes that no
// file name holds.
bool IsUnfitSessionComponent(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return true;
  // Read as unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and fall under the
  // 0x20 test; they pass here and are percent-encoded later.
  for (const unsigned char c : component) {
    if (c < 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\') return true;
  }
  return false;
}

// Keeps the unreserved characters of URLs and writes the other bytes as '%' and two upper-case hex
// digits: a space becomes "%20". A '%' still present after decoding becomes "%25", so the server
// decodes it back to the same text.
std::string EncodeSessionComponent(std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : component) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    }
  }
  return encoded;
}

// The main-server path of a conversion-session file: the session base, then
// each component of the decoded path after the object id ("session" and the
// rest), percent-encoded again. Empty components are kept by this split, so
// that "a//b" is refused rather than joined. None when a component is unfit.
std::optional<std::string> SessionUpstreamPath(std::string_view decodedPath) {
  const std::vector<std::string> pieces = NPT_String::Split(decodedPath, "/");
  size_t index = 0;
  // Skips "object" and the id without counting empty pieces before them.
  // "/object/12/session/abc/0.ts" splits into "", "object", "12", "session", "abc", "0.ts"; the
  // loop stops at index 3, and the result is the base followed by "/session/abc/0.ts".
  for (int named = 0; index < pieces.size() && named < 2; ++index) {
    if (!pieces[index].empty()) ++named;
  }
  std::string path(kSessionUpstreamBase);
  for (; index < pieces.size(); ++index) {
    // One unfit component refuses the whole path. This includes the empty last piece that a
    // trailing '/' leaves.
    if (IsUnfitSessionComponent(pieces[index])) return std::nullopt;
    path += '/';
    path += EncodeSessionComponent(pieces[index]);
  }
  return path;
}

// Resolves the id to a mapping, fetches the container at its path and takes the first item, then
// picks one of three handlers: album art, session file or the item itself. A step that finds
// nothing ends in a 4xx status before any handler runs, so the handlers get a non-null container
// with at least one item.
MediaRouteOutcome RouteObjectRequest(TarnMediaConnectDelegate& delegate, NPT_HttpRequest& request,
                                     const PLT_HttpRequestContext& context, NPT_HttpResponse& response,
                                     const ClientProfileHandle& profile, const std::vector<std::string>& components,
                                     const std::string& decodedPath) {
  // The first component is "object", so the id needs a second one.
  if (components.size() < 2) {
    Log::Printf(LogLevel::Error, "%s - invalid request: %s", kRoutingOperation, LoggableText(decodedPath).c_str());
    return RefuseMediaRequest(response, 400, "Bad Request");
  }
  const TarnContainerMappingHandle mapping = delegate.resolveObjectId(components[1].c_str());
  if (!mapping) {
    Log::Printf(LogLevel::Error, "%s - object_id not found: %s", kRoutingOperation,
                LoggableText(components[1]).c_str());
    return RefuseMediaRequest(response, 404, "Not Found");
  }
  const std::shared_ptr<TarnClient> client =
      TarnClient::Create(mapping->server, profile, kRoutingFetchTimeoutSeconds);
  std::shared_ptr<TarnContainer> container;
  // A failed fetch leaves container null. The exception text is logged at debug level and the null
  // check below turns both a throw and an empty answer into the same 404.
  try {
    container = client->getContainer(mapping->tarnPath).first;
  } catch (const std::exception& error) {
    Log::Printf(LogLevel::Debug, "%s - fetching %s failed: %s", kRoutingOperation, mapping->tarnPath.c_str(),
                error.what());
  }
  if (!container) {
    Log::Printf(LogLevel::Error, "%s - unable to get container for path %s", kRoutingOperation,
                mapping->tarnPath.c_str());
    return RefuseMediaRequest(response, 404, "Not Found");
  }
  if (container->items().empty()) {
    Log::Printf(LogLevel::Error, "%s - no items found under path %s", kRoutingOperation, mapping->tarnPath.c_str());
    return RefuseMediaRequest(response, 404, "Not Found");
  }
  const std::shared_ptr<TarnItem> item = container->items().front();

  // Tested before the session form, so a session path that also asks for album art is answered
  // with album art.
  if (IsAlbumArtRequest(request.GetUrl())) {
    Log::Printf(LogLevel::Debug, "%s - routed to %s", kRoutingOperation, "album art");
    const NPT_Result result = delegate.ProcessAlbumArtRequest(request, response, profile, container, item);
    if (result != NPT_SUCCESS) {
      Log::Printf(LogLevel::Error, "%s - ProcessAlbumArtRequest returned %d", kRoutingOperation, result);
    }
    return {result};
  }

  // Four components are needed because components[3] is read below. A bare "/object/12/session"
  // therefore falls through to item serving.
  if (components.size() >= 4 && components[2] == "session") {
    // Built from the decoded path and not from components, so that the empty pieces its checks
    // depend on are still there.
    const std::optional<std::string> path = SessionUpstreamPath(decodedPath);
    if (!path) {
      Log::Printf(LogLevel::Error, "%s - refused session path: %s", kRoutingOperation,
                  LoggableText(request.GetUrl().GetPath()).c_str());
      return RefuseMediaRequest(response, 404, "Not Found");
    }
    const ServerConnection itemServer = ItemServer(*item);
    // Items of the online server have their conversion sessions on the local server. Its url is
    // joined directly, so the path's leading '/' is dropped and the url has to end in one; for
    // other items absoluteUrl builds the address from the full path.
    const std::string url = itemServer.machineIdentifier == kOnlineServerIdentifier
                                ? GetLocalServer().url + path->substr(1)
                                : item->absoluteUrl(*path, true);
    Log::Printf(LogLevel::Debug, "%s - routed to %s", kRoutingOperation, "a conversion session");
    Log::Printf(LogLevel::Verbose, "Requesting session from %s", LoggableText(url).c_str());
    // The component after "session" names the session the file belongs to.
    const NPT_Result result = delegate.ProcessProxyRequest(request, response, url, &itemServer, components[3]);
    if (result != NPT_SUCCESS) {
      Log::Printf(LogLevel::Error, "%s - ProcessProxyRequest(PFR) returned %d", kRoutingOperation, result);
    }
    return {result};
  }

  Log::Printf(LogLevel::Debug, "%s - routed to %s", kRoutingOperation, "item serving");
  // mapping->part goes along because the item alone does not tell which part the object id stood
  // for.
  const NPT_Result result =
      delegate.ProcessObjectRequest(request, context, response, profile, container, item, mapping->part);
  if (result != NPT_SUCCESS) {
    Log::Printf(LogLevel::Error, "%s - ProcessObjectRequest returned %d", kRoutingOperation, result);
  }
  return {result};
}

// Looks up the short key in the delegate's database, which yields both the full URL and the server
// it belongs to, and proxies that URL. Path components after the key are not used for the lookup;
// they appear in the log text alone.
MediaRouteOutcome RouteStoredUrlRequest(TarnMediaConnectDelegate& delegate, NPT_HttpRequest& request,
                                        NPT_HttpResponse& response, const std::vector<std::string>& components,
                                        const std::string& decodedPath) {
  if (components.size() < 2) {
    Log::Printf(LogLevel::Error, "%s - invalid request: %s", kRoutingOperation, LoggableText(decodedPath).c_str());
    return RefuseMediaRequest(response, 400, "Bad Request");
  }
  std::string url;
  ServerConnection server;
  // url and server are filled by the lookup and are used after it has returned true.
  if (!delegate.database().lookupShortKey(components[1], url, server)) {
    Log::Printf(LogLevel::Error, "%s - shortened url not found: %s", kRoutingOperation,
                LoggableText(decodedPath).c_str());
    return RefuseMediaRequest(response, 404, "Not Found");
  }
  Log::Printf(LogLevel::Debug, "%s - routed to %s", kRoutingOperation, "a stored URL");
  // Unlike the session route, no session name is passed, since a stored URL's path does not carry
  // one in a known place.
  const NPT_Result result = delegate.ProcessProxyRequest(request, response, url, &server);
  if (result != NPT_SUCCESS) {
    Log::Printf(LogLevel::Error, "%s - ProcessProxyRequest returned %d", kRoutingOperation, result);
  }
  return {result};
}

}  // namespace

// Checks the method, the client's profile and the path in that order, then dispatches on the first
// path component. Refusals made here and in the routes are reported through the response status
// with NPT_SUCCESS; another result comes from the handler that was called.
NPT_Result TarnMediaConnectDelegate::ProcessFileRequest(NPT_HttpRequest& request,
                                                        const NPT_HttpRequestContext& context,
                                                        NPT_HttpResponse& response) {
  // Decoded once, before splitting, so an encoded slash ("%2F") separates components just as a
  // plain one does.
  const std::string decodedPath = NPT_Uri::PercentDecode(request.GetUrl().GetPath());
  const std::string urlText = LoggableText(request.GetUrl().ToString());
  const std::string& method = request.GetMethod();
  if (const std::string* range = request.GetHeaders().GetHeaderValue("Range")) {
    Log::Printf(LogLevel::Debug, "%s for %s : %s", method.c_str(), urlText.c_str(), LoggableText(*range).c_str());
  } else {
    Log::Printf(LogLevel::Debug, "%s for %s", method.c_str(), urlText.c_str());
  }
  // Read once, so the request and response headers of one exchange are logged both or not at all,
  // even if the setting changes meanwhile.
  const bool verbose = GetSettings().getBool("LogVerbose");
  if (verbose) Log::Printf(LogLevel::Verbose, "Request headers: %s", FormatHeaders(request.GetHeaders()).c_str());

  // The comparison is case-sensitive. HEAD takes the same route as GET, and the handlers receive
  // the request to tell them apart.
  if (method != "GET" && method != "HEAD") {
    Log::Printf(LogLevel::Error, "%s - File request was not a GET or a HEAD", kRoutingOperation);
    response.SetStatus(400, "Bad Request");
    return NPT_SUCCESS;
  }
  const PLT_HttpRequestContext requestContext(request, context);
  const ClientProfileHandle profile = mapClientToProfile(requestContext, false);
  // The routes pass the profile on without checking it again, so a client without one has to stop
  // here.
  if (!profile) {
    Log::Printf(LogLevel::Error, "%s - unable to map client to profile", kRoutingOperation);
    response.SetStatus(404, "Not Found");
    return NPT_SUCCESS;
  }
  const std::vector<std::string> components = SplitUrlPath(decodedPath);
  // Guards the reading of components[0] below.
  if (components.empty()) {
    Log::Printf(LogLevel::Error, "%s - invalid path: %s", kRoutingOperation, LoggableText(decodedPath).c_str());
    response.SetStatus(404, "Not Found");
    return NPT_SUCCESS;
  }

  // Ids and keys are read as C text, which a NUL byte would cut short: a
  // path holding one names nothing.
  const bool holdsNul = decodedPath.find('\0') != std::string::npos;
  // Starts as success and not refused. The unrecognized branch below leaves it so, which means its
  // 404 still gets the "Responding" line, unlike the refusals inside the routes.
  MediaRouteOutcome outcome;
  if (components[0] == "object" && !holdsNul) {
    outcome = RouteObjectRequest(*this, request, requestContext, response, profile, components, decodedPath);
  } else if (components[0] == "proxy" && !holdsNul) {
    outcome = RouteStoredUrlRequest(*this, request, response, components, decodedPath);
  } else {
    Log::Printf(LogLevel::Error, "%s - request for unrecognized resource: %s", kRoutingOperation,
                LoggableText(decodedPath).c_str());
    response.SetStatus(404, "Not Found");
  }
  // A handler's failure is passed up before the refused test; the routes have already logged it.
  if (outcome.result != NPT_SUCCESS) return outcome.result;
  if (outcome.refused) return NPT_SUCCESS;

  Log::Printf(LogLevel::Debug, "Responding %s %d", response.GetProtocol().c_str(), response.GetStatusCode());
  if (verbose && !response.GetHeaders().empty()) {
    Log::Printf(LogLevel::Verbose, "Response headers: %s", FormatHeaders(response.GetHeaders()).c_str());
  }
  return NPT_SUCCESS;
}
