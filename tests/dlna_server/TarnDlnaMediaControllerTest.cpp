#include "dlna_server/TarnDlnaMediaController.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dlna_server/ClientMapping.h"
#include "kit/PLT_HttpRequestContext.h"
#include "kit/SsdpMessage.h"
#include "support/Eventually.h"
#include "support/HttpTestServer.h"
#include "support/TestSettings.h"

// Runs inside a private network namespace with only loopback. Fake devices
// announce themselves from UDP sockets bound to 127.0.0.1 or 127.0.0.2 and
// serve their descriptions from a test server listening on both.
namespace {

using namespace std::chrono_literals;

constexpr const char* kDiscoveredRenderer = "urn:schemas-upnp-org:device:MediaRenderer:1";

std::string FakeDescription(const std::string& uuid, const std::string& manufacturer,
                            const std::string& model = "M-1") {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><deviceType>" +
         std::string(kDiscoveredRenderer) + "</deviceType><friendlyName>TV " + uuid +
         "</friendlyName><manufacturer>" + manufacturer + "</manufacturer><modelName>" + model +
         "</modelName><UDN>uuid:" + uuid + "</UDN></device></root>";
}

// A UDP socket of a fake device, or the group listener that hears searches.
class DiscoverySocket {
 public:
  static DiscoverySocket Device(const char* address) {
    DiscoverySocket socket;
    socket.bind(address, 0);
    in_addr outgoing{};
    inet_pton(AF_INET, address, &outgoing);
    setsockopt(socket.fd_, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
    return socket;
  }
  static DiscoverySocket GroupListener() {
    DiscoverySocket socket;
    const int on = 1;
    setsockopt(socket.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socket.bind("0.0.0.0", 1900);
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    request.imr_address.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(socket.fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    setsockopt(socket.fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    return socket;
  }
  DiscoverySocket(DiscoverySocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~DiscoverySocket() {
    if (fd_ >= 0) close(fd_);
  }

  void notify(const std::string& uuid, const std::string& nts, const std::string& location = {}) const {
    std::vector<std::pair<std::string, std::string>> headers = {{"HOST", "239.255.255.250:1900"},
                                                                {"NT", "upnp:rootdevice"},
                                                                {"NTS", nts},
                                                                {"USN", "uuid:" + uuid + "::upnp:rootdevice"}};
    if (!location.empty()) {
      headers.emplace_back("CACHE-CONTROL", "max-age=60");
      headers.emplace_back("LOCATION", location);
    }
    const std::string text = WriteSsdpMessage("NOTIFY * HTTP/1.1", headers);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_addr.s_addr = inet_addr("239.255.255.250");
    group.sin_port = htons(1900);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
  }
  void alive(const std::string& uuid, const std::string& location) const { notify(uuid, "ssdp:alive", location); }
  void byebye(const std::string& uuid) const { notify(uuid, "ssdp:byebye"); }

  // The destination addresses of the searches heard within `limit`.
  std::vector<std::string> searchesHeard(std::chrono::milliseconds limit) const {
    std::vector<std::string> hosts;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return hosts;
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) return hosts;
      char buffer[9000];
      char control[256];
      iovec data{buffer, sizeof buffer};
      msghdr header{};
      header.msg_iov = &data;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(fd_, &header, 0);
      if (got <= 0) return hosts;
      std::string destination;
      for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
          in_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(item), sizeof info);
          char text[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
          destination = text;
        }
      }
      const std::optional<SsdpMessage> message = ParseSsdpMessage(std::string_view(buffer, static_cast<size_t>(got)));
      if (message && message->kind == SsdpMessage::Kind::Search) hosts.push_back(destination);
    }
  }

 private:
  DiscoverySocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  void bind(const char* address, uint16_t port) const {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    local.sin_port = htons(port);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  }

  int fd_ = -1;
};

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

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() {
    TestSettings::Install();
    server_.addListener(HttpTestListener{"127.0.0.2", 0});
    AddToClientProfileStore(store_, ManufacturerProfile("Acme", "acme"));
    AddToClientProfileStore(store_, ManufacturerProfile("Zeta", "zeta"));
    auto generic = std::make_shared<ClientProfile>();
    generic->name = "Generic";
    AddToClientProfileStore(store_, generic);
  }
  ~DiscoveryTest() override {
    if (controller_) controller_->StopListening();
    ctrlPoint_->Stop();
  }

  void start(int intervalSeconds = 60) {
    PLT_CtrlPointOptions options;
    options.interfaces = [] { return std::vector<Ipv4Interface>{{"lo", if_nametoindex("lo"), INADDR_LOOPBACK}}; };
    options.fetchTimeoutSeconds = 3;
    options.retryDelay = 0ms;
    ctrlPoint_->SetOptions(std::move(options));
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
  const DiscoverySocket device = DiscoverySocket::Device("127.0.0.1");
  start();
  device.alive("tv-1", serve("/tv-1.xml", FakeDescription("tv-1", "ACME Electronics")));
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "tv-1:Acme")) << at("127.0.0.1");
  EXPECT_EQ(mapFrom(0x7f000001, "anything"), "Acme");
  EXPECT_EQ(mapFrom(0x7f000002, "anything"), "Generic");
}

TEST_F(DiscoveryTest, DevicesAtOneAddressKeepTheirOrderAndTheLastRemovalFreesIt) {
  const DiscoverySocket device = DiscoverySocket::Device("127.0.0.1");
  start();
  device.alive("plain", serve("/plain.xml", FakeDescription("plain", "Nobody")));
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
  const DiscoverySocket one = DiscoverySocket::Device("127.0.0.1");
  const DiscoverySocket two = DiscoverySocket::Device("127.0.0.2");
  start();
  one.alive("tv-1", serve("/tv-1.xml", FakeDescription("tv-1", "Acme")));
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "tv-1:Acme"));
  // Announced again from the same address with other fields: the profile stays.
  one.alive("tv-1", serve("/tv-1b.xml", FakeDescription("tv-1", "Zeta")));
  ASSERT_TRUE(Eventually([&] { return server_.requestCount() >= 2; }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(at("127.0.0.1"), "tv-1:Acme");
  // From another address: moved, and matched anew.
  two.alive("tv-1", serve("/tv-1c.xml", FakeDescription("tv-1", "Zeta"), 2));
  ASSERT_TRUE(eventuallyAt("127.0.0.2", "tv-1:Zeta")) << at("127.0.0.2");
  EXPECT_EQ(at("127.0.0.1"), "-");
}

TEST_F(DiscoveryTest, ADescriptionOnAnotherHostIsNeverRecorded) {
  const DiscoverySocket one = DiscoverySocket::Device("127.0.0.1");
  start();
  // Announced from 127.0.0.1 but described on 127.0.0.2, or under a host name.
  one.alive("spoof", serve("/spoof.xml", FakeDescription("spoof", "Acme"), 2));
  one.alive("named", "http://localhost:" + std::to_string(server_.port()) + "/named.xml");
  one.alive("real", serve("/real.xml", FakeDescription("real", "Zeta")));
  ASSERT_TRUE(eventuallyAt("127.0.0.1", "real:Zeta"));
  EXPECT_EQ(at("127.0.0.2"), "-");
  EXPECT_EQ(at("localhost"), "-");
}

TEST_F(DiscoveryTest, SearchesGoToBroadcastAndMulticastAtStartThenEveryInterval) {
  const DiscoverySocket group = DiscoverySocket::GroupListener();
  start(1);
  const std::vector<std::string> heard = group.searchesHeard(1500ms);
  EXPECT_GE(std::count(heard.begin(), heard.end(), "239.255.255.250"), 2);
  EXPECT_GE(std::count(heard.begin(), heard.end(), "255.255.255.255"), 2);
}

}  // namespace
