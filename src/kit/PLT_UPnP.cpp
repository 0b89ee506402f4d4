#include "kit/PLT_UPnP.h"

#include <algorithm>

PLT_UPnP::~PLT_UPnP() { Stop(); }

NPT_Result PLT_UPnP::AddDevice(const PLT_DeviceHostReference& device) {
  if (!device || std::find(devices_.begin(), devices_.end(), device) != devices_.end()) {
    return NPT_ERROR_INVALID_PARAMETERS;
  }
  if (started_) {
    const NPT_Result result = device->Start();
    if (result != NPT_SUCCESS) return result;
  }
  devices_.push_back(device);
  return NPT_SUCCESS;
}

NPT_Result PLT_UPnP::AddCtrlPoint(const PLT_CtrlPointReference& ctrlPoint) {
  if (!ctrlPoint || std::find(ctrlPoints_.begin(), ctrlPoints_.end(), ctrlPoint) != ctrlPoints_.end()) {
    return NPT_ERROR_INVALID_PARAMETERS;
  }
  if (started_) {
    const NPT_Result result = ctrlPoint->Start();
    if (result != NPT_SUCCESS) return result;
  }
  ctrlPoints_.push_back(ctrlPoint);
  return NPT_SUCCESS;
}

NPT_Result PLT_UPnP::Start() {
  if (started_) return NPT_ERROR_INVALID_STATE;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const NPT_Result result = devices_[i]->Start();
    if (result != NPT_SUCCESS) {
      for (std::size_t j = 0; j < i; ++j) devices_[j]->Stop();
      return result;
    }
  }
  for (std::size_t i = 0; i < ctrlPoints_.size(); ++i) {
    const NPT_Result result = ctrlPoints_[i]->Start();
    if (result != NPT_SUCCESS) {
      for (std::size_t j = 0; j < i; ++j) ctrlPoints_[j]->Stop();
      for (const PLT_DeviceHostReference& device : devices_) device->Stop();
      return result;
    }
  }
  started_ = true;
  return NPT_SUCCESS;
}

NPT_Result PLT_UPnP::Stop() {
  if (!started_) return NPT_SUCCESS;
  for (const PLT_CtrlPointReference& ctrlPoint : ctrlPoints_) ctrlPoint->Stop();
  for (const PLT_DeviceHostReference& device : devices_) device->Stop();
  started_ = false;
  return NPT_SUCCESS;
}
