// What a root device announces over SSDP and which searches it answers.
//
// Threading: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One notification or search target of a device: the NT (or ST) and the USN
// that goes with it.
struct SsdpTarget {
  std::string type;  // "upnp:rootdevice", "uuid:<UDN>" or a device or service type
  std::string usn;
};

// The targets of a root device without embedded devices, in announcement
// order: upnp:rootdevice, uuid:<UDN>, the device type, then each service type.
// `udn` is the bare UDN, without "uuid:".
std::vector<SsdpTarget> RootDeviceTargets(std::string_view udn, std::string_view deviceType,
                                          const std::vector<std::string>& serviceTypes);

// The answers to one M-SEARCH of `searchTarget`: every target for
// "ssdp:all", otherwise the one target it names. A device or service type
// "urn:<domain>:device|service:<name>:<version>" matches ours of the same
// domain, kind and name when the requested version is not above ours; the
// answer then carries the requested type (the version the searcher asked
// for, which ours also speaks) and our USN. Nothing for an unknown or
// malformed target.
std::vector<SsdpTarget> MatchSearchTarget(std::string_view searchTarget, const std::vector<SsdpTarget>& targets);
