// A raw loopback TCP client for tests of HTTP servers: it sends exact bytes
// and reads back exactly what the server sends, with every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <algorithm>

class RawHttpConnection {
 public:
  // `from`: the local address to connect from (any 127.x.y.z works on the
  // loopback device without setup), or null for the system's choice.
  explicit RawHttpConnection(uint16_t port, const char* address = "127.0.0.1", const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind failed");
      }
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &target.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  ~RawHttpConnection() { close(); }
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  void send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // Everything until the server closes (or `limit` passes, or `max` bytes).
  std::string readUntilClose(std::chrono::milliseconds limit = std::chrono::seconds(10),
                             size_t max = 64 * 1024 * 1024) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (data.size() < max) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        closedByPeer_ = true;
        break;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }

  // At least `count` bytes (fewer when the server closes or time runs out).
  std::string readAtLeast(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (data.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof(buffer), count - data.size()), 0);
      if (got <= 0) {
        closedByPeer_ = true;
        break;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }

  bool closedByPeer() const { return closedByPeer_; }

  uint16_t localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }

  // Closes at once; with `reset`, the server sees a reset instead of an end.
  void close(bool reset = false) {
    if (fd_ < 0) return;
    if (reset) {
      const linger option{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool closedByPeer_ = false;
};
