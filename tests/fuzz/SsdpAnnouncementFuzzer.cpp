// Feeds arbitrary datagrams to what a control point reads of them: the SSDP
// parser, then the announcement reader. What it accepts must keep its
// promises: a usable uuid, a LOCATION for "alive", a max-age in range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/SsdpAnnouncement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const auto message = ParseSsdpMessage(datagram);
  if (!message) return 0;
  const auto announcement = ReadSsdpAnnouncement(*message);
  if (!announcement) return 0;
  if (announcement->uuid.empty() || announcement->uuid.size() > 128 || announcement->target.empty()) {
    __builtin_trap();
  }
  for (char c : announcement->uuid) {
    if (c <= ' ' || c > '~') __builtin_trap();
  }
  if (announcement->kind == SsdpAnnouncement::Kind::Alive && announcement->location.empty()) __builtin_trap();
  if (announcement->maxAge && (*announcement->maxAge < 0 || *announcement->maxAge > 999999999)) __builtin_trap();
  return 0;
}
