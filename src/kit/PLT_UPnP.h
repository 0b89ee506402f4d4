// The engine: holds the hosted devices and the control points, starts them
// together and stops them together.
//
// Threading: AddDevice, AddCtrlPoint, Start and Stop from one controlling
// thread (the program's main thread).
#pragma once

#include <memory>
#include <vector>

#include "kit/NptTypes.h"
#include "kit/PLT_CtrlPoint.h"
#include "kit/PLT_DeviceHost.h"

class PLT_UPnP {
 public:
  PLT_UPnP() = default;
  // Stop().
  ~PLT_UPnP();
  PLT_UPnP(const PLT_UPnP&) = delete;
  PLT_UPnP& operator=(const PLT_UPnP&) = delete;

  // Adds a device, started with the engine (at once when it already runs).
  // NPT_ERROR_INVALID_PARAMETERS for an empty reference or one added before.
  NPT_Result AddDevice(const PLT_DeviceHostReference& device);
  // Adds a control point, started with the engine (at once when it already
  // runs). NPT_ERROR_INVALID_PARAMETERS for an empty reference or one added
  // before.
  NPT_Result AddCtrlPoint(const PLT_CtrlPointReference& ctrlPoint);

  // Opens the SSDP port (one socket, shared by the devices and the control
  // points), then starts every device (its HTTP listener, then SSDP: the
  // first announcements go out), then every control point. NPT_ERROR_ADDRESS_IN_USE when the SSDP port or
  // a device's HTTP port is taken; on any failure whatever was started is
  // stopped again. NPT_ERROR_INVALID_STATE when already started.
  NPT_Result Start();
  // Stops the control points (their fetches in flight end within the fetch
  // timeout), then every device (bye-bye, listeners, event thread), each
  // stop bounded by its grace periods and timeouts. Idempotent.
  NPT_Result Stop();

  bool IsRunning() const { return started_; }

  // The SSDP port (tests in a private namespace keep the default).
  // REQUIRES: before Start.
  void SetSsdpPort(uint16_t port) { ssdpPort_ = port; }

 private:
  std::shared_ptr<SsdpSocket> ssdp_;
  std::vector<PLT_DeviceHostReference> devices_;
  std::vector<PLT_CtrlPointReference> ctrlPoints_;
  bool started_ = false;
  uint16_t ssdpPort_ = 1900;
};
