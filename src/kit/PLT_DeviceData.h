// What a hosted root device is: its type and UDN, the description fields,
// icons and services, and its announcement lease. The device description
// document is written from these.
//
// Threading: the fields are guarded by the device's recursive mutex
// (GetLock); whoever changes them while the device serves holds it, and the
// description writer holds it while it reads them. Icons, services and the
// lease are set before the device starts and only read afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/NPT_HttpRequestContext.h"
#include "kit/NPT_HttpUrl.h"
#include "kit/NPT_TimeStamp.h"
#include "kit/NptTypes.h"
#include "kit/PLT_Service.h"

struct PLT_DeviceIcon {
  PLT_DeviceIcon(std::string mimeType = {}, int width = 0, int height = 0, int depth = 0, std::string url = {})
      : m_MimeType(std::move(mimeType)), m_Width(width), m_Height(height), m_Depth(depth), m_UrlPath(std::move(url)) {}
  std::string m_MimeType;
  int m_Width;
  int m_Height;
  int m_Depth;
  std::string m_UrlPath;
};

// The description fields that a device (or a per-client override) may set.
// Always written: friendlyName, manufacturer, manufacturerURL,
// modelDescription, modelName, modelURL. Written only when not empty:
// modelNumber, serialNumber, dlna:X_DLNADOC, dlna:X_DLNACAP and
// aggregationFlags (namespace "urn:schemas-sonycom:av").
struct PLT_DeviceFields {
  std::string friendlyName;
  std::string manufacturer;
  std::string manufacturerURL;
  std::string modelDescription;
  std::string modelName;
  std::string modelNumber;
  std::string modelURL;
  std::string serialNumber;
  std::string dlnaDoc;           // X_DLNADOC
  std::string dlnaCap;           // X_DLNACAP
  std::string aggregationFlags;  // aggregationFlags

  friend bool operator==(const PLT_DeviceFields&, const PLT_DeviceFields&) = default;
};

class PLT_DeviceData {
 public:
  static constexpr std::string_view kDescriptionPath = "/description.xml";

  // `uuid` is the bare UDN (written as "uuid:<UDN>").
  PLT_DeviceData(std::string_view uuid, std::string_view deviceType, std::string_view friendlyName,
                 uint16_t port);
  virtual ~PLT_DeviceData() = default;
  PLT_DeviceData(const PLT_DeviceData&) = delete;
  PLT_DeviceData& operator=(const PLT_DeviceData&) = delete;

  const std::string& GetUUID() const { return uuid_; }
  const std::string& GetType() const { return deviceType_; }
  uint16_t GetPort() const { return port_; }

  // The device mutex: guards the fields (see the header comment).
  std::recursive_mutex& GetLock() const { return lock_; }
  // REQUIRES: GetLock() held once the device serves.
  PLT_DeviceFields& GetFields() { return fields_; }
  const PLT_DeviceFields& GetFields() const { return fields_; }

  // REQUIRES: before the device starts.
  void AddIcon(const PLT_DeviceIcon& icon) { icons_.push_back(icon); }
  std::vector<PLT_DeviceIcon>& GetIcons() { return icons_; }
  const std::vector<PLT_DeviceIcon>& GetIcons() const { return icons_; }
  NPT_Result AddService(const PLT_ServiceReference& service);
  const std::vector<PLT_ServiceReference>& GetServices() const { return services_; }
  // The service of that type, or null.
  PLT_ServiceReference FindServiceByType(std::string_view serviceType) const;

  // The lease of announcements (CACHE-CONTROL max-age), whole seconds of
  // it, at least 1; `lastUpdate` is accepted for the caller's sake.
  void SetLeaseTime(NPT_TimeInterval lease, NPT_TimeStamp lastUpdate = NPT_TimeStamp());
  NPT_TimeInterval GetLeaseTime() const { return lease_; }

  // "http://<address the client reached>:<port>/".
  NPT_HttpUrl GetURLBase(const NPT_HttpRequestContext& context) const;

  // A discovered device: the URL its relative URLs are resolved against and
  // the description's own URL (LOCATION). REQUIRES: set before the device is
  // handed out, only read afterwards.
  void SetURLBase(const NPT_HttpUrl& urlBase) { urlBase_ = urlBase; }
  const NPT_HttpUrl& GetURLBase() const { return urlBase_; }
  void SetDescriptionUrl(const NPT_HttpUrl& url) { descriptionUrl_ = url; }
  const NPT_HttpUrl& GetDescriptionUrl() const { return descriptionUrl_; }

  // The description document from the current fields, with `friendlyName`
  // in place of the field's value. Takes the device mutex.
  std::string WriteDescription(std::string_view friendlyName) const;

 private:
  const std::string uuid_;
  const std::string deviceType_;
  const uint16_t port_;
  mutable std::recursive_mutex lock_;
  PLT_DeviceFields fields_;  // guarded by lock_
  std::vector<PLT_DeviceIcon> icons_;
  std::vector<PLT_ServiceReference> services_;
  NPT_TimeInterval lease_ = NPT_TimeInterval::FromSeconds(1800);
  NPT_HttpUrl urlBase_;
  NPT_HttpUrl descriptionUrl_;
};

using PLT_DeviceDataReference = NPT_Reference<PLT_DeviceData>;
