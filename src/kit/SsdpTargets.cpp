/*
 * Builds the list of type and USN pairs a root device announces, and picks from such a list the
 * answers to a search, comparing versioned types by the part before the version and then by
 * number.
 */
#include "kit/SsdpTargets.h"

#include <charconv>
#include <optional>

namespace {

// A versioned type "urn:<domain>:<kind>:<name>:<version>" split into the part
// before the version and the version.
struct VersionedType {
  std::string_view stem;  // "urn:<domain>:<kind>:<name>"
  int version = 0;
};

// "urn:schemas-upnp-org:device:MediaServer:2" gives the stem up to "MediaServer" and version 2.
// Nothing is returned for a missing version, one below 1, one too large for an int, or one with
// other text behind it, such as "2a".
std::optional<VersionedType> SplitVersionedType(std::string_view type) {
  if (type.substr(0, 4) != "urn:") return std::nullopt;
  const std::size_t lastColon = type.rfind(':');
  if (lastColon == std::string_view::npos || lastColon + 1 == type.size()) return std::nullopt;
  const std::string_view versionText = type.substr(lastColon + 1);
  VersionedType split;
  const auto [end, error] = std::from_chars(versionText.data(), versionText.data() + versionText.size(), split.version);
  if (error != std::errc() || end != versionText.data() + versionText.size() || split.version < 1) return std::nullopt;
  split.stem = type.substr(0, lastColon);
  if (split.stem.find(":device:") == std::string_view::npos && split.stem.find(":service:") == std::string_view::npos) {
    return std::nullopt;
  }
  return split;
}

}  // namespace

std::vector<SsdpTarget> RootDeviceTargets(std::string_view udn, std::string_view deviceType,
                                          const std::vector<std::string>& serviceTypes) {
  const std::string uuid = "uuid:" + std::string(udn);
  std::vector<SsdpTarget> targets;
  targets.push_back({"upnp:rootdevice", uuid + "::upnp:rootdevice"});
  targets.push_back({uuid, uuid});
  targets.push_back({std::string(deviceType), uuid + "::" + std::string(deviceType)});
  for (const std::string& service : serviceTypes) targets.push_back({service, uuid + "::" + service});
  return targets;
}

std::vector<SsdpTarget> MatchSearchTarget(std::string_view searchTarget, const std::vector<SsdpTarget>& targets) {
  if (searchTarget == "ssdp:all") return targets;
  const std::optional<VersionedType> wanted = SplitVersionedType(searchTarget);
  for (const SsdpTarget& target : targets) {
    // Serves upnp:rootdevice and uuid targets too, which have no version to compare.
    if (target.type == searchTarget) return {target};
    if (!wanted) continue;
    const std::optional<VersionedType> ours = SplitVersionedType(target.type);
    // With ours at version 2, a search for version 1 is answered with type ":1" and our USN ending
    // in ":2"; a search for version 3 finds nothing.
    if (ours && ours->stem == wanted->stem && wanted->version <= ours->version) {
      return {SsdpTarget{std::string(searchTarget), target.usn}};
    }
  }
  return {};
}
