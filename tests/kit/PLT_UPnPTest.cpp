#include "kit/PLT_UPnP.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/NPT_HttpClient.h"
#include "kit/SsdpMessage.h"
#include "support/RawHttpConnection.h"
#include "support/SampleMediaServer.h"
#include "support/UdpProbe.h"

// Runs inside a private network namespace with only loopback: the engine
// serves the sample device on the fixed port 32469 and SSDP on 1900.
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kSampleDeviceHttpPort = 32469;

// A socket holding a port: a TCP listener, or a UDP socket without
// SO_REUSEADDR (which the SSDP socket cannot share).
class PortHolder {
 public:
  PortHolder(int type, uint16_t port) : fd_(socket(AF_INET, type, 0)) {
    // A closed connection's TIME_WAIT must not count as taken; a listener
    // still does.
    const int on = 1;
    if (type == SOCK_STREAM) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    if (bound_ && type == SOCK_STREAM) bound_ = listen(fd_, 1) == 0;
  }
  ~PortHolder() { close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

std::function<bool(const std::vector<SsdpMessage>&)> CountNts(std::size_t wanted, const std::string& nts) {
  return [wanted, nts](const std::vector<SsdpMessage>& messages) {
    std::size_t count = 0;
    for (const SsdpMessage& message : messages) count += message.header("NTS") == nts ? 1 : 0;
    return count >= wanted;
  };
}

TEST(PLT_UPnPTest, StartsAnnouncesServesTheDescriptionAndStops) {
  const UdpProbe listener = UdpProbe::GroupListener();
  auto device = std::make_shared<SampleMediaServer>(kSampleDeviceHttpPort);
  device->SetLeaseTime(NPT_TimeInterval(900LL * 1000000000));
  PLT_UPnP upnp;
  ASSERT_EQ(upnp.AddDevice(device), NPT_SUCCESS);
  EXPECT_EQ(upnp.AddDevice(device), NPT_ERROR_INVALID_PARAMETERS);
  ASSERT_EQ(upnp.AddCtrlPoint(std::make_shared<PLT_CtrlPoint>("upnp:rootdevice")), NPT_SUCCESS);
  ASSERT_EQ(upnp.Start(), NPT_SUCCESS);
  EXPECT_EQ(upnp.Start(), NPT_ERROR_INVALID_STATE);

  // Root device, uuid, device type and three services; no bye-bye first.
  const std::vector<SsdpMessage> alive = listener.receive(CountNts(6, "ssdp:alive"));
  ASSERT_EQ(alive.size(), 6u);
  for (const SsdpMessage& message : alive) {
    EXPECT_EQ(message.header("LOCATION"), "http://127.0.0.1:32469/description.xml");
    EXPECT_EQ(message.header("CACHE-CONTROL"), "max-age=900");
    EXPECT_EQ(message.header("SERVER")->rfind("Linux/", 0), 0u);
    EXPECT_NE(message.header("SERVER")->find(" UPnP/1.0 Sample Server/1.2"), std::string::npos);
  }

  NPT_HttpClient client;
  NPT_HttpRequest request("http://127.0.0.1:32469/description.xml", "GET");
  std::unique_ptr<NPT_HttpResponse> response;
  ASSERT_EQ(client.SendRequest(request, response), NPT_SUCCESS);
  EXPECT_EQ(response->GetStatusCode(), 200);

  EXPECT_EQ(upnp.Stop(), NPT_SUCCESS);
  EXPECT_EQ(listener.receive(CountNts(6, "ssdp:byebye")).size(), 6u);
  // The HTTP port is free again.
  EXPECT_TRUE(PortHolder(SOCK_STREAM, kSampleDeviceHttpPort).bound());
}

TEST(PLT_UPnPTest, ByeByeFirstSaysGoodbyeBeforeTheFirstAnnouncement) {
  const UdpProbe listener = UdpProbe::GroupListener();
  auto device = std::make_shared<SampleMediaServer>(kSampleDeviceHttpPort);
  device->SetByeByeFirst(true);
  PLT_UPnP upnp;
  ASSERT_EQ(upnp.AddDevice(device), NPT_SUCCESS);
  ASSERT_EQ(upnp.Start(), NPT_SUCCESS);
  const std::vector<SsdpMessage> messages = listener.receive(CountNts(6, "ssdp:alive"));
  ASSERT_GE(messages.size(), 12u);
  EXPECT_EQ(messages.front().header("NTS"), "ssdp:byebye");
  EXPECT_EQ(messages[6].header("NTS"), "ssdp:alive");
}

TEST(PLT_UPnPTest, ATakenPortMakesStartReportAddressInUseAndLeavesNothingRunning) {
  struct Case {
    const char* name;
    int type;
    uint16_t port;
  };
  for (const Case& c : {Case{"SSDP port", SOCK_DGRAM, 1900}, Case{"HTTP port", SOCK_STREAM, kSampleDeviceHttpPort}}) {
    SCOPED_TRACE(c.name);
    {
      const PortHolder holder(c.type, c.port);
      ASSERT_TRUE(holder.bound());
      PLT_UPnP upnp;
      ASSERT_EQ(upnp.AddDevice(std::make_shared<SampleMediaServer>(kSampleDeviceHttpPort)), NPT_SUCCESS);
      EXPECT_EQ(upnp.Start(), NPT_ERROR_ADDRESS_IN_USE);
      EXPECT_EQ(NPT_ERROR_ADDRESS_IN_USE, -20412);
      EXPECT_FALSE(upnp.IsRunning());
    }
    EXPECT_TRUE(PortHolder(SOCK_STREAM, kSampleDeviceHttpPort).bound());
    EXPECT_TRUE(PortHolder(SOCK_DGRAM, 1900).bound());
  }
}

// A search sent straight to the SSDP port (not to the group) is answered
// while the engine's control point listens on that port too.
TEST(PLT_UPnPTest, AUnicastSearchIsAnsweredWhileAControlPointRuns) {
  PLT_UPnP upnp;
  ASSERT_EQ(upnp.AddDevice(std::make_shared<SampleMediaServer>(kSampleDeviceHttpPort)), NPT_SUCCESS);
  ASSERT_EQ(upnp.AddCtrlPoint(std::make_shared<PLT_CtrlPoint>("upnp:rootdevice")), NPT_SUCCESS);
  ASSERT_EQ(upnp.Start(), NPT_SUCCESS);
  const UdpProbe searcher = UdpProbe::Searcher();
  searcher.sendTo("127.0.0.1", WriteSsdpMessage("M-SEARCH * HTTP/1.1", {{"HOST", "127.0.0.1:1900"},
                                                                        {"MAN", "\"ssdp:discover\""},
                                                                        {"MX", "1"},
                                                                        {"ST", "upnp:rootdevice"}}));
  const std::vector<SsdpMessage> answers =
      searcher.receive([](const std::vector<SsdpMessage>& messages) { return !messages.empty(); }, 5s);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, SsdpMessage::Kind::Response);
  EXPECT_EQ(answers[0].header("ST"), "upnp:rootdevice");
  EXPECT_EQ(answers[0].header("LOCATION"), "http://127.0.0.1:32469/description.xml");
  EXPECT_EQ(upnp.Stop(), NPT_SUCCESS);
}

// The device's HTTP server takes the bounds the program gives it.
TEST(PLT_UPnPTest, TheDevicesServerTakesTheGivenBounds) {
  auto device = std::make_shared<SampleMediaServer>(kSampleDeviceHttpPort);
  NPT_HttpServerOptions options;
  options.maxConnectionsPerAddress = 1;
  device->SetHttpServerOptions(options);
  PLT_UPnP upnp;
  ASSERT_EQ(upnp.AddDevice(device), NPT_SUCCESS);
  ASSERT_EQ(upnp.Start(), NPT_SUCCESS);
  RawHttpConnection first(kSampleDeviceHttpPort);
  first.send("GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(first.readAtLeast(15), "HTTP/1.1 200 OK");
  // With one connection an address, a newcomer is answered and the first,
  // waiting for its next request, makes room (with the default bound it
  // would stay open). The first is given time to be answered whole and wait.
  std::this_thread::sleep_for(300ms);
  RawHttpConnection second(kSampleDeviceHttpPort);
  second.send("GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(second.readAtLeast(15), "HTTP/1.1 200 OK");
  first.readUntilClose(5s);
  EXPECT_TRUE(first.closedByPeer());
  EXPECT_EQ(device->GetBoundPort(), kSampleDeviceHttpPort);
  EXPECT_EQ(upnp.Stop(), NPT_SUCCESS);
}

// The GUPnP script's lines, read while it runs.
class GupnpBrowser {
 public:
  GupnpBrowser(const std::string& udn, int seconds)
      : pipe_(popen(("/usr/bin/python3 " TMS_INTEROP_DIR "/upnp_media_browse.py " + udn + " " +
                     std::to_string(seconds) + " 2>&1")
                        .c_str(),
                    "r")) {}
  ~GupnpBrowser() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    char buffer[4096];
    while (pipe_ != nullptr && fgets(buffer, sizeof buffer, pipe_) != nullptr) {
      std::string text(buffer);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      all.push_back(text);
    }
    return all;
  }

 private:
  FILE* pipe_;
};

bool GupnpAvailable() {
  return std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GUPnP', '1.6'); "
                     "gi.require_version('GUPnPAV', '1.0')\" >/dev/null 2>&1") == 0;
}

// GUPnP's control point finds the device, reads its description, browses,
// parses the DIDL-Lite and gets the initial event of its subscription.
TEST(PLT_UPnPTest, GupnpControlPointBrowsesAndSubscribes) {
  if (!GupnpAvailable()) GTEST_SKIP() << "GUPnP for Python is not installed (scripts/setup.sh installs it)";
  auto device = std::make_shared<SampleMediaServer>(kSampleDeviceHttpPort);
  PLT_UPnP upnp;
  ASSERT_EQ(upnp.AddDevice(device), NPT_SUCCESS);
  ASSERT_EQ(upnp.Start(), NPT_SUCCESS);

  GupnpBrowser browser(SampleMediaServer::kUdn, 20);
  EXPECT_EQ(browser.lines(), (std::vector<std::string>{
                                 "device Sample Media|Sample Server|Sample Maker",
                                 "browse 2 2 7",
                                 "object 1|0|Films & Shows|object.container.storageFolder",
                                 "object 2|0|Song|object.item.audioItem.musicTrack",
                                 "event SystemUpdateID 0",
                                 "done",
                             }));
  EXPECT_EQ(device->delegate().calls(), std::vector<std::string>{"BrowseDirectChildren 0"});
}

}  // namespace
