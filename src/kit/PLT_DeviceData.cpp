/*
 * Keeps a root device's identity, fields, services and lease, and writes them out as the UPnP
 * description XML. AddService relies on FindServiceByType to hold one service per type, and the
 * writer lists services in the order they were added. The device mutex is taken for writing the
 * document but not by AddService or SetLeaseTime, so those calls belong before the device starts.
 */
#include "kit/PLT_DeviceData.h"

#include <algorithm>

#include "foundation/xml/XmlWriter.h"

PLT_DeviceData::PLT_DeviceData(std::string_view uuid, std::string_view deviceType, std::string_view friendlyName,
                               uint16_t port)
    : uuid_(uuid), deviceType_(deviceType), port_(port) {
  fields_.friendlyName = friendlyName;
}

NPT_Result PLT_DeviceData::AddService(const PLT_ServiceReference& service) {
  // The null test has to come first, since the type lookup dereferences the service. With null
  // refused here, the loops over services_ need no check of their own.
  if (!service || FindServiceByType(service->GetServiceType())) return NPT_ERROR_INVALID_PARAMETERS;
  services_.push_back(service);
  return NPT_SUCCESS;
}

PLT_ServiceReference PLT_DeviceData::FindServiceByType(std::string_view serviceType) const {
  for (const PLT_ServiceReference& service : services_) {
    // The whole string must match, so types that differ just in a version suffix, such as ":1" and
    // ":2", count as different services.
    if (service->GetServiceType() == serviceType) return service;
  }
  return nullptr;
}

void PLT_DeviceData::SetLeaseTime(NPT_TimeInterval lease, NPT_TimeStamp /*lastUpdate*/) {
  // A zero or negative lease is raised to 1 second, while 1800 seconds stays as it is.
  lease_ = NPT_TimeInterval::FromSeconds(std::max<int64_t>(lease.ToSeconds(), 1));
}

NPT_HttpUrl PLT_DeviceData::GetURLBase(const NPT_HttpRequestContext& context) const {
  // The address is the local end of this client's connection, so on a host with several interfaces
  // the URL suits the client that asked.
  return NPT_HttpUrl(context.GetLocalAddress().GetIpAddress().ToString(), port_, "/");
}

std::string PLT_DeviceData::WriteDescription(std::string_view friendlyName) const {
  // The mutex is recursive, so a caller that already holds GetLock can call this.
  std::lock_guard lock(lock_);
  XmlWriter writer;
  writer.Declaration();
  writer.Start("root");
  writer.Attribute("xmlns", "urn:schemas-upnp-org:device-1-0");
  writer.Attribute("xmlns:dlna", "urn:schemas-dlna-org:device-1-0");
  writer.Start("specVersion");
  writer.TextElement("major", "1");
  writer.TextElement("minor", "0");
  writer.End();
  writer.Start("device");
  writer.TextElement("deviceType", deviceType_);
  writer.TextElement("friendlyName", friendlyName);
  writer.TextElement("manufacturer", fields_.manufacturer);
  writer.TextElement("manufacturerURL", fields_.manufacturerURL);
  writer.TextElement("modelDescription", fields_.modelDescription);
  writer.TextElement("modelName", fields_.modelName);
  if (!fields_.modelNumber.empty()) writer.TextElement("modelNumber", fields_.modelNumber);
  writer.TextElement("modelURL", fields_.modelURL);
  if (!fields_.serialNumber.empty()) writer.TextElement("serialNumber", fields_.serialNumber);
  // uuid_ is kept bare; a value that already had the prefix would come out with "uuid:" twice.
  writer.TextElement("UDN", "uuid:" + uuid_);
  if (!fields_.dlnaDoc.empty()) writer.TextElement("dlna:X_DLNADOC", fields_.dlnaDoc);
  if (!fields_.dlnaCap.empty()) writer.TextElement("dlna:X_DLNACAP", fields_.dlnaCap);
  if (!fields_.aggregationFlags.empty()) {
    writer.Start("av:aggregationFlags");
    writer.Attribute("xmlns:av", "urn:schemas-sonycom:av");
    writer.Text(fields_.aggregationFlags);
    writer.End();
  }
  if (!icons_.empty()) {
    writer.Start("iconList");
    for (const PLT_DeviceIcon& icon : icons_) {
      writer.Start("icon");
      writer.TextElement("mimetype", icon.m_MimeType);
      writer.TextElement("width", std::to_string(icon.m_Width));
      writer.TextElement("height", std::to_string(icon.m_Height));
      writer.TextElement("depth", std::to_string(icon.m_Depth));
      writer.TextElement("url", icon.m_UrlPath);
      writer.End();
    }
    writer.End();
  }
  writer.Start("serviceList");
  for (const PLT_ServiceReference& service : services_) {
    writer.Start("service");
    writer.TextElement("serviceType", service->GetServiceType());
    writer.TextElement("serviceId", service->GetServiceID());
    writer.TextElement("SCPDURL", service->GetSCPDURL());
    writer.TextElement("controlURL", service->GetControlURL());
    writer.TextElement("eventSubURL", service->GetEventSubURL());
    writer.End();
  }
  // serviceList, device and root are still open at this point, so Finish has to close three
  // levels.
  writer.Finish();
  return writer.take();
}
