// The control point: finds the root devices on the network and keeps track
// of them. It listens for "ssdp:alive" and "ssdp:byebye" notifications on the
// SSDP port and, once discovery is on (Discover), sends repeating searches
// and fetches the description of every device that answers or announces
// itself. Devices are keyed by the uuid of their USN:
//   - a new uuid: its LOCATION is fetched; once the description is read the
//     listeners get OnDeviceAdded;
//   - a known uuid: its lease is renewed from CACHE-CONTROL max-age;
//   - a known uuid at another LOCATION: fetched again and reported again
//     through OnDeviceAdded;
//   - "ssdp:byebye", or a lease that runs out: OnDeviceRemoved (for a device
//     that was reported) and the uuid is forgotten.
// Without Discover the control point only listens: it tracks and fetches
// nothing.
//
// What a device is trusted with: a LOCATION is fetched only over http and
// only from the address the announcement came from; the description must
// name the announced uuid; its size and the fetch time are bounded; the
// devices tracked and the fetches in flight are capped. A failed fetch is
// tried again on a later announcement of the device.
//
// Threading: Start and Stop from the engine's thread; Discover, AddListener
// and RemoveListener from any thread. Everything else runs on the control
// point's thread "TMS SSDP CP" (which calls the listeners) and on one short
// thread per description fetch.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/Ipv4Interfaces.h"
#include "kit/NPT_HttpUrl.h"
#include "kit/NPT_TimeStamp.h"
#include "kit/NptTypes.h"
#include "kit/PLT_DeviceData.h"

// Told about devices as they come and go; called on the control point's
// thread, one call at a time.
class PLT_CtrlPointListener {
 public:
  virtual ~PLT_CtrlPointListener() = default;
  virtual NPT_Result OnDeviceAdded(PLT_DeviceDataReference& device) = 0;
  virtual NPT_Result OnDeviceRemoved(PLT_DeviceDataReference& device) = 0;
};

class SsdpSocket;

struct PLT_CtrlPointOptions {
  uint16_t port = 1900;  // the SSDP port listened on; tests in a private namespace keep it
  // The engine's SSDP socket, open; null: the control point opens its own on `port`.
  std::shared_ptr<SsdpSocket> socket;
  // The interfaces the SSDP group is joined and searched on.
  std::function<std::vector<Ipv4Interface>()> interfaces = ListIpv4Interfaces;
  std::size_t maxDevices = 256;  // uuids tracked at once; more are ignored
  std::size_t maxFetches = 4;    // description fetches in flight at once
  int fetchTimeoutSeconds = 10;  // one whole fetch
  int64_t maxDescriptionBytes = 256 * 1024;
  int defaultLeaseSeconds = 1800;  // when CACHE-CONTROL has no usable max-age
  int maxLeaseSeconds = 86400;     // longer leases are cut to this
  // After a failed fetch a device is fetched again on an announcement no
  // sooner than this.
  std::chrono::milliseconds retryDelay{10000};
};

class PLT_CtrlPoint {
 public:
  explicit PLT_CtrlPoint(std::string_view searchTarget = "upnp:rootdevice");
  // Stop().
  virtual ~PLT_CtrlPoint();
  PLT_CtrlPoint(const PLT_CtrlPoint&) = delete;
  PLT_CtrlPoint& operator=(const PLT_CtrlPoint&) = delete;

  const std::string& GetSearchTarget() const { return searchTarget_; }

  // Test seam. REQUIRES: before Start.
  void SetOptions(PLT_CtrlPointOptions options);
  // The engine's SSDP socket. REQUIRES: before Start.
  void SetSsdpSocket(std::shared_ptr<SsdpSocket> socket);

  // Listens on the engine's SSDP socket (or binds the SSDP port itself),
  // joins the group and starts the thread; searches asked for earlier go out
  // at once.
  // NPT_ERROR_ADDRESS_IN_USE when another program holds the port
  // exclusively, NPT_ERROR_BIND_FAILED for other socket errors,
  // NPT_ERROR_INVALID_STATE when started already.
  NPT_Result Start();
  // Ends the thread and the fetches in flight (bounded by the fetch
  // timeout); listeners are not called afterwards. Idempotent.
  NPT_Result Stop();

  // Switches discovery on and adds a repeating search: "M-SEARCH" for
  // `target` with MX `mx` (1 to 5) to the IPv4 address and port of `url`,
  // sent at once (or at Start) and then every `frequency` (0: once). A
  // multicast destination is searched on every interface.
  // NPT_ERROR_INVALID_PARAMETERS when the URL's host is not an IPv4 address
  // or the target is empty.
  NPT_Result Discover(const NPT_HttpUrl& url = NPT_HttpUrl("239.255.255.250", 1900, "/*"),
                      std::string_view target = "upnp:rootdevice", int mx = 1,
                      NPT_TimeInterval frequency = NPT_TimeInterval::FromSeconds(50));

  // A listener stays registered until removed; RemoveListener waits for a
  // call in progress on another thread. NPT_ERROR_INVALID_PARAMETERS for null
  // or one already there (add), NPT_ERROR_NO_SUCH_ITEM (remove).
  NPT_Result AddListener(PLT_CtrlPointListener* listener);
  NPT_Result RemoveListener(PLT_CtrlPointListener* listener);

  // The devices reported and not removed, in no particular order.
  std::vector<PLT_DeviceDataReference> GetDevices() const;

 private:
  class Impl;
  const std::string searchTarget_;
  std::unique_ptr<Impl> impl_;
};

using PLT_CtrlPointReference = NPT_Reference<PLT_CtrlPoint>;
