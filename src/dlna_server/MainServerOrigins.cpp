/*
 * Decides whether a URL lies on a main server by comparing its origin with the server records, and
 * rebuilds such a URL around the token of the record that matched. Both public functions parse the
 * URL, gather the records anew and take the first match. The rewrite then runs through
 * OriginUrlWithToken, which hands a "url" field to NestedUrlWithLiveToken, which in turn calls it
 * back for the inner URL. The `nested` flag ends that recursion after one level.
 */
#include "dlna_server/MainServerOrigins.h"

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "dlna_server/OnlineServer.h"
#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"
#include "foundation/url/Url.h"
#include "kit/NPT_HttpUrl.h"
#include "kit/NPT_Uri.h"
#include "server_client/ServerConnection.h"

namespace {

constexpr std::string_view kOriginTokenField = "X-Tarn-Token";
constexpr std::string_view kOriginNestedUrlField = "url";

bool SameOrigin(const NPT_HttpUrl& a, const NPT_HttpUrl& b) {
  // The validity tests come first, so a record whose URL can't be parsed matches nothing.
  return a.IsValid() && b.IsValid() && EqualsIgnoringAsciiCase(a.GetScheme(), b.GetScheme()) &&
         EqualsIgnoringAsciiCase(a.GetHost(), b.GetHost()) && a.GetPort() == b.GetPort();
}

// The records of the servers this process forwards to, as they are now.
std::vector<ServerConnection> LiveMainServers() {
  std::vector<ServerConnection> servers;
  // A failure to read the local record costs only that entry; the online server can still match.
  try {
    servers.push_back(GetLocalServer());
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Unable to read the local main server's record: %s", e.what());
  }
  if (!OnlineServer().url.empty()) servers.push_back(OnlineServer());
  return servers;
}

// The live records, then `itemServer` when it has a URL.
std::vector<ServerConnection> MainServersFor(const ServerConnection* itemServer) {
  std::vector<ServerConnection> servers = LiveMainServers();
  // Appended last because LiveServerAt returns the first match: a live record with the same origin
  // wins, and so does its token.
  if (itemServer != nullptr && !itemServer->url.empty()) servers.push_back(*itemServer);
  return servers;
}

// The live record whose base URL has the origin of `url`, or null.
const ServerConnection* LiveServerAt(const NPT_HttpUrl& url, const std::vector<ServerConnection>& servers) {
  for (const ServerConnection& server : servers) {
    // The result points into `servers`, so the caller's vector must outlive its use.
    if (SameOrigin(url, NPT_HttpUrl(server.url, NPT_HttpUrl::Schemes::kHttpOrHttps))) return &server;
  }
  return nullptr;
}

bool IsTokenField(std::string_view rawName) {
  // Decoding the name first means "X%2DTarn%2DToken" and "x-tarn-token" both count as token fields
  // and can't slip through the removal.
  return EqualsIgnoringAsciiCase(NPT_Uri::PercentDecode(rawName), kOriginTokenField);
}

std::string OriginUrlWithToken(const NPT_HttpUrl& url, const std::string& token,
                               const std::vector<ServerConnection>& servers, bool nested);

// The raw value of a "url" field with its nested token refreshed; unchanged
// when the nested URL carries no token or cannot be read.
std::string NestedUrlWithLiveToken(const std::string& rawValue, const std::vector<ServerConnection>& servers) {
  const NPT_HttpUrl nested(NPT_Uri::PercentDecode(rawValue), NPT_HttpUrl::Schemes::kHttpOrHttps);
  if (!nested.IsValid()) return rawValue;
  bool hasToken = false;
  const NPT_UrlQuery query(nested.GetQuery());
  for (const auto& [name, value] : query.GetFields()) hasToken = hasToken || IsTokenField(name);
  if (!hasToken) return rawValue;
  const ServerConnection* live = LiveServerAt(nested, servers);
  // With no matching record the token is empty, so the old one is removed and none is added. The
  // rebuilt URL is encoded again to fit back into the outer query as one value.
  return UrlEncode(OriginUrlWithToken(nested, live ? live->accessToken : std::string(), servers, true));
}

// `url` without its token fields, with `token` (when not empty) as the last
// field; the fragment is left out.
std::string OriginUrlWithToken(const NPT_HttpUrl& url, const std::string& token,
                               const std::vector<ServerConnection>& servers, bool nested) {
  std::string query;
  std::vector<NPT_UrlQuery::Field> fields = NPT_UrlQuery(url.GetQuery()).GetFields();
  for (auto& [name, value] : fields) {
    if (IsTokenField(name)) continue;
    // Only the outermost URL has its "url" field looked into. Unlike the token's name, this one
    // must match in case.
    if (!nested && NPT_Uri::PercentDecode(name) == kOriginNestedUrlField) value = NestedUrlWithLiveToken(value, servers);
    // Names and values are copied still encoded, so nothing is escaped twice. With the token
    // "new", "a=1&X-Tarn-Token=old&b=2" becomes "a=1&b=2&X-Tarn-Token=new".
    query += (query.empty() ? "" : "&") + name + "=" + value;
  }
  if (!token.empty()) query += (query.empty() ? "" : "&") + std::string(kOriginTokenField) + "=" + UrlEncode(token);
  return url.GetScheme() + "://" + url.GetHostHeader() + url.GetPath() + (query.empty() ? "" : "?" + query);
}

}  // namespace

std::optional<std::string> MainServerUrlWithLiveToken(const std::string& url, const ServerConnection* itemServer) {
  const NPT_HttpUrl parsed(url, NPT_HttpUrl::Schemes::kHttpOrHttps);
  if (!parsed.IsValid()) return std::nullopt;
  const std::vector<ServerConnection> servers = MainServersFor(itemServer);
  const ServerConnection* live = LiveServerAt(parsed, servers);
  if (!live) return std::nullopt;
  return OriginUrlWithToken(parsed, live->accessToken, servers, false);
}

bool LiesOnMainServer(const std::string& url, const ServerConnection* itemServer) {
  const NPT_HttpUrl parsed(url, NPT_HttpUrl::Schemes::kHttpOrHttps);
  // The temporary list lives until the end of this expression, long enough for a pointer that is
  // only compared with null.
  return parsed.IsValid() && LiveServerAt(parsed, MainServersFor(itemServer)) != nullptr;
}
