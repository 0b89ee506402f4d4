// The device side of SSDP for one root device: "ssdp:alive" notifications
// on every interface when started and again before half the lease has
// passed, "ssdp:byebye" when stopped, and unicast answers to M-SEARCH
// requests: after a random delay within the searcher's MX (at most 5 s) for
// a search sent to the group, at once for one sent to the device's address.
//
// Searches arrive through the engine's SSDP socket (kit/SsdpSocket.h), which
// the announcements and answers also leave from; an advertiser started
// without one opens a socket of its own.
//
// Threading: Start and Stop are called from one owning thread. Searches are
// taken on the socket's thread; announcements and answers go out on the
// advertiser's own thread, "TMS SSDP Device", which Stop joins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/Ipv4Interfaces.h"
#include "kit/SsdpTargets.h"

class SsdpSocket;

// What the device announces.
struct SsdpAdvertisement {
  std::vector<SsdpTarget> targets;  // RootDeviceTargets(...)
  uint16_t httpPort = 0;            // the port of the description server
  std::string descriptionPath;      // "/..." on that server
  int leaseSeconds = 1800;          // CACHE-CONTROL max-age
  std::string serverText;           // SERVER header, SsdpServerText(...)
  // Sends "ssdp:byebye" for every target before the first "ssdp:alive", so
  // that control points forget what an earlier run announced.
  bool byeByeFirst = false;
};

struct SsdpAdvertiserOptions {
  uint16_t port = 1900;  // the SSDP port; tests in a private namespace keep it
  // The engine's SSDP socket, open; null: the advertiser opens its own on `port`.
  std::shared_ptr<SsdpSocket> socket;
  // The interfaces to announce on; asked again at every announcement round.
  std::function<std::vector<Ipv4Interface>()> interfaces = ListIpv4Interfaces;
  // Searches handled per sender and second; more are dropped.
  unsigned searchesPerSecond = 10;
  // Answers waiting for their delay at once; searches beyond are dropped.
  unsigned maxPendingAnswers = 256;
};

// "Linux/<kernel release> UPnP/1.0 <product>/<version>".
std::string SsdpServerText(const std::string& product, const std::string& version);

class SsdpDeviceAdvertiser {
 public:
  enum class StartResult { Started, AddressInUse, Failed };

  SsdpDeviceAdvertiser(SsdpAdvertisement advertisement, SsdpAdvertiserOptions options = {});
  // Stops first when still running.
  ~SsdpDeviceAdvertiser();
  SsdpDeviceAdvertiser(const SsdpDeviceAdvertiser&) = delete;
  SsdpDeviceAdvertiser& operator=(const SsdpDeviceAdvertiser&) = delete;

  // Takes the engine's SSDP socket (or binds the SSDP port itself), joins the
  // SSDP group on every interface, sends the first "ssdp:alive" round and
  // starts answering searches. AddressInUse when another program holds the
  // port exclusively; Failed for any other socket error (logged). Starting
  // twice fails.
  StartResult Start();

  // Stops taking searches, ends the thread (bounded: it only waits for its
  // next due time or the stop), then sends "ssdp:byebye" for every target on
  // every interface. Safe to call twice.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
