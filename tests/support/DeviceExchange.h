// Test helper: hands one HTTP request to a UPnP device host directly (no
// sockets), as the layer's HTTP server would from a loopback client, and
// reads back the answer; SOAP action bodies and the text of an element of
// an answer.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_HttpRequestContext.h"
#include "kit/PLT_DeviceHost.h"

struct DeviceAnswer {
  int status = 0;  // 0 when the device set up no response
  std::string reason;
  std::string body;
  std::string contentType;
  std::map<std::string, std::string> headers;  // names as set
};

// A request from 127.0.0.1:50000 to the device's port 32469.
inline NPT_HttpRequestContext LoopbackDeviceContext() {
  const NPT_IpAddress loopback(0x7f000001);
  return NPT_HttpRequestContext(NPT_SocketAddress(loopback, 32469), NPT_SocketAddress(loopback, 50000));
}

inline DeviceAnswer ExchangeWithDevice(PLT_DeviceHost& device, const std::string& method, const std::string& path,
                                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                                       const std::string& body = {},
                                       const NPT_HttpRequestContext& context = LoopbackDeviceContext()) {
  NPT_HttpRequest request("http://127.0.0.1:32469" + path, method);
  for (const auto& [name, value] : headers) request.GetHeaders().AddHeader(name, value);
  if (!body.empty()) {
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetInputStream(body);
    request.SetEntity(std::move(entity));
  }
  NPT_HttpResponse response;
  DeviceAnswer answer;
  if (device.SetupResponse(request, context, response) != NPT_SUCCESS) return answer;
  answer.status = response.GetStatusCode();
  answer.reason = response.GetReasonPhrase();
  for (const NPT_HttpHeader& header : response.GetHeaders()) answer.headers[header.GetName()] = header.GetValue();
  if (NPT_HttpEntity* entity = response.GetEntity()) {
    answer.contentType = entity->GetContentType();
    NPT_InputStreamReference stream;
    if (entity->GetInputStream(stream) == NPT_SUCCESS) stream->Load(answer.body);
  }
  return answer;
}

// The SOAP envelope of `action` of `serviceType` with the arguments, whose
// values are written as given (escaped by the caller where needed).
inline std::string SoapActionBody(const std::string& serviceType, const std::string& action,
                                  const std::vector<std::pair<std::string, std::string>>& arguments = {}) {
  std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
      action + " xmlns:u=\"" + serviceType + "\">";
  for (const auto& [name, value] : arguments) body += "<" + name + ">" + value + "</" + name + ">";
  return body + "</u:" + action + "></s:Body></s:Envelope>";
}

// The text of the first element `name` (a self-closed one gives ""), or none.
inline std::optional<std::string> XmlElementText(const std::string& xml, const std::string& name) {
  if (xml.find("<" + name + "/>") != std::string::npos) return std::string();
  const std::size_t open = xml.find("<" + name + ">");
  if (open == std::string::npos) return std::nullopt;
  const std::size_t start = open + name.size() + 2;
  const std::size_t close = xml.find("</" + name + ">", start);
  if (close == std::string::npos) return std::nullopt;
  return xml.substr(start, close - start);
}
