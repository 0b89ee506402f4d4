// IPv4 addresses and socket addresses as the layer passes them to handlers;
// written as dotted text and "a.b.c.d:port".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class NPT_IpAddress {
 public:
  static const NPT_IpAddress Any;       // 0.0.0.0
  static const NPT_IpAddress Loopback;  // 127.0.0.1

  NPT_IpAddress() = default;
  // From the address in host byte order (127.0.0.1 is 0x7f000001).
  explicit NPT_IpAddress(uint32_t hostOrder) : address_(hostOrder) {}

  // Parses dotted text; false (and the address unchanged) when it is not one.
  bool Parse(std::string_view text);
  uint32_t AsLong() const { return address_; }
  std::string ToString() const;

  friend bool operator==(const NPT_IpAddress&, const NPT_IpAddress&) = default;

 private:
  uint32_t address_ = 0;
};

class NPT_SocketAddress {
 public:
  NPT_SocketAddress() = default;
  NPT_SocketAddress(const NPT_IpAddress& address, uint16_t port) : address_(address), port_(port) {}

  const NPT_IpAddress& GetIpAddress() const { return address_; }
  uint16_t GetPort() const { return port_; }
  // "a.b.c.d:port"
  std::string ToString() const;

  friend bool operator==(const NPT_SocketAddress&, const NPT_SocketAddress&) = default;

 private:
  NPT_IpAddress address_;
  uint16_t port_ = 0;
};
