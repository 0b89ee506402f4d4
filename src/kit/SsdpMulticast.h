// What the SSDP advertiser and the control point share about the multicast
// group they both send to and listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

// 239.255.255.250, in host byte order.
inline constexpr uint32_t kSsdpGroup = 0xEFFFFFFA;
// The SSDP port the group is sent to.
inline constexpr uint16_t kSsdpPort = 1900;
// Hops a multicast SSDP datagram may take.
inline constexpr int kSsdpMulticastTtl = 4;

// The IPv4 socket address of `address` and `port`, both in host byte order.
inline sockaddr_in Ipv4SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in raw{};
  raw.sin_family = AF_INET;
  raw.sin_addr.s_addr = htonl(address);
  raw.sin_port = htons(port);
  return raw;
}
