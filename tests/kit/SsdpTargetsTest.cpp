/*
 * Checks which targets a root device announces over SSDP and which of them answer a given search.
 * The same device with two services is used throughout: its target list is built first, then
 * handed to the matcher together with each search text. Both the type sent back and the USN beside
 * it are compared, since the two can differ in version.
 */
#include "kit/SsdpTargets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Held without the "uuid:" prefix, which the built targets add.
constexpr const char* kUdn = "01234567-89ab-cdef-0123-456789abcdef";
constexpr const char* kDevice = "urn:schemas-upnp-org:device:MediaServer:1";
// The second service has version 2 so that a search for version 1 has something newer to match.
const std::vector<std::string> kServices = {"urn:schemas-upnp-org:service:ContentDirectory:1",
                                            "urn:schemas-upnp-org:service:ConnectionManager:2"};

std::vector<SsdpTarget> Targets() { return RootDeviceTargets(kUdn, kDevice, kServices); }

TEST(SsdpTargetsTest, RootDeviceAnnouncesItselfAndEachService) {
  const std::vector<SsdpTarget> targets = Targets();
  // Three targets for the device itself (root, UUID, device type) plus one for each of the two
  // services.
  ASSERT_EQ(targets.size(), 5u);
  const std::string uuid = std::string("uuid:") + kUdn;
  EXPECT_EQ(targets[0].type, "upnp:rootdevice");
  EXPECT_EQ(targets[0].usn, uuid + "::upnp:rootdevice");
  EXPECT_EQ(targets[1].type, uuid);
  // The UUID target is the one whose USN has no "::" part, because its type is already the whole
  // name.
  EXPECT_EQ(targets[1].usn, uuid);
  EXPECT_EQ(targets[2].type, kDevice);
  EXPECT_EQ(targets[2].usn, uuid + "::" + kDevice);
  EXPECT_EQ(targets[4].usn, uuid + "::" + kServices[1]);
}

TEST(SsdpTargetsTest, SearchesMatchByNameAndVersion) {
  const std::string uuid = std::string("uuid:") + kUdn;
  struct Case {
    std::string searchTarget;
    std::vector<std::string> answeredTypes;
    // Compared only when something was answered, so the cases without answers leave it empty.
    std::string usnOfFirst;
  };
  const Case cases[] = {
      {"ssdp:all", {"upnp:rootdevice", uuid, kDevice, kServices[0], kServices[1]}, uuid + "::upnp:rootdevice"},
      {"upnp:rootdevice", {"upnp:rootdevice"}, uuid + "::upnp:rootdevice"},
      {uuid, {uuid}, uuid},
      {kDevice, {kDevice}, uuid + "::" + kDevice},
      // An older version than ours is answered with the version asked for.
      {"urn:schemas-upnp-org:service:ConnectionManager:1", {"urn:schemas-upnp-org:service:ConnectionManager:1"},
       uuid + "::" + kServices[1]},
      // A newer version, another name or kind, and malformed texts get nothing.
      {"urn:schemas-upnp-org:service:ContentDirectory:2", {}, ""},
      {"urn:schemas-upnp-org:device:ContentDirectory:1", {}, ""},
      {"urn:schemas-upnp-org:device:MediaRenderer:1", {}, ""},
      {"urn:schemas-upnp-org:device:MediaServer:", {}, ""},
      {"urn:schemas-upnp-org:device:MediaServer:0", {}, ""},
      {"urn:schemas-upnp-org:device:MediaServer:x1", {}, ""},
      {"uuid:other", {}, ""},
      {"", {}, ""},
  };
  const std::vector<SsdpTarget> targets = Targets();
  for (const Case& c : cases) {
    const std::vector<SsdpTarget> answers = MatchSearchTarget(c.searchTarget, targets);
    std::vector<std::string> types;
    for (const SsdpTarget& answer : answers) types.push_back(answer.type);
    // Compares order as well as content: ssdp:all must give the targets in the order they were
    // built.
    EXPECT_EQ(types, c.answeredTypes) << c.searchTarget;
    if (!answers.empty()) {
      // For ConnectionManager:1 the answered type ends in 1, but the USN still carries the
      // device's own version 2.
      EXPECT_EQ(answers[0].usn, c.usnOfFirst) << c.searchTarget;
    }
  }
}

}  // namespace
