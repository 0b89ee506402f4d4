/*
 * Checks how a request is turned into a client profile. The helpers build small profiles and a
 * store from them, a fake list of discovered devices, and a request from a chosen client address.
 * That request goes to MapClientToProfile, and a test then compares the name of the returned
 * profile and the log line that gives the reason. Devices found at the client's address are tried
 * before the request headers, and the Generic profile is the last resort. The store tests look at
 * which profiles are kept, and the final test calls ChooseDeviceProfile directly on a device whose
 * fields change step by step.
 */
#include "dlna_server/ClientMapping.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/PLT_HttpRequestContext.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HeaderRule {
  std::string header;
  std::string substring;
};

struct DeviceRule {
  std::string type;
  DeviceDescriptionField field;
  std::string substring;
};

// Each rule becomes a mechanism of its own, and a device rule becomes a mechanism with a single
// pattern. An empty DeviceRule type leaves the mechanism open to every device type. With no rules
// at all the profile has only a name, which is what the "Generic" and "Rules-less" entries rely
// on.
ClientProfileHandle MappingProfile(const std::string& name, const std::vector<HeaderRule>& headerRules = {},
                                   std::vector<std::string> considerNames = {},
                                   const std::vector<DeviceRule>& deviceRules = {}) {
  auto profile = std::make_shared<ClientProfile>();
  profile->name = name;
  for (const HeaderRule& rule : headerRules) {
    auto mechanism = std::make_shared<ClientIdentificationHeaderMechanism>();
    mechanism->header = rule.header;
    mechanism->substring = rule.substring;
    profile->headerMechanisms.push_back(mechanism);
  }
  for (const DeviceRule& rule : deviceRules) {
    auto mechanism = std::make_shared<ClientIdentificationDeviceDescriptionMechanism>();
    mechanism->type = rule.type;
    auto pattern = std::make_shared<IdentificationDeviceDescription>();
    pattern->field = rule.field;
    pattern->substring = rule.substring;
    mechanism->patterns.push_back(pattern);
    profile->deviceDescriptionMechanisms.push_back(mechanism);
  }
  profile->considerNames = std::move(considerNames);
  return profile;
}

// Lists eight profiles, of which AddToClientProfileStore keeps seven, since "Rules-less" has
// nothing to recognise a client by. Passing false leaves out Generic as well, so a client that
// matches nothing has no stored profile to fall back on.
ClientProfileStore MappingStore(bool withGeneric = true) {
  ClientProfileStore store;
  for (const ClientProfileHandle& profile : {
           MappingProfile("Generic"),
           // Both match "Bravia"; "S" sorts before "s".
           MappingProfile("sony-tv", {{"User-Agent", "bravia"}}),
           MappingProfile("Sony", {{"User-Agent", "bravia"}}),
           // Roku remaps to RokuUltra (one level: RokuUltra's own remap is not tried).
           MappingProfile("Roku", {{"User-Agent", "roku"}}, {"Missing", "RokuUltra"}),
           MappingProfile("RokuUltra", {{"X-Client", "ultra"}}, {"RokuUltraMax"}),
           MappingProfile("RokuUltraMax", {{"X-Client", "ultra"}, {"X-Max", "yes"}}),
           MappingProfile("LG", {}, {}, {{"", DeviceDescriptionField::Manufacturer, "lg electronics"}}),
           MappingProfile("Rules-less"),
       }) {
    if (withGeneric || profile->name != kGenericProfileName) AddToClientProfileStore(store, profile);
  }
  return store;
}

class FakeDiscoveredDevices : public DiscoveredDevices {
 public:
  // Devices at one address keep the order in which they were added, which the cases with several
  // devices depend on.
  void add(const std::string& address, DlnaDevice device) { devices_[address].push_back(std::move(device)); }
  // Appends to the caller's vector without clearing it. For an address that was never added it
  // returns false and leaves the vector as it was.
  bool devicesAt(const std::string& address, std::vector<DlnaDevice>& devices) const override {
    const auto found = devices_.find(address);
    if (found == devices_.end()) return false;
    devices.insert(devices.end(), found->second.begin(), found->second.end());
    return true;
  }

 private:
  std::map<std::string, std::vector<DlnaDevice>> devices_;
};

// The address is the one MapRequest uses as its default remote, so a device made here belongs to
// the requesting client once it is added under the same address.
DlnaDevice FoundDevice(const std::string& uuid, ClientProfileHandle profile) {
  DlnaDevice device;
  device.type = "urn:schemas-upnp-org:device:MediaRenderer:1";
  device.uuid = uuid;
  device.address = "192.168.1.20";
  device.profile = std::move(profile);
  return device;
}

// Returns the profile's name, or "(none)" for a null handle, so that a failed expectation prints
// readable text. A null `discovered` stands for discovery being switched off.
std::string MapRequest(const ClientProfileStore& store, const DiscoveredDevices* discovered, const Headers& headers,
                       uint32_t remote = 0xC0A80114 /* 192.168.1.20 */) {
  NPT_HttpRequest request("http://192.168.1.2:32469/description.xml", "GET");
  for (const auto& [name, value] : headers) request.GetHeaders().AddHeader(name, value);
  const NPT_HttpRequestContext connection(NPT_SocketAddress(NPT_IpAddress(0xC0A80102), 32469),
                                          NPT_SocketAddress(NPT_IpAddress(remote), 50000));
  const ClientProfileHandle profile = MapClientToProfile(store, discovered, PLT_HttpRequestContext(request, connection),
                                                         false);
  return profile ? profile->name : "(none)";
}

struct MappingCase {
  const char* name;
  Headers headers;
  bool discoveryOn;
  std::vector<std::string> devicesAtClient;  // profile names ("" for none), in recorded order
  std::string expected;
  // Text that must occur exactly once in the captured log. It may be just part of a line, as in
  // the cases that stop at "using header".
  std::string logged;
};

class ClientMappingTest : public ::testing::TestWithParam<MappingCase> {
 protected:
  // The fixture is constructed anew for each case, so every case starts from freshly installed
  // settings.
  ClientMappingTest() { TestSettings::Install(); }
};

TEST_P(ClientMappingTest, MapsTheClient) {
  const MappingCase& c = GetParam();
  const ClientProfileStore store = MappingStore();
  FakeDiscoveredDevices discovered;
  int uuid = 0;
  for (const std::string& profile : c.devicesAtClient) {
    // An empty name gives a device without a profile. A name the store lacks makes at() throw, so
    // a misspelt case fails instead of passing as a device with no profile.
    discovered.add("192.168.1.20", FoundDevice("uuid-" + std::to_string(++uuid),
                                               profile.empty() ? nullptr : store.at(profile)));
  }
  // Capturing starts after the store is built, so the count covers the mapping alone.
  const LogCapture log;
  EXPECT_EQ(MapRequest(store, c.discoveryOn ? &discovered : nullptr, c.headers), c.expected);
  EXPECT_EQ(log.count(c.logged), 1u) << log.text();
}

// In RemapOneLevel the headers fit Roku, RokuUltra and RokuUltraMax alike. Roku comes first in
// byte order, its considered name "Missing" is not in the store and is skipped, and RokuUltra
// matches "Ultra" against "ultra". RokuUltraMax would match too, but the remap stops after one
// level. In HeaderNameIgnoresCase the client sends "user-agent" while the log shows the rule's
// spelling, "User-Agent".
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientMappingTest,
    ::testing::Values(
        MappingCase{"TwoMatchesByteOrder", {{"User-Agent", "KDL Bravia 2015"}}, true, {}, "Sony",
                    "Mapped client to profile Sony using header User-Agent: KDL Bravia 2015"},
        MappingCase{"HeaderNameIgnoresCase", {{"user-agent", "Roku/DVP"}}, true, {}, "Roku",
                    "Mapped client to profile Roku using header User-Agent: Roku/DVP"},
        MappingCase{"RemapOneLevel", {{"User-Agent", "Roku/DVP"}, {"X-Client", "Ultra"}, {"X-Max", "yes"}}, true, {},
                    "RokuUltra", "Remapped client to more specialized profile RokuUltra using header X-Client: Ultra"},
        MappingCase{"NothingMatchesGeneric", {{"User-Agent", "curl/8"}}, true, {}, "Generic",
                    "Mapped client to generic profile: "},
        MappingCase{"DeviceWinsOverHeaders", {{"User-Agent", "Bravia"}}, true, {"LG"}, "LG",
                    "Mapped client to profile LG using device description of type "
                    "'urn:schemas-upnp-org:device:MediaRenderer:1'"},
        MappingCase{"DeviceWithoutProfilePassedOver", {{"User-Agent", "Bravia"}}, true, {"", "LG"}, "LG",
                    "Mapped client to profile LG using device description"},
        MappingCase{"DeviceWithoutProfileLeavesHeaders", {{"User-Agent", "Bravia"}}, true, {""}, "Sony",
                    "Mapped client to profile Sony using header"},
        MappingCase{"DiscoveryOff", {{"User-Agent", "Bravia"}}, false, {}, "Sony",
                    "Not attempting to map client to profile using device description, because device discovery is "
                    "disabled"}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

// Generic has no rules either and is still kept, so the exemption goes by its name.
TEST(ClientMappingStoreTest, KeepsOnlyProfilesThatRecogniseClients) {
  const ClientProfileStore store = MappingStore();
  EXPECT_EQ(store.count("Rules-less"), 0u);
  EXPECT_EQ(store.count("Generic"), 1u);
  EXPECT_EQ(store.count("LG"), 1u);
  EXPECT_EQ(store.size(), 7u);
}

TEST(ClientMappingStoreTest, WithoutGenericEveryUnknownClientGetsAFreshEmptyOne) {
  TestSettings::Install();
  const ClientProfileStore store = MappingStore(false);
  const LogCapture log;
  EXPECT_EQ(MapRequest(store, nullptr, {{"User-Agent", "curl/8"}}), "Generic");
  EXPECT_EQ(MapRequest(store, nullptr, {}), "Generic");
  EXPECT_EQ(log.count("Creating empty generic profile"), 2u);
  EXPECT_EQ(store.count("Generic"), 0u);
}

// One device is changed step by step, so each expectation depends on the fields set before it.
// Handles are compared, not names, so the result must be the very profile that was put into the
// store.
TEST(DeviceProfileTest, ChoosesByDescriptionRulesAndConsiderNames) {
  ClientProfileStore store;
  const auto base = MappingProfile("Acme", {}, {"Acme-2020", "Missing"},
                                   {{"urn:schemas-upnp-org:device:MediaRenderer:1",
                                     DeviceDescriptionField::Manufacturer, "acme"}});
  const auto newer = MappingProfile("Acme-2020", {}, {}, {{"", DeviceDescriptionField::ModelNumber, "2020"}});
  const auto other = MappingProfile("Other", {}, {}, {{"", DeviceDescriptionField::SerialNumber, "SN-1"}});
  for (const auto& profile : {base, newer, other}) AddToClientProfileStore(store, profile);

  DlnaDevice device = FoundDevice("tv", nullptr);
  device.manufacturer = "ACME Corp";
  // The model number is still empty, so Acme-2020 does not match, "Missing" is not in the store,
  // and the choice stays with Acme.
  EXPECT_EQ(ChooseDeviceProfile(store, device), base);
  device.modelNumber = "X-2020";
  // Now "X-2020" contains "2020", so Acme hands over to the profile it names in considerNames.
  EXPECT_EQ(ChooseDeviceProfile(store, device), newer);
  // The type is compared ignoring case; another type passes the rule over.
  device.type = "URN:SCHEMAS-UPNP-ORG:DEVICE:MEDIARENDERER:1";
  EXPECT_EQ(ChooseDeviceProfile(store, device), newer);
  device.type = "urn:schemas-upnp-org:device:MediaServer:1";
  EXPECT_EQ(ChooseDeviceProfile(store, device), newer);  // Acme-2020 has no type and matches on its own
  device.modelNumber.clear();
  // The manufacturer is still "ACME Corp", but Acme's rule is limited to MediaRenderer and the
  // device is now a MediaServer, so nothing is left to match.
  EXPECT_EQ(ChooseDeviceProfile(store, device), nullptr);
  device.serialNumber = "SN-1";
  EXPECT_EQ(ChooseDeviceProfile(store, device), other);
}

}  // namespace
