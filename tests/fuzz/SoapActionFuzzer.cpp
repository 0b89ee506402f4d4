// Feeds arbitrary control requests to the media server as its HTTP server
// hands them on: the input's first line is the SOAPACTION header, the rest
// the body, posted to the control URL of the service the header names (the
// ContentDirectory when it names none). Past the envelope this reaches what
// the envelope fuzzer does not: the action's arguments looked up from the
// service table, Browse's and Search's checks and conversions (ObjectID,
// BrowseFlag, StartingIndex, RequestedCount, SortCriteria) and the answer or
// fault written back. The delegate echoes the object id into the Result, so
// the answer's escaping sees arbitrary text too.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/PLT_MediaServer.h"
#include "kit/SoapRequest.h"

namespace {

// What the server read must be what the argument holds, as a ui4.
void ExpectUi4Argument(const PLT_Action& action, std::string_view name, uint32_t read) {
  std::string text;
  if (action.GetArgumentValue(name, text) != NPT_SUCCESS) __builtin_trap();
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value != read) __builtin_trap();
}

class EchoDelegate final : public PLT_MediaServerDelegate {
 public:
  NPT_Result OnBrowseMetadata(PLT_ActionReference& action, const char* objectId, const char* filter,
                              uint32_t startingIndex, uint32_t requestedCount, const char* sortCriteria,
                              const PLT_HttpRequestContext&) override {
    return answer(*action, "ObjectID", "BrowseMetadata", objectId, startingIndex, requestedCount);
  }
  NPT_Result OnBrowseDirectChildren(PLT_ActionReference& action, const char* objectId, const char* filter,
                                    uint32_t startingIndex, uint32_t requestedCount, const char* sortCriteria,
                                    const PLT_HttpRequestContext&) override {
    // Search with "" or "*" criteria lists children too.
    if (action->GetName() == "Search") return answer(*action, "ContainerID", nullptr, objectId, startingIndex, requestedCount);
    return answer(*action, "ObjectID", "BrowseDirectChildren", objectId, startingIndex, requestedCount);
  }
  NPT_Result OnSearchContainer(PLT_ActionReference& action, const char* containerId, const char* searchCriteria,
                               const char* filter, uint32_t startingIndex, uint32_t requestedCount,
                               const char* sortCriteria, const PLT_HttpRequestContext&) override {
    const std::string_view criteria(searchCriteria);
    if (criteria.empty() || criteria == "*") __builtin_trap();
    return answer(*action, "ContainerID", nullptr, containerId, startingIndex, requestedCount);
  }
  NPT_Result ProcessFileRequest(NPT_HttpRequest&, const NPT_HttpRequestContext&, NPT_HttpResponse& response) override {
    response.SetStatus(404, "Not Found");
    return NPT_SUCCESS;
  }

 private:
  static NPT_Result answer(PLT_Action& action, std::string_view idName, const char* flag, const char* id,
                           uint32_t startingIndex, uint32_t requestedCount) {
    std::string text;
    if (id == nullptr || action.GetArgumentValue(idName, text) != NPT_SUCCESS || text != id) __builtin_trap();
    if (flag != nullptr && (action.GetArgumentValue("BrowseFlag", text) != NPT_SUCCESS || text != flag)) {
      __builtin_trap();
    }
    ExpectUi4Argument(action, "StartingIndex", startingIndex);
    ExpectUi4Argument(action, "RequestedCount", requestedCount);
    // An odd count fails without an error of its own: the server's own fault.
    if (requestedCount % 2 == 1) return NPT_FAILURE;
    action.SetArgumentValue("Result", std::string_view(id));
    action.SetArgumentValue("NumberReturned", "0");
    action.SetArgumentValue("TotalMatches", "0");
    action.SetArgumentValue("UpdateID", "1");
    return NPT_SUCCESS;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::shared_ptr<PLT_MediaServer> server = [] {
    auto made = std::make_shared<PLT_MediaServer>("Fuzz", false, "5d6a2c1e-0000-4000-8000-00000000f022");
    made->SetDelegate(std::make_shared<EchoDelegate>());
    return made;
  }();
  static const NPT_HttpRequestContext context(NPT_SocketAddress(NPT_IpAddress(0x7f000001), 32469),
                                              NPT_SocketAddress(NPT_IpAddress(0x7f000001), 40000));

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view header = input.substr(0, newline);
  const std::string body(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

  PLT_ServiceReference service;
  if (const auto name = ParseSoapActionHeader(header)) service = server->FindServiceByType(name->serviceType);
  if (!service) service = server->FindServiceByType("urn:schemas-upnp-org:service:ContentDirectory:1");
  if (!service) __builtin_trap();

  NPT_HttpRequest request("http://127.0.0.1:32469" + service->GetControlURL(), "POST");
  request.GetHeaders().SetHeader("SOAPACTION", header);
  auto entity = std::make_unique<NPT_HttpEntity>();
  entity->SetInputStream(body);
  request.SetEntity(std::move(entity));
  NPT_HttpResponse response;
  if (server->SetupResponse(request, context, response) != NPT_SUCCESS) __builtin_trap();
  const int status = response.GetStatusCode();
  if (status != 200 && status != 400 && status != 500) __builtin_trap();
  // Every answer but a bare 400 carries a SOAP document.
  if (status != 400) {
    const NPT_HttpEntity* answer = response.GetEntity();
    if (answer == nullptr) __builtin_trap();
    NPT_InputStreamReference stream;
    std::string text;
    if (answer->GetInputStream(stream) != NPT_SUCCESS || stream->Load(text) != NPT_SUCCESS) __builtin_trap();
    if (text.find("Envelope") == std::string::npos) __builtin_trap();
  }
  return 0;
}
