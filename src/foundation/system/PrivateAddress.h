// Whether a host address belongs to a private network.
#pragma once

#include <string>

// True for IPv4 addresses in 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16,
// for IPv6 addresses that embed such an IPv4 address (IPv4-mapped or
// IPv4-compatible) and for IPv6 unique local addresses (fc00::/7). An IPv6
// address may carry a "%scope" suffix, which does not change the answer.
// False for loopback, link-local, public addresses and anything that is not
// an address (host names included).
bool IsPrivateAddress(const std::string& address);
