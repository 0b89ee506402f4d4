/*
 * Decides from the parsed bytes, never from the text. IPv6 is tried first; an IPv4 address
 * embedded in it is copied out and judged by the same ranges as a plain one.
 */
#include "foundation/system/PrivateAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// The longest text read as an IPv6 address in front of a "%scope" suffix.
constexpr size_t kMaxScopedAddressLength = 63;

bool IsPrivateIpv4(const uint8_t (&bytes)[4]) {
  // The mask keeps the high four bits of the second byte: 172.31 gives 16 and matches, 172.32
  // gives 32 and does not.
  return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168);
}

std::optional<in6_addr> ParseIpv6(const std::string& address) {
  std::string text = address;
  if (const size_t percent = address.find('%'); percent != std::string::npos) {
    // "fe80::1%eth0" is parsed as "fe80::1". The length limit applies only to text with a scope.
    if (percent > kMaxScopedAddressLength) return std::nullopt;
    text.resize(percent);
  }
  in6_addr parsed{};
  if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return std::nullopt;
  return parsed;
}

}  // namespace

bool IsPrivateAddress(const std::string& address) {
  uint8_t ipv4[4];
  if (const std::optional<in6_addr> ipv6 = ParseIpv6(address)) {
    const uint8_t* bytes = ipv6->s6_addr;
    const bool firstTenZero = std::all_of(bytes, bytes + 10, [](uint8_t b) { return b == 0; });
    const bool mapped = firstTenZero && bytes[10] == 0xFF && bytes[11] == 0xFF;
    // IPv4-compatible: the first 12 bytes zero, except :: and ::1.
    const bool compatible = firstTenZero && bytes[10] == 0 && bytes[11] == 0 &&
                            !(bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] <= 1);
    // Clearing the lowest bit lets both 0xFC and 0xFD match. The addresses :: and ::1 also end
    // here, and give false.
    if (!mapped && !compatible) return (bytes[0] & 0xFE) == 0xFC;
    std::memcpy(ipv4, bytes + 12, sizeof(ipv4));
  } else if (::inet_pton(AF_INET, address.c_str(), ipv4) != 1) {
    return false;
  }
  return IsPrivateIpv4(ipv4);
}
