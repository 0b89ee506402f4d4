/*
 * Runs a set of UPnP devices and control points on one shared SSDP socket. Members added before
 * Start are only listed and get the socket when Start opens it; those added later are started at
 * once. Start either brings up everything or stops what it had started and closes the socket, and
 * Stop takes it all down in the reverse order of kinds.
 */
#include "kit/PLT_UPnP.h"

#include <algorithm>

#include "kit/SsdpSocket.h"

// Stop does nothing when not started, so an earlier explicit Stop is fine.
PLT_UPnP::~PLT_UPnP() { Stop(); }

NPT_Result PLT_UPnP::AddDevice(const PLT_DeviceHostReference& device) {
  // Duplicates are found by pointer: two separate objects describing the same device both pass.
  if (!device || std::find(devices_.begin(), devices_.end(), device) != devices_.end()) {
    return NPT_ERROR_INVALID_PARAMETERS;
  }
  if (started_) {
    device->SetSsdpSocket(ssdp_);
    const NPT_Result result = device->Start();
    // A device that fails to start is not listed, so Stop will not touch it and the caller may add
    // it again.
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
    ctrlPoint->SetSsdpSocket(ssdp_);
    const NPT_Result result = ctrlPoint->Start();
    if (result != NPT_SUCCESS) return result;
  }
  ctrlPoints_.push_back(ctrlPoint);
  return NPT_SUCCESS;
}

NPT_Result PLT_UPnP::Start() {
  if (started_) return NPT_ERROR_INVALID_STATE;
  auto ssdp = std::make_shared<SsdpSocket>(SsdpSocket::Options{ssdpPort_});
  switch (ssdp->Open()) {
    case SsdpSocket::OpenResult::Opened:
      break;
    case SsdpSocket::OpenResult::AddressInUse:
      return NPT_ERROR_ADDRESS_IN_USE;
    case SsdpSocket::OpenResult::Failed:
      return NPT_ERROR_BIND_FAILED;
  }
  ssdp_ = ssdp;
  for (const PLT_DeviceHostReference& device : devices_) device->SetSsdpSocket(ssdp);
  for (const PLT_CtrlPointReference& ctrlPoint : ctrlPoints_) ctrlPoint->SetSsdpSocket(ssdp);
  // Dropping the socket while started_ is still false lets a later Start try again with a new one.
  const auto failed = [this](NPT_Result result) {
    ssdp_->Close();
    ssdp_.reset();
    return result;
  };
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const NPT_Result result = devices_[i]->Start();
    if (result != NPT_SUCCESS) {
      // If the third device fails, i is 2 and devices 0 and 1 are stopped; the failed one is not.
      for (std::size_t j = 0; j < i; ++j) devices_[j]->Stop();
      return failed(result);
    }
  }
  for (std::size_t i = 0; i < ctrlPoints_.size(); ++i) {
    const NPT_Result result = ctrlPoints_[i]->Start();
    if (result != NPT_SUCCESS) {
      for (std::size_t j = 0; j < i; ++j) ctrlPoints_[j]->Stop();
      // Control points start only after every device has, so all devices are running here and all
      // must stop.
      for (const PLT_DeviceHostReference& device : devices_) device->Stop();
      return failed(result);
    }
  }
  started_ = true;
  return NPT_SUCCESS;
}

NPT_Result PLT_UPnP::Stop() {
  if (!started_) return NPT_SUCCESS;
  // The lists are kept, so a later Start brings the same members up again. The socket closes last
  // because the members share it until they have stopped.
  for (const PLT_CtrlPointReference& ctrlPoint : ctrlPoints_) ctrlPoint->Stop();
  for (const PLT_DeviceHostReference& device : devices_) device->Stop();
  ssdp_->Close();
  ssdp_.reset();
  started_ = false;
  return NPT_SUCCESS;
}
