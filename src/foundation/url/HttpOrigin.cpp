#include "foundation/url/HttpOrigin.h"

#include "foundation/text/StringUtils.h"
#include "foundation/url/Url.h"

std::string HttpOrigin(const std::string& url) {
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
  return !origin.empty() && origin == HttpOrigin(other);
}
