/*
 * Turns the XML of a device description into device data in stages: parse, check the required
 * elements, then fill in the fields, services and URL base. A failure returns null before any
 * device data is made, and error is written in that case alone.
 */
#include "kit/UpnpDeviceDescription.h"

#include <exception>
#include <memory>
#include <vector>

#include "foundation/text/StringUtils.h"
#include "foundation/xml/Xml.h"

namespace {

// A missing child and an empty one both give an empty string, so callers cannot tell them apart.
std::string ChildText(const XmlNode& parent, const char* name) {
  const std::shared_ptr<XmlNode> child = parent.getChild(name);
  return child ? std::string(TrimAsciiWhitespace(child->getText())) : std::string();
}

}  // namespace

PLT_DeviceDataReference ParseDeviceDescription(const std::string& text, const NPT_HttpUrl& location,
                                               std::string& error) {
  std::unique_ptr<XmlDocument> document;
  try {
    document = std::make_unique<XmlDocument>(text, XmlDocument::Untrusted{});
  } catch (const std::exception& e) {
    error = std::string("not well-formed: ") + e.what();
    return nullptr;
  }
  const std::shared_ptr<XmlNode> root = document->getRootElement();
  if (!root || root->isNull() || root->getName() != "root") {
    error = "no <root> element";
    return nullptr;
  }
  const std::shared_ptr<XmlNode> device = root->getChild("device");
  if (!device) {
    error = "no <device> element";
    return nullptr;
  }
  const std::string type = ChildText(*device, "deviceType");
  std::string udn = ChildText(*device, "UDN");
  // The prefix is matched in any letter case: "UUID:abc" becomes "abc". A bare "uuid:" becomes
  // empty and is refused below as having no UDN.
  if (udn.size() >= 5 && EqualsIgnoringAsciiCase(std::string_view(udn).substr(0, 5), "uuid:")) udn.erase(0, 5);
  if (type.empty() || udn.empty()) {
    error = type.empty() ? "no deviceType" : "no UDN";
    return nullptr;
  }

  auto data = std::make_shared<PLT_DeviceData>(udn, type, ChildText(*device, "friendlyName"), location.GetPort());
  {
    // The lock covers just the direct writes to the fields and is released before the services and
    // URLs are set.
    std::lock_guard lock(data->GetLock());
    PLT_DeviceFields& fields = data->GetFields();
    fields.manufacturer = ChildText(*device, "manufacturer");
    fields.manufacturerURL = ChildText(*device, "manufacturerURL");
    fields.modelDescription = ChildText(*device, "modelDescription");
    fields.modelName = ChildText(*device, "modelName");
    fields.modelNumber = ChildText(*device, "modelNumber");
    fields.modelURL = ChildText(*device, "modelURL");
    fields.serialNumber = ChildText(*device, "serialNumber");
  }
  if (const std::shared_ptr<XmlNode> services = device->getChild("serviceList")) {
    std::size_t count = 0;
    for (const XmlNode& service : services->getChildElements()) {
      if (service.getName() != "service") continue;
      // Counts service elements alone; the 65th ends the loop, and the device is still returned
      // with the first 64.
      if (++count > kMaxDescribedServices) break;
      data->AddService(std::make_shared<PLT_Service>(ChildText(service, "serviceType"), ChildText(service, "serviceId"),
                                                     ChildText(service, "SCPDURL"), ChildText(service, "controlURL"),
                                                     ChildText(service, "eventSubURL")));
    }
  }

  // A URL base on another host would let the device speak for that host.
  NPT_HttpUrl urlBase(ChildText(*root, "URLBase"));
  // Hosts are compared, not ports, so a base on another port of the same host is kept. The
  // fallback has the host and port of location with the path "/", whatever path the description
  // came from.
  if (!urlBase.IsValid() || urlBase.GetHost() != location.GetHost()) {
    urlBase = NPT_HttpUrl(location.GetHost(), location.GetPort(), "/");
  }
  data->SetURLBase(urlBase);
  data->SetDescriptionUrl(location);
  return data;
}
