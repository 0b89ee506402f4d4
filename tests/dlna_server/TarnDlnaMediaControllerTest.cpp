/*
 * Checks that devices announced over SSDP are recorded by network address, and that later HTTP
 * requests from such an address get the device's client profile. A fake device socket announces a
 * description URL, the control point fetches it from the test server, and the controller picks a
 * profile and records the device. Tests then read the record through the fixture's at, or map a
 * made-up request through mapFrom. Discovery runs in the background, so tests poll for an expected
 * state before checking further. Description, socket and started controller must be in place
 * before a device is announced.
 */
#include "dlna_server/TarnDlnaMediaController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dlna_server/ClientMapping.h"
#include "kit/PLT_HttpRequestContext.h"
#include "support/Eventually.h"
#include "support/FakeSsdpDevice.h"
#include "support/HttpTestServer.h"
#include "support/TestSettings.h"

// Runs inside a private network namespace with only loopback
// (FakeSsdpDevice.h); descriptions are served by a test server listening on
// 127.0.0.1 and 127.0.0.2.
namespace {

using namespace std::chrono_literals;

std::string FakeDescription(const std::string& uuid, const std::string& manufacturer) {
  return FakeDeviceDescription({.uuid = uuid, .friendlyName = "TV " + uuid, .manufacturer = manufacturer});
}

// Builds a profile that is recognized by a part of the manufacturer name alone. The comparison
// ignores case, as the tests rely on "acme" being found in "ACME Electronics".
ClientProfileHandle ManufacturerProfile(const std::string& name, const std::string& manufacturer) {
  auto profile = std::make_shared<ClientProfile>();
  profile->name = name;
  auto mechanism = std::make_shared<ClientIdentificationDeviceDescriptionMechanism>();
  auto pattern = std::make_shared<IdentificationDeviceDescription>();
  pattern->field = DeviceDescriptionField::Manufacturer;
  pattern->substring = manufacturer;
  mechanism->patterns.push_back(pattern);
  profile->deviceDescriptionMechanisms.push_back(mechanism);
  return profile;
}

// Holds the whole discovery chain for one test. The controller is declared last and so destroyed
// first, before the control point and the profile store it was built with.
class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() {
    TestSettings::Install();
    server_.addListener(HttpTestListener{"127.0.0.2", 0});
    AddToClientProfileStore(store_, ManufacturerProfile("Acme", "acme"));
    AddToClientProfileStore(store_, ManufacturerProfile("Zeta", "zeta"));
    // Has no identification mechanism, so a recorded device is never given this profile. It is the
    // result mapFrom expects when the address has no device with a profile.
    auto generic = std::make_shared<ClientProfile>();
    generic->name = "Generic";
    AddToClientProfileStore(store_, generic);
  }
  ~DiscoveryTest() override {
    // Listening ends before the control point is stopped. The controller is null if start was not
    // called or failed early, hence the check.
    if (controller_) controller_->StopListening();
    ctrlPoint_->Stop();
  }

  // The default of 60 seconds keeps repeated searches out of tests that wait for at most a few
  // seconds at a time. The search test passes 1 to see them.
  void start(int intervalSeconds = 60) {
    ctrlPoint_->SetOptions(LoopbackCtrlPointOptions());
    ASSERT_EQ(ctrlPoint_->Start(), NPT_SUCCESS);
    controller_ = std::make_unique<TarnDlnaMediaController>(store_, ctrlPoint_, intervalSeconds);
  }
  std::string serve(const std::string& path, const std::string& body, int host = 1) {
    server_.route("GET", path, HttpTestResponse::Text(200, body, "text/xml"));
    return server_.url(path, static_cast<std::size_t>(host - 1));
  }
  // "uuid:profile" per device recorded at `address`, in order; "-" when none.
  std::string at(const std::string& address) const {
    std::vector<DlnaDevice> devices;
    if (!controller_->devicesAt(address, devices)) return "-";
    std::string text;
    for (const DlnaDevice& device : devices) {
      text += (text.empty() ? "" : " ") + device.uuid + ":" + (device.profile ? device.profile->name : "none");
    }
    return text;
  }
  bool eventuallyAt(const std::string& address, const std::string& expected) const {
    // Announcements are handled in the background, so the text is compared repeatedly for up to 5
    // seconds instead of once.
    return Eventually([&] { return at(address) == expected; }, 5s);
  }
  std::string mapFrom(uint32_t address, const std::string& userAgent) const {
    NPT_HttpRequest request("http://127.0.0.1:32469/description.xml", "GET");
    request.GetHeaders().AddHeader("User-Agent", userAgent);
    const NPT_HttpRequestContext connection(NPT_SocketAddress(NPT_IpAddress(0x7f000001), 32469),
                                            NPT_SocketAddress(NPT_IpAddress(address), 40000));
    return MapClientToProfile(store_, controller_.get(), PLT_HttpRequestContext(request, connection), false)->name;
  }

  ClientProfileStore store_;
  HttpTestServer server_;
  PLT_CtrlPointReference ctrlPoint_ = std::make_shared<PLT_CtrlPoint>("upnp:rootdevice");
  std::unique_ptr<TarnDlnaMediaController> controller_;
};

TEST_F(DiscoveryTest, ADeviceFoundAtAnAddressGivesItsProfileToEveryRequestFromThere) {
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  start();
  device.alive("tv-1", serve("/tv-1.xml", FakeDescription("tv-1", "ACME Electronics")));
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "tv-1:Acme")) << at("127.0.0.1");
  EXPECT_EQ(mapFrom(0x7f000001, "anything"), "Acme");
  EXPECT_EQ(mapFrom(0x7f000002, "anything"), "Generic");
}

TEST_F(DiscoveryTest, DevicesAtOneAddressKeepTheirOrderAndTheLastRemovalFreesIt) {
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  start();
  device.alive("plain", serve("/plain.xml", FakeDescription("plain", "Nobody")));
  // Waiting here before the second announcement fixes the order of the two devices, which the next
  // expected text depends on.
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "plain:none"));
  device.alive("zeta", serve("/zeta.xml", FakeDescription("zeta", "Zeta Corp")));
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "plain:none zeta:Zeta"));
  // The first device with a profile wins.
  EXPECT_EQ(mapFrom(0x7f000001, "x"), "Zeta");
  device.byebye("plain");
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "zeta:Zeta"));
  device.byebye("zeta");
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "-"));
  EXPECT_EQ(mapFrom(0x7f000001, "x"), "Generic");
}

TEST_F(DiscoveryTest, AMovedDeviceIsMappedAtItsNewAddressWithItsProfileChosenAgain) {
  const FakeSsdpSocket one = FakeSsdpSocket::Device("127.0.0.1");
  const FakeSsdpSocket two = FakeSsdpSocket::Device("127.0.0.2");
  start();
  one.alive("tv-1", serve("/tv-1.xml", FakeDescription("tv-1", "Acme")));
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "tv-1:Acme"));
  // Announced again from the same address with other fields: the profile stays.
  one.alive("tv-1", serve("/tv-1b.xml", FakeDescription("tv-1", "Zeta")));
  // The second description leaves no visible change to wait for. Two requests show that it was
  // asked for, and the pause below gives the controller time to act on it before the profile is
  // checked.
  ASSERT_TRUE(Eventually([&] { return server_.requestCount() >= 2; }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(at("127.0.0.1"), "tv-1:Acme");
  // From another address: moved, and matched anew.
  two.alive("tv-1", serve("/tv-1c.xml", FakeDescription("tv-1", "Zeta"), 2));
  ASSERT_TRUE(eventuallyAt("127.0.0.2", "tv-1:Zeta")) << at("127.0.0.2");
  // A device is listed at one address at a time: the move also removes it from the old one.
  EXPECT_EQ(at("127.0.0.1"), "-");
}

TEST_F(DiscoveryTest, ADescriptionOnAnotherHostIsNeverRecorded) {
  const FakeSsdpSocket one = FakeSsdpSocket::Device("127.0.0.1");
  start();
  // Announced from 127.0.0.1 but described on 127.0.0.2, or under a host name.
  one.alive("spoof", serve("/spoof.xml", FakeDescription("spoof", "Acme"), 2));
  one.alive("named", "http://localhost:" + std::to_string(server_.port()) + "/named.xml");
  // Announced last as a marker. Once it is recorded, the two announcements before it have had
  // their chance, and the exact text "real:Zeta" shows that neither was listed at this address.
  one.alive("real", serve("/real.xml", FakeDescription("real", "Zeta")));
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "real:Zeta"));
  EXPECT_EQ(at("127.0.0.2"), "-");
  EXPECT_EQ(at("localhost"), "-");
}

TEST_F(DiscoveryTest, SearchesGoToBroadcastAndMulticastAtStartThenEveryInterval) {
  // The listener must exist before start, or the first search would go unheard.
  const FakeSsdpSocket group = FakeSsdpSocket::GroupListener();
  start(1);
  // With an interval of 1 second, listening for 1.5 seconds covers the search at the start and the
  // one after the first interval. That makes at least two per destination, and more are allowed
  // because a search may be sent repeatedly.
  const std::vector<std::string> heard = group.searchDestinations(1500ms);
  EXPECT_GE(std::count(heard.begin(), heard.end(), "239.255.255.250"), 2);
  EXPECT_GE(std::count(heard.begin(), heard.end(), "255.255.255.255"), 2);
}

}  // namespace
