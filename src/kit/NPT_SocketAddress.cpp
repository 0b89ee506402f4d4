/*
 * Converts IPv4 addresses between dotted text and a number in host byte order.
 */
#include "kit/NPT_SocketAddress.h"

#include <arpa/inet.h>

const NPT_IpAddress NPT_IpAddress::Any{0};
const NPT_IpAddress NPT_IpAddress::Loopback{0x7f000001};

bool NPT_IpAddress::Parse(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string copy(text);
  in_addr parsed{};
  if (inet_pton(AF_INET, copy.c_str(), &parsed) != 1) return false;
  address_ = ntohl(parsed.s_addr);
  return true;
}

std::string NPT_IpAddress::ToString() const {
  return std::to_string((address_ >> 24) & 0xff) + "." + std::to_string((address_ >> 16) & 0xff) + "." +
         std::to_string((address_ >> 8) & 0xff) + "." + std::to_string(address_ & 0xff);
}

std::string NPT_SocketAddress::ToString() const { return address_.ToString() + ":" + std::to_string(port_); }
