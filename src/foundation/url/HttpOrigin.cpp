/*
 * Reduces a URL to a comparable origin string, by the cheap plain split when it applies and
 * through the full parser otherwise. Both paths must spell an origin alike, or URLs of one server
 * would compare unequal.
 */
#include "foundation/url/HttpOrigin.h"

#include <optional>

#include "foundation/text/StringUtils.h"
#include "foundation/url/PlainHttpUrl.h"
#include "foundation/url/Url.h"

std::string HttpOrigin(const std::string& url) {
  // A plain URL's parts are already as the parser gives them, in lower case.
  if (const std::optional<PlainHttpUrl> plain = SplitPlainHttpUrl(url)) {
    std::string origin(plain->scheme);
    origin.append("://").append(plain->host).append(1, ':');
    if (!plain->port.empty()) return origin.append(plain->port);
    return origin.append(plain->scheme == "https" ? "443" : "80");
  }
  const Url parsed(url);
  if (!parsed.valid()) return {};
  const std::string scheme = ToLower(parsed.GetPart(UrlPart::Scheme));
  if (scheme != "http" && scheme != "https") return {};
  const std::string host = ToLower(parsed.GetPart(UrlPart::Host));
  if (host.empty()) return {};
  int port = parsed.GetPort();
  if (port < 0) port = scheme == "https" ? 443 : 80;
  return scheme + "://" + host + ":" + std::to_string(port);
}

bool SameHttpOrigin(const std::string& url, const std::string& other) {
  const std::string origin = HttpOrigin(url);
  // Two unusable URLs both give "", so without the empty check they would match.
  return !origin.empty() && origin == HttpOrigin(other);
}
