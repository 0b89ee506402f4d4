/*
 * Turns a host name that carries its own address into a libcurl resolve entry, reading the domain
 * setting afresh on each call; an empty string at any step means no pin.
 */
#include "foundation/http/DynamicDns.h"

#include <algorithm>
#include <string_view>

#include "foundation/logging/SettingsSource.h"
#include "foundation/url/Url.h"

namespace {

std::string Domain() { return GetSettings().getString(kDynamicDnsDomainSetting); }

}  // namespace

std::string DecodeDynamicDnsHost(const std::string& host) {
  const std::string domain = Domain();
  if (domain.empty()) return {};
  const std::string suffix = "." + domain;
  // The host must be longer than the suffix, so a bare ".<domain>" with nothing in front is
  // refused.
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  std::string label = host.substr(0, host.find('.'));
  const auto dashes = std::count(label.begin(), label.end(), '-');
  if (dashes == 3) {
    std::replace(label.begin(), label.end(), '-', '.');
  } else if (dashes == 7) {
    // For example "2001-db8-0-0-0-0-0-1" becomes "2001:db8:0:0:0:0:0:1".
    std::replace(label.begin(), label.end(), '-', ':');
  } else {
    return {};
  }
  return label;
}

std::string DynamicDnsResolveEntry(const std::string& url) {
  const std::string domain = Domain();
  if (domain.empty()) return {};
  const Url parsed(url);
  const std::string host = parsed.GetPart(UrlPart::Host);
  if (host.find("." + domain) == std::string::npos) return {};
  const std::string address = DecodeDynamicDnsHost(host);
  if (address.empty()) return {};
  int port = parsed.GetPort();
  if (port < 0) {
    const std::string scheme = parsed.GetPart(UrlPart::Scheme);
    if (scheme == "http") {
      port = 80;
    } else if (scheme == "https") {
      port = 443;
    } else {
      return {};  // no port to pin
    }
  }
  return host + ":" + std::to_string(port) + ":" + address;
}
