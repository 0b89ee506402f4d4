#include "foundation/system/IdentityHeaders.h"

#include <cstdlib>

#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/system/SystemInfo.h"
#include "foundation/system/Version.h"
#include "foundation/text/StringUtils.h"

namespace {

constexpr const char* kDefaultProduct = "Tarn Media Server";

}  // namespace

void AddHttpHeader(HttpHeaders& headers, const std::string& name, const std::string& value,
                   const std::string& defaultValue) {
  if (IsPrintableAscii(value)) {
    headers.emplace_back(name, value);
  } else if (defaultValue.empty()) {
    Log::Printf(LogLevel::Error, "[HttpHeader] invalid '%s' header value (%s)", name.c_str(), value.c_str());
  } else {
    Log::Printf(LogLevel::Warn, "[HttpHeader] invalid '%s' header value (%s), falling back to provided default (%s)",
                name.c_str(), value.c_str(), defaultValue.c_str());
    headers.emplace_back(name, defaultValue);
  }
}

HttpHeaders GetIdentityHeaders(bool withToken) {
  HttpHeaders headers;
  // The machine identifier and the token come from settings too: they pass the
  // same check, so a CR or LF in a setting can never add a header of its own.
  AddHttpHeader(headers, "X-Tarn-Client-Identifier", GetProcessedMachineIdentifier(), "");
  headers.emplace_back("X-Tarn-Version", GetAppVersion());
  headers.emplace_back("X-Tarn-Provides", "server");
  headers.emplace_back("X-Tarn-Platform", GetPlatformName());

  const char* product = std::getenv("TARN_MEDIA_SERVER_INFO_PRODUCT");
  AddHttpHeader(headers, "X-Tarn-Product", product ? product : kDefaultProduct, kDefaultProduct);
  AddHttpHeader(headers, "X-Tarn-Platform-Version", GetPlatformVersion(), "");
  AddHttpHeader(headers, "X-Tarn-Device-Name", GetFriendlyName(), "");

  std::string vendor, device, model;
  GetDeviceInfo(vendor, device, model);
  AddHttpHeader(headers, "X-Tarn-Device", device, "");
  AddHttpHeader(headers, "X-Tarn-Model", model, "");
  AddHttpHeader(headers, "X-Tarn-Device-Vendor", vendor, "");

  if (withToken) {
    if (const std::string token = GetSettings().getString("TarnOnlineToken"); !token.empty()) {
      if (IsPrintableAscii(token)) {
        headers.emplace_back("X-Tarn-Token", token);
      } else {
        // The token is a secret: the line names the header, never the value.
        Log::Printf(LogLevel::Error, "[HttpHeader] invalid '%s' header value (%s)", "X-Tarn-Token",
                    std::string(token.size(), 'S').c_str());
      }
    }
  }
  return headers;
}
