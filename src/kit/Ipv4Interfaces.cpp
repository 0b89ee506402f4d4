/*
 * Walks the kernel's address list once and sorts the usable IPv4 entries into loopback and other,
 * so that loopback can serve as the fallback. Addresses are turned to host byte order here and
 * back to network order for printing.
 */
#include "kit/Ipv4Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

std::vector<Ipv4Interface> ListIpv4Interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Frees the list on any exit; the entries point into it, so names are copied out before it goes.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

  std::vector<Ipv4Interface> found;
  std::vector<Ipv4Interface> loopback;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0) continue;
    Ipv4Interface interface;
    interface.name = entry->ifa_name;
    interface.index = if_nametoindex(entry->ifa_name);
    interface.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    ((flags & IFF_LOOPBACK) != 0 ? loopback : found).push_back(std::move(interface));
  }
  return found.empty() ? loopback : found;
}

std::string Ipv4Text(uint32_t address) {
  in_addr raw{};
  raw.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &raw, text, sizeof text);
  return text;
}
