// The dynamic-DNS address pin. Host names under the suite's dynamic-DNS
// domain spell the server's address in their first label, with '-' for the
// separators ("10-0-0-7.<domain>" is 10.0.0.7): such a host is connected to
// at that address without a name lookup, while TLS still checks the
// certificate against the host name.
//
// The domain is the setting "HttpClientDynamicDnsDomain" (read through
// GetSettings() at every use); empty, the default, turns the pin off.
//
// Threading: no shared state.
#pragma once

#include <string>

inline constexpr const char* kDynamicDnsDomainSetting = "HttpClientDynamicDnsDomain";

// The address spelled by the first label of `host` when the host ends with
// "." and the domain (exact, case-sensitive) and the label holds exactly 3
// '-' (IPv4) or 7 '-' (IPv6 in full form); otherwise "".
std::string DecodeDynamicDnsHost(const std::string& host);

// The libcurl resolve entry "<host>:<port>:<address>" that pins `url`, or ""
// when the pin does not apply. The port is the URL's own, else 80 for http
// and 443 for https (no pin for another scheme without a port).
std::string DynamicDnsResolveEntry(const std::string& url);
