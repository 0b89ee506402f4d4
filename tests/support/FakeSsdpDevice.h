// Test double: fake UPnP devices on the SSDP group, for tests of the control
// point that run inside a private network namespace with only loopback,
// multicast routed to it. A device announces itself from a UDP socket bound
// to its own loopback address (127.0.0.1, 127.0.0.2, ...) and serves its
// description from a loopback test server; the group listener hears the
// searches the control point sends.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kit/PLT_CtrlPoint.h"
#include "kit/SsdpMessage.h"

inline constexpr const char* kFakeRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";
inline constexpr const char* kFakeServerType = "urn:schemas-upnp-org:device:MediaServer:1";

// The fields of a fake device's description.
struct FakeDevice {
  std::string uuid;
  std::string type = kFakeRendererType;
  std::string friendlyName = "Fake TV";
  std::string manufacturer = "Fake Maker";
  std::string model = "FM-1";
};

// A minimal device description document of `device`.
inline std::string FakeDeviceDescription(const FakeDevice& device) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><deviceType>" + device.type +
         "</deviceType><friendlyName>" + device.friendlyName + "</friendlyName><manufacturer>" + device.manufacturer +
         "</manufacturer><modelName>" + device.model + "</modelName><UDN>uuid:" + device.uuid +
         "</UDN></device></root>";
}

// Control point options for the namespace: searches and the group on "lo"
// only, short fetches, no wait before fetching a failed description again.
inline PLT_CtrlPointOptions LoopbackCtrlPointOptions() {
  PLT_CtrlPointOptions options;
  options.interfaces = [] { return std::vector<Ipv4Interface>{{"lo", if_nametoindex("lo"), INADDR_LOOPBACK}}; };
  options.fetchTimeoutSeconds = 3;
  options.retryDelay = std::chrono::milliseconds(0);
  return options;
}

// A UDP socket of a fake device, which sends from its own address, or the
// group listener on the SSDP port, which hears the searches.
class FakeSsdpSocket {
 public:
  // A search heard by the group listener: the message, its sender and the
  // address it was sent to (the group or the broadcast address).
  struct HeardSearch {
    SsdpMessage message;
    sockaddr_in from{};
    std::string destination;
  };

  static FakeSsdpSocket Device(const char* address) {
    FakeSsdpSocket socket;
    socket.bind(address, 0);
    in_addr outgoing{};
    inet_pton(AF_INET, address, &outgoing);
    setsockopt(socket.fd_, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
    return socket;
  }
  static FakeSsdpSocket GroupListener() {
    FakeSsdpSocket socket;
    const int on = 1;
    setsockopt(socket.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socket.bind("0.0.0.0", 1900);
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    request.imr_address.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(setsockopt(socket.fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request), 0);
    setsockopt(socket.fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    return socket;
  }

  FakeSsdpSocket(FakeSsdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FakeSsdpSocket& operator=(FakeSsdpSocket&&) = delete;
  ~FakeSsdpSocket() {
    if (fd_ >= 0) close(fd_);
  }

  void sendTo(const std::string& text, const sockaddr_in& to) const {
    ASSERT_GT(sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  }
  void sendToGroup(const std::string& text) const {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_addr.s_addr = inet_addr("239.255.255.250");
    group.sin_port = htons(1900);
    sendTo(text, group);
  }

  // An "ssdp:alive" of the device's target `nt`, described at `location`.
  void alive(const std::string& uuid, const std::string& location, int maxAge = 60,
             const std::string& nt = "upnp:rootdevice") const {
    sendToGroup(WriteSsdpMessage("NOTIFY * HTTP/1.1", {{"HOST", "239.255.255.250:1900"},
                                                       {"CACHE-CONTROL", "max-age=" + std::to_string(maxAge)},
                                                       {"LOCATION", location},
                                                       {"NT", nt},
                                                       {"NTS", "ssdp:alive"},
                                                       {"USN", "uuid:" + uuid + "::" + nt}}));
  }
  void byebye(const std::string& uuid) const {
    sendToGroup(WriteSsdpMessage("NOTIFY * HTTP/1.1", {{"HOST", "239.255.255.250:1900"},
                                                       {"NT", "upnp:rootdevice"},
                                                       {"NTS", "ssdp:byebye"},
                                                       {"USN", "uuid:" + uuid + "::upnp:rootdevice"}}));
  }

  // The next search heard within `limit` (group listener only).
  std::optional<HeardSearch> nextSearch(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return searchBefore(std::chrono::steady_clock::now() + limit);
  }
  // The destination addresses of every search heard within `limit`.
  std::vector<std::string> searchDestinations(std::chrono::milliseconds limit) const {
    std::vector<std::string> destinations;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::optional<HeardSearch> search = searchBefore(deadline)) destinations.push_back(search->destination);
    return destinations;
  }

 private:
  FakeSsdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  void bind(const char* address, uint16_t port) const {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    local.sin_port = htons(port);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  }

  std::optional<HeardSearch> searchBefore(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buffer[9000];
      char control[256];
      HeardSearch search;
      iovec data{buffer, sizeof buffer};
      msghdr header{};
      header.msg_name = &search.from;
      header.msg_namelen = sizeof search.from;
      header.msg_iov = &data;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(fd_, &header, 0);
      if (got <= 0) return std::nullopt;
      for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
          in_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(item), sizeof info);
          char text[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
          search.destination = text;
        }
      }
      std::optional<SsdpMessage> message = ParseSsdpMessage(std::string_view(buffer, static_cast<size_t>(got)));
      if (message && message->kind == SsdpMessage::Kind::Search) {
        search.message = std::move(*message);
        return search;
      }
    }
  }

  int fd_ = -1;
};
