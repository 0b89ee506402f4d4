// The SSDP port of one engine: a single UDP socket bound to the SSDP port and
// joined to the group, shared by the hosted devices and the control points.
// Linux hands a unicast datagram to only one of several sockets bound to the
// same port, so every SSDP datagram this process receives must arrive on one
// socket and be passed on by its kind: searches ("M-SEARCH") to the devices,
// notifications ("NOTIFY") to the control points. Devices also send their
// announcements and search answers from it, out of the interface they name.
//
// When the socket fails while running (a poll error), the failure is logged
// and the socket is opened again, a bounded number of times with growing
// pauses, so that the devices stay announced.
//
// Threading: Open and Close from the owner; AddReceiver, RemoveReceiver,
// JoinGroup and Send from any thread. Receivers run on the socket's thread
// "TMS SSDP", one call at a time, and must not block or remove themselves.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/Ipv4Interfaces.h"
#include "kit/SsdpMessage.h"

class SsdpSocket {
 public:
  enum class OpenResult { Opened, AddressInUse, Failed };
  // A datagram received: the parsed message, its sender, the address of ours
  // it reached (the receiving interface's), and whether it was sent to that
  // address itself rather than to the group or a broadcast address.
  using Receiver = std::function<void(const SsdpMessage& message, const sockaddr_in& from, uint32_t localAddress,
                                      bool unicast)>;

  struct Options {
    uint16_t port = 1900;
    // Reopening after a failure: attempts, and the pause before the first
    // (doubled after each failed attempt).
    int reopenAttempts = 6;
    std::chrono::milliseconds reopenPause{1000};
  };

  explicit SsdpSocket(Options options);
  SsdpSocket() : SsdpSocket(Options{}) {}
  // Close().
  ~SsdpSocket();
  SsdpSocket(const SsdpSocket&) = delete;
  SsdpSocket& operator=(const SsdpSocket&) = delete;

  // Binds the port (shared with other programs that allow it) and starts the
  // thread. AddressInUse when another program holds the port exclusively.
  OpenResult Open();
  // Ends the thread; receivers are not called afterwards. Idempotent.
  void Close();
  bool IsOpen() const;
  uint16_t GetPort() const { return options_.port; }

  // Receivers of one kind of message (Search or Notify). The id removes it;
  // RemoveReceiver waits for a call in progress.
  int AddReceiver(SsdpMessage::Kind kind, Receiver receiver);
  void RemoveReceiver(int id);

  // Joins the group on these interfaces (again after a reopen); joining an
  // interface twice does no harm.
  void JoinGroup(const std::vector<Ipv4Interface>& interfaces);
  // Sends one datagram from the SSDP port, out of the interface of `source`
  // with that source address (0: the kernel's choice). False (logged at
  // debug) when it could not be sent.
  bool Send(const std::string& text, const sockaddr_in& to, const Ipv4Interface* source);

 private:
  class Impl;
  const Options options_;
  std::shared_ptr<Impl> impl_;
};
