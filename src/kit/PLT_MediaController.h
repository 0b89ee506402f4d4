// A media controller on a control point: keeps the media renderers that the
// control point finds (devices of type
// "urn:schemas-upnp-org:device:MediaRenderer:<n>") that its delegate accepts,
// and tells the delegate when one goes away. Subclasses see every device
// through OnDeviceAdded and OnDeviceRemoved and end their overrides by
// calling these.
//
// Threading: the control point calls OnDeviceAdded and OnDeviceRemoved on its
// thread; GetMediaRenderers and SetDelegate from any thread. The controller
// must outlive its registration: its destructor unregisters it (and waits for
// a call in progress), so a subclass that must not be called while it is
// being destroyed unregisters first (StopListening).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kit/PLT_CtrlPoint.h"
#include "kit/PLT_MediaControllerDelegate.h"

class PLT_MediaController : public PLT_CtrlPointListener {
 public:
  explicit PLT_MediaController(PLT_CtrlPointReference ctrlPoint, PLT_MediaControllerDelegate* delegate = nullptr);
  ~PLT_MediaController() override;
  PLT_MediaController(const PLT_MediaController&) = delete;
  PLT_MediaController& operator=(const PLT_MediaController&) = delete;

  void SetDelegate(PLT_MediaControllerDelegate* delegate);
  const PLT_CtrlPointReference& GetCtrlPoint() const { return ctrlPoint_; }
  // Unregisters from the control point; no call arrives afterwards.
  void StopListening();

  // The renderers kept, by UDN order.
  std::vector<PLT_DeviceDataReference> GetMediaRenderers() const;

  // PLT_CtrlPointListener. Always NPT_SUCCESS.
  NPT_Result OnDeviceAdded(PLT_DeviceDataReference& device) override;
  NPT_Result OnDeviceRemoved(PLT_DeviceDataReference& device) override;

 private:
  const PLT_CtrlPointReference ctrlPoint_;
  mutable std::mutex mutex_;
  PLT_MediaControllerDelegate* delegate_;                     // guarded by mutex_
  std::map<std::string, PLT_DeviceDataReference> renderers_;  // guarded by mutex_, by UDN
};
