/*
 * Answers small questions about a request from its headers, remote address and URL, keeping no
 * state between calls. Client identity rests on the remote address: one path hashes it together
 * with two headers, the other looks up preferences by it alone. Header and query lookups yield a
 * pointer that is null when the name is absent, so each is tested before use.
 */
#include "dlna_server/RequestHelpers.h"

#include <utility>

#include "client_profiles/ClientPreferences.h"
#include "foundation/text/CryptoHash.h"
#include "foundation/text/LoggableText.h"
#include "foundation/text/StringUtils.h"
#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_HttpUrl.h"
#include "kit/NPT_String.h"
#include "kit/NPT_Uri.h"
#include "kit/PLT_HttpRequestContext.h"

std::string ClientKeyForRequest(const PLT_HttpRequestContext& context) {
  const NPT_HttpHeaders& headers = context.GetRequest().GetHeaders();
  CryptoHash digest(kSha1Nid);
  for (const char* name : {"User-Agent", "X-AV-Client-Info"}) {
    if (const std::string* value = headers.GetHeaderValue(name)) digest.Update(*value);
  }
  const std::string remote = context.GetRemoteAddress().ToString();
  digest.Update(std::string_view(remote).substr(0, remote.find(':')));
  return digest.HexDigest();
}

std::string ClientAddress(const NPT_HttpRequestContext& context) {
  return context.GetRemoteAddress().GetIpAddress().ToString();
}

std::shared_ptr<const ClientPreferences> ClientPreferencesForRequest(const NPT_HttpRequestContext& context) {
  return FindClientPreferences(ClientPreferencesList::GetSingleton(), "", ClientAddress(context));
}

std::vector<std::string> SplitUrlPath(std::string_view decodedPath) {
  std::vector<std::string> components;
  for (std::string& component : NPT_String::Split(decodedPath, "/")) {
    // Leading, trailing and doubled slashes add no component: /a//b/ gives a and b.
    if (!component.empty()) components.push_back(std::move(component));
  }
  return components;
}

bool CopyHeader(NPT_HttpMessage& target, const NPT_HttpMessage& source, std::string_view name) {
  const std::string* value = source.GetHeaders().GetHeaderValue(name);
  if (value == nullptr || value->empty()) return false;
  target.GetHeaders().AddHeader(name, *value);
  return true;
}

std::string FormatHeaders(const NPT_HttpHeaders& headers) {
  std::string text;
  for (const NPT_HttpHeader& header : headers) {
    // Once one header is written the text holds at least its colon, so only the first goes without
    // a separator.
    if (!text.empty()) text += "; ";
    text += LoggableText(header.GetName()) + ": " + LoggableText(header.GetValue());
  }
  return text;
}

bool GetQueryParameter(const NPT_HttpUrl& url, std::string_view name, std::string& value) {
  const NPT_UrlQuery query(url.GetQuery());
  const std::string* field = query.GetField(name);
  if (field == nullptr) return false;
  // Decoding follows the split into fields, so an encoded %26 in a value cannot end it early. On
  // failure `value` is left untouched.
  value = NPT_Uri::PercentDecode(*field);
  return true;
}

bool IsAlbumArtRequest(const NPT_HttpUrl& url) {
  std::string value;
  return GetQueryParameter(url, "albumArt", value) && EqualsIgnoringAsciiCase(value, "true");
}
