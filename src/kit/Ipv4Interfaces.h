// The machine's IPv4 interfaces that UPnP discovery runs on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Ipv4Interface {
  std::string name;      // "eth0"
  unsigned index = 0;    // the kernel's interface index
  uint32_t address = 0;  // in host byte order
};

// Interfaces that are up, have an IPv4 address and can send multicast, one
// entry per address. Loopback is listed only when nothing else qualifies (a
// machine without a network, or a private test namespace). Empty when the
// kernel cannot be asked.
std::vector<Ipv4Interface> ListIpv4Interfaces();

// "a.b.c.d" for an address in host byte order.
std::string Ipv4Text(uint32_t address);
