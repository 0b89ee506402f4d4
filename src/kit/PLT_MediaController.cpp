/*
 * Narrows the control point's device notices to media renderers and keeps the accepted ones in a
 * map. An arriving device passes the type check, then the delegate, then enters the map. A leaving
 * one is erased first, so the delegate hears only of devices that were kept. The mutex guards the
 * map and the delegate pointer, and is released before each delegate call.
 */
#include "kit/PLT_MediaController.h"

#include "foundation/text/StringUtils.h"

namespace {

bool IsMediaRenderer(const std::string& deviceType) {
  constexpr std::string_view kPrefix = "urn:schemas-upnp-org:device:MediaRenderer:";
  // The strict size comparison demands something after the last colon: "...MediaRenderer:1"
  // passes, the bare prefix does not.
  return deviceType.size() > kPrefix.size() &&
         EqualsIgnoringAsciiCase(std::string_view(deviceType).substr(0, kPrefix.size()), kPrefix);
}

}  // namespace

PLT_MediaController::PLT_MediaController(PLT_CtrlPointReference ctrlPoint, PLT_MediaControllerDelegate* delegate)
    : ctrlPoint_(std::move(ctrlPoint)), delegate_(delegate) {
  if (ctrlPoint_) ctrlPoint_->AddListener(this);
}

PLT_MediaController::~PLT_MediaController() { StopListening(); }

void PLT_MediaController::StopListening() {
  if (ctrlPoint_) ctrlPoint_->RemoveListener(this);
}

void PLT_MediaController::SetDelegate(PLT_MediaControllerDelegate* delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

std::vector<PLT_DeviceDataReference> PLT_MediaController::GetMediaRenderers() const {
  std::lock_guard lock(mutex_);
  std::vector<PLT_DeviceDataReference> renderers;
  for (const auto& [uuid, device] : renderers_) renderers.push_back(device);
  return renderers;
}

NPT_Result PLT_MediaController::OnDeviceAdded(PLT_DeviceDataReference& device) {
  if (!device || !IsMediaRenderer(device->GetType())) return NPT_SUCCESS;
  PLT_MediaControllerDelegate* delegate = nullptr;
  {
    // Copying the pointer lets the delegate call GetMediaRenderers or SetDelegate without
    // deadlocking on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    delegate = delegate_;
  }
  // The control point calls one listener at a time, so the delegate's answer
  // cannot race another notice about the same device.
  if (delegate == nullptr || !delegate->OnMRAdded(device)) return NPT_SUCCESS;
  std::lock_guard lock(mutex_);
  // A repeated UUID replaces the stored reference.
  renderers_[device->GetUUID()] = device;
  return NPT_SUCCESS;
}

NPT_Result PLT_MediaController::OnDeviceRemoved(PLT_DeviceDataReference& device) {
  if (!device) return NPT_SUCCESS;
  PLT_MediaControllerDelegate* delegate = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (renderers_.erase(device->GetUUID()) == 0) return NPT_SUCCESS;
    delegate = delegate_;
  }
  if (delegate != nullptr) delegate->OnMRRemoved(device);
  return NPT_SUCCESS;
}
