/*
 * Decides by scheme and host whether a codec URL may be used and which protocols its transfer may
 * use. Both public functions rest on the same parser and loopback test, and a text that does not
 * parse gets the strict answer: refused, or "https" alone.
 */
#include "media_decisions/CodecServiceUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "foundation/text/StringUtils.h"
#include "foundation/url/Url.h"

namespace {

bool IsLoopbackHost(const std::string& host) {
  if (ToLower(host) == "localhost" || host == "[::1]") return true;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

bool ParseSchemeAndHost(const std::string& text, std::string& scheme, std::string& host) {
  const Url url(text);
  if (!url.valid()) return false;
  try {
    scheme = ToLower(url.GetPart(UrlPart::Scheme));
    host = url.GetPart(UrlPart::Host);
  } catch (const std::exception&) {
    return false;
  }
  return !host.empty();
}

}  // namespace

bool IsAllowedCodecServiceUrl(const std::string& url) {
  std::string scheme;
  std::string host;
  // libcurl's parser guesses "http" for a text without a scheme; only an
  // explicit one counts.
  if (url.find("://") == std::string::npos || !ParseSchemeAndHost(url, scheme, host)) return false;
  if (scheme == "https") return true;
  return scheme == "http" && IsLoopbackHost(host);
}

std::string CodecServiceProtocols(const std::string& url) {
  std::string scheme;
  std::string host;
  if (ParseSchemeAndHost(url, scheme, host) && IsLoopbackHost(host)) return "http,https";
  return "https";
}
