// Test helper: a UDP socket on the SSDP group or port, for tests that run
// inside a private network namespace (loopback only): a listener on the SSDP
// port in the group, or a searcher on a port of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kit/SsdpMessage.h"

// A UDP socket of the test: a listener on the SSDP port in the group, or a
// searcher on a port of its own.
class UdpProbe {
  using Clock = std::chrono::steady_clock;

 public:
  static UdpProbe GroupListener() {
    UdpProbe probe;
    const int on = 1;
    setsockopt(probe.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    probe.bind(1900);
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    request.imr_address.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(setsockopt(probe.fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request), 0);
    return probe;
  }
  static UdpProbe Searcher() {
    UdpProbe probe;
    probe.bind(0);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(probe.fd_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    return probe;
  }

  UdpProbe(UdpProbe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~UdpProbe() {
    if (fd_ >= 0) close(fd_);
  }

  void sendToGroup(const std::string& text) const {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_addr.s_addr = inet_addr("239.255.255.250");
    group.sin_port = htons(1900);
    ASSERT_GT(sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group), 0);
  }

  // A unicast datagram to `address` (dotted) on the SSDP port.
  void sendTo(const char* address, const std::string& text) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(address);
    to.sin_port = htons(1900);
    ASSERT_GT(sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }

  // Messages received until `enough` holds for them or `limit` passes.
  std::vector<SsdpMessage> receive(const std::function<bool(const std::vector<SsdpMessage>&)>& enough,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::vector<SsdpMessage> messages;
    const auto deadline = Clock::now() + limit;
    while (!enough(messages)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) break;
      char buffer[9000];
      const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
      if (size <= 0) break;
      if (auto message = ParseSsdpMessage(std::string_view(buffer, static_cast<size_t>(size)))) {
        messages.push_back(std::move(*message));
      }
    }
    return messages;
  }

 private:
  UdpProbe() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  void bind(uint16_t port) const {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  }

  int fd_ = -1;
};

