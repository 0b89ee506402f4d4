/*
 * Runs a UPnP root device: Start brings up the HTTP server and then the SSDP advertiser, and Stop
 * takes both down along with the event sender. Requests reach SetupResponse through a handler that
 * holds the device weakly, and are routed by path to the description, a service's SCPD, SOAP
 * control or event subscription. Control requests are checked against the service's action table
 * before OnAction, the hook for derived devices, sees them. runMutex_ guards the running parts,
 * while the device mutex from the base class guards the description fields.
 */
#include "kit/PLT_DeviceHost.h"

#include <chrono>

#include "foundation/text/LoggableText.h"
#include "kit/KitLog.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/SoapRequest.h"
#include "kit/SsdpTargets.h"
#include "kit/TextBlocksStream.h"
#include "kit/UpnpDocuments.h"

namespace {

constexpr std::string_view kXmlContentType = "text/xml; charset=\"utf-8\"";

// The server's handler: passes requests on to the device while it lives.
class DeviceRequestHandler : public NPT_HttpRequestHandler {
 public:
  // The device owns the server and the server is given this handler, so a shared_ptr here would
  // form a cycle and the device would never be destroyed.
  explicit DeviceRequestHandler(std::weak_ptr<PLT_DeviceHost> device) : device_(std::move(device)) {}
  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                           NPT_HttpResponse& response) override {
    // The locked pointer keeps the device alive until this request is answered, even if its last
    // outside owner lets go meanwhile.
    const std::shared_ptr<PLT_DeviceHost> device = device_.lock();
    return device ? device->SetupResponse(request, context, response) : NPT_FAILURE;
  }

 private:
  const std::weak_ptr<PLT_DeviceHost> device_;
};

void SetBody(NPT_HttpResponse& response, std::string_view contentType, std::string body) {
  auto entity = std::make_unique<NPT_HttpEntity>();
  entity->SetContentType(contentType);
  entity->SetInputStream(std::move(body));
  response.SetEntity(std::move(entity));
}

bool IsGetOrHead(const NPT_HttpRequest& request) {
  return request.GetMethod() == "GET" || request.GetMethod() == "HEAD";
}

// Returns nullopt for a missing header and an empty string for an empty one, so callers can tell
// the two apart.
std::optional<std::string> HeaderValue(const NPT_HttpRequest& request, std::string_view name) {
  const std::string* value = request.GetHeaders().GetHeaderValue(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
}

// Covers the statuses expected from a service's Subscribe and Unsubscribe; another number still
// gets a reason, "Error".
const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 412: return "Precondition Failed";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// The SOAP request in the body of `request`, read for the action `name`;
// nullopt after answering 400 with a WARNING line that says why.
std::optional<SoapRequest> ReadSoapRequest(const NPT_HttpRequest& request, const SoapActionName& name,
                                           const std::string& remote, NPT_HttpResponse& response) {
  // A request without an entity or stream leaves the body empty and loaded at success, so it is
  // ParseSoapRequest that judges the empty text.
  std::string body;
  NPT_Result loaded = NPT_SUCCESS;
  if (const NPT_HttpEntity* entity = request.GetEntity()) {
    NPT_InputStreamReference stream;
    // Reading one byte past the limit tells a body of exactly kMaxSoapBody bytes, which is
    // accepted, from a longer one, which is refused, without loading the rest.
    if (entity->GetInputStream(stream) == NPT_SUCCESS) loaded = stream->Load(body, kMaxSoapBody + 1);
  }
  std::string reason;
  std::optional<SoapRequest> soap;
  if (loaded == NPT_ERROR_OUT_OF_RANGE || body.size() > kMaxSoapBody) {
    reason = "body over " + std::to_string(kMaxSoapBody) + " bytes";
  } else if (loaded != NPT_SUCCESS) {
    reason = "body not read: " + std::to_string(loaded);
  } else {
    soap = ParseSoapRequest(body, name, reason);
  }
  if (!soap) {
    KitLog::Format(KitLogLevel::Warning, "SOAP: refused {} request from {}: {}", LoggableText(name.action), remote,
                   LoggableText(reason));
    response.SetStatus(400, "Bad Request");
  }
  return soap;
}

}  // namespace

PLT_DeviceHost::PLT_DeviceHost(std::string_view descriptionPath, std::string_view uuid, std::string_view deviceType,
                               std::string_view friendlyName, bool showIp, uint16_t port, bool /*portRebind*/)
    : PLT_DeviceData(uuid, deviceType, friendlyName, port),
      descriptionPath_(descriptionPath.empty() ? std::string(kDescriptionPath) : std::string(descriptionPath)),
      showIp_(showIp) {}

// During destruction this call runs this class's Stop, not a derived override, so a derived class
// with its own cleanup must do it in its own destructor. The weak pointer in the handler has
// expired by now, so requests that arrive late fail there instead of entering the device.
PLT_DeviceHost::~PLT_DeviceHost() { Stop(); }

std::string PLT_DeviceHost::GetServerText() const {
  // The lock is held until the text is built, because the field strings are read by reference.
  std::lock_guard lock(GetLock());
  const PLT_DeviceFields& fields = GetFields();
  return SsdpServerText(fields.modelName.empty() ? "UPnP-Device" : fields.modelName,
                        fields.modelNumber.empty() ? "1.0" : fields.modelNumber);
}

NPT_Result PLT_DeviceHost::Start() {
  // The handler needs a weak pointer to the device, and none exists unless a shared_ptr owns it. A
  // call from a constructor fails here for the same reason.
  std::weak_ptr<PLT_DeviceHost> self = weak_from_this();
  if (self.expired()) return NPT_ERROR_INVALID_STATE;
  // Held for the whole start, so a concurrent Stop sees either nothing or a fully started device.
  // The mutex is not recursive: calling GetBoundPort or EventSender from here would deadlock.
  std::lock_guard lock(runMutex_);
  if (server_) return NPT_ERROR_INVALID_STATE;

  NPT_HttpServerOptions options = httpOptions_;
  // The device's port replaces whatever port the options carried.
  options.port = GetPort();
  auto server = std::make_unique<NPT_HttpServer>(options, std::make_shared<DeviceRequestHandler>(self));
  // HTTP comes up before SSDP because the announcements need the bound port, and because clients
  // may fetch the description as soon as they hear one.
  const NPT_Result started = server->Start();
  if (started != NPT_SUCCESS) {
    KitLog::Format(KitLogLevel::Severe, "UPnP device {}: cannot listen on HTTP port {}: {}", GetUUID(), GetPort(), started);
    return started;
  }

  std::vector<std::string> serviceTypes;
  for (const PLT_ServiceReference& service : GetServices()) serviceTypes.push_back(service->GetServiceType());
  SsdpAdvertisement advertisement;
  advertisement.targets = RootDeviceTargets(GetUUID(), GetType(), serviceTypes);
  // Asked of the server rather than the device: with a configured port of 0 only the server knows
  // the port it was given.
  advertisement.httpPort = server->GetPort();
  advertisement.descriptionPath = descriptionPath_;
  advertisement.leaseSeconds = static_cast<int>(GetLeaseTime().ToSeconds());
  advertisement.serverText = GetServerText();
  advertisement.byeByeFirst = byeByeFirst_;
  auto advertiser = std::make_unique<SsdpDeviceAdvertiser>(std::move(advertisement), ssdpOptions_);
  // Both parts are still locals here, so a failure stops the server and leaves the members empty,
  // and Start can be tried again.
  switch (advertiser->Start()) {
    case SsdpDeviceAdvertiser::StartResult::Started:
      break;
    case SsdpDeviceAdvertiser::StartResult::AddressInUse:
      server->Stop();
      return NPT_ERROR_ADDRESS_IN_USE;
    case SsdpDeviceAdvertiser::StartResult::Failed:
      server->Stop();
      return NPT_ERROR_BIND_FAILED;
  }
  server_ = std::move(server);
  advertiser_ = std::move(advertiser);
  return NPT_SUCCESS;
}

NPT_Result PLT_DeviceHost::Stop() {
  std::unique_ptr<NPT_HttpServer> server;
  std::unique_ptr<SsdpDeviceAdvertiser> advertiser;
  std::unique_ptr<GenaEventSender> events;
  {
    // The parts are moved out under the lock and stopped after it is released. A connection task
    // may need runMutex_ in EventSender, and stopping the server with the mutex held could wait
    // for a task that is itself waiting. A second Stop finds null pointers and does nothing.
    std::lock_guard lock(runMutex_);
    server = std::move(server_);
    advertiser = std::move(advertiser_);
    events = std::move(events_);
  }
  // Announcements end first, while the description URL still answers. The event sender goes last,
  // since a SUBSCRIBE in progress may still be using the reference EventSender gave it.
  if (advertiser) advertiser->Stop();
  if (server) server->Stop();
  if (events) events->Stop();
  return NPT_SUCCESS;
}

uint16_t PLT_DeviceHost::GetBoundPort() const {
  std::lock_guard lock(runMutex_);
  // Before Start and after Stop this is the configured port, which may be 0.
  return server_ ? server_->GetPort() : GetPort();
}

GenaEventSender& PLT_DeviceHost::EventSender() {
  // The sender is made on first use, and the lock ensures that two first subscriptions arriving
  // together share one. The returned reference is used after the lock is released, so it is good
  // only until Stop.
  std::lock_guard lock(runMutex_);
  if (!events_) {
    events_ = std::make_unique<GenaEventSender>(GetServices(), eventOptions_);
    events_->Start();
  }
  return *events_;
}

NPT_Result PLT_DeviceHost::SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                         NPT_HttpResponse& response) {
  const std::string& path = request.GetUrl().GetPath();
  // A 405 is a complete answer, so it is reported as success; a failure result would turn it into
  // a 500.
  const auto notAllowed = [&response] {
    response.SetStatus(405, "Method Not Allowed");
    return NPT_SUCCESS;
  };
  // Paths are compared exactly and before the method, so a known path with the wrong method gets
  // 405 rather than falling through to 404. The first match wins, in the order services were
  // added.
  if (path == descriptionPath_) {
    return IsGetOrHead(request) ? ProcessGetDescription(request, context, response) : notAllowed();
  }
  for (const PLT_ServiceReference& service : GetServices()) {
    if (path == service->GetSCPDURL()) {
      if (!IsGetOrHead(request)) return notAllowed();
      SetBody(response, kXmlContentType, WriteScpd(service->GetTable()));
      response.GetHeaders().SetHeader("SERVER", GetServerText());
      return NPT_SUCCESS;
    }
    if (path == service->GetControlURL()) return ProcessControl(service, request, context, response);
    if (path == service->GetEventSubURL()) return ProcessEvent(service, request, context, response);
  }
  return ProcessHttpGetRequest(request, context, response);
}

NPT_Result PLT_DeviceHost::ProcessGetDescription(NPT_HttpRequest& /*request*/, const NPT_HttpRequestContext& context,
                                                 NPT_HttpResponse& response) {
  PLT_DeviceFields fields;
  {
    // The fields are copied so that the lock is not held while the answer is built.
    std::lock_guard lock(GetLock());
    fields = GetFields();
  }
  return AnswerDescription(std::move(fields), context, response);
}

NPT_Result PLT_DeviceHost::AnswerDescription(PLT_DeviceFields fields, const NPT_HttpRequestContext& context,
                                             NPT_HttpResponse& response) const {
  // This changes the by-value copy only. Appending to the stored name would make it grow by one
  // address with each request.
  if (showIp_) fields.friendlyName += " (" + context.GetLocalAddress().GetIpAddress().ToString() + ")";
  SetBody(response, kXmlContentType, WriteDescription(fields));
  // The server text comes from the device's own fields, so changes a derived class makes to the
  // fields it passes in do not show in this header.
  response.GetHeaders().SetHeader("SERVER", GetServerText());
  return NPT_SUCCESS;
}

NPT_Result PLT_DeviceHost::ProcessHttpGetRequest(NPT_HttpRequest& /*request*/,
                                                 const NPT_HttpRequestContext& /*context*/,
                                                 NPT_HttpResponse& response) {
  response.SetStatus(404, "Not Found");
  return NPT_SUCCESS;
}

NPT_Result PLT_DeviceHost::OnAction(PLT_ActionReference& action, const PLT_HttpRequestContext& /*context*/) {
  // Setting the code matters: without it ProcessControl would answer this failure with 501 instead
  // of 401.
  action->SetError(401, "Invalid Action");
  return NPT_FAILURE;
}

void PLT_DeviceHost::AnswerSoap(NPT_HttpResponse& response, int status, TextBlocks body) const {
  response.SetStatus(status, status == 200 ? "OK" : "Internal Server Error");
  // A body of one piece, such as a fault, is handed over as a plain string; only several pieces
  // need the stream, which takes ownership of them.
  if (body.pieces().size() <= 1) {
    SetBody(response, kXmlContentType, body.takeString());
  } else {
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetContentType(kXmlContentType);
    entity->SetInputStream(std::make_shared<TextBlocksStream>(std::move(body)), true);
    response.SetEntity(std::move(entity));
  }
  response.GetHeaders().SetHeader("EXT", "");
  response.GetHeaders().SetHeader("SERVER", GetServerText());
}

void PLT_DeviceHost::AnswerFault(NPT_HttpResponse& response, int code, std::string_view description) const {
  // The HTTP status is 500 for every fault, and the UPnP code travels in the body: a 402 goes out
  // as HTTP 500 with 402 inside the fault.
  AnswerSoap(response, 500, TextBlocks(WriteSoapFault(code, description)));
}

NPT_Result PLT_DeviceHost::ProcessControl(const PLT_ServiceReference& service, NPT_HttpRequest& request,
                                          const NPT_HttpRequestContext& context, NPT_HttpResponse& response) {
  // Refusals come in two kinds: a request that cannot be read as SOAP gets a bare HTTP status,
  // while a readable one that cannot be carried out gets a SOAP fault.
  if (request.GetMethod() != "POST") {
    response.SetStatus(405, "Method Not Allowed");
    return NPT_SUCCESS;
  }
  const std::string remote = context.GetRemoteAddress().ToString();
  const std::string* header = request.GetHeaders().GetHeaderValue("SOAPACTION");
  const std::optional<SoapActionName> name = header ? ParseSoapActionHeader(*header) : std::nullopt;
  if (!name) {
    KitLog::Format(KitLogLevel::Warning, "SOAP: refused control request from {} to {}: missing or malformed SOAPACTION",
                remote, service->GetControlURL());
    response.SetStatus(400, "Bad Request");
    return NPT_SUCCESS;
  }
  // This has to precede the service type check, because the control namespace is not the service's
  // own type and the query would be refused with 401.
  if (name->serviceType == kControlNamespace && name->action == "QueryStateVariable") {
    return QueryStateVariable(service, request, remote, *name, response);
  }
  const UpnpAction* description = service->GetTable().findAction(name->action);
  // Checked before the body is read, so an action the service lacks is refused without loading or
  // parsing anything.
  if (name->serviceType != service->GetServiceType() || description == nullptr) {
    AnswerFault(response, 401, "Invalid Action");
    return NPT_SUCCESS;
  }

  const std::optional<SoapRequest> soap = ReadSoapRequest(request, *name, remote, response);
  if (!soap) return NPT_SUCCESS;

  std::vector<std::pair<std::string, std::string>> inArguments;
  // The table drives the loop, so arguments reach the action in declared order and extra ones are
  // ignored. With inputs A and B declared, a request carrying B, C, A yields A, B; one without B
  // is answered with 402.
  for (const UpnpArgument& argument : description->arguments) {
    if (argument.direction != UpnpArgument::Direction::In) continue;
    std::optional<std::string> value = soap->argument(argument.name);
    if (!value) {
      AnswerFault(response, 402, "Invalid args");
      return NPT_SUCCESS;
    }
    inArguments.emplace_back(argument.name, std::move(*value));
  }

  PLT_ActionReference action = std::make_shared<PLT_Action>(*description, service, std::move(inArguments));
  const PLT_HttpRequestContext actionContext(request, context);
  const NPT_Result result = OnAction(action, actionContext);
  // The result alone decides between answer and fault. An error code left on the action has no
  // effect when OnAction returns success.
  if (result != NPT_SUCCESS) {
    if (action->GetErrorCode() != 0) {
      AnswerFault(response, action->GetErrorCode(), action->GetErrorDescription());
    } else {
      AnswerFault(response, 501, "Action Failed");
    }
    return NPT_SUCCESS;
  }
  // Written from the action's own values: a Browse result, escaped as it
  // was made, becomes the body itself.
  AnswerSoap(response, 200, TakeSoapActionAnswer(service->GetServiceType(), description->name, *action));
  return NPT_SUCCESS;
}

NPT_Result PLT_DeviceHost::QueryStateVariable(const PLT_ServiceReference& service, NPT_HttpRequest& request,
                                              const std::string& remote, const SoapActionName& name,
                                              NPT_HttpResponse& response) {
  const std::optional<SoapRequest> soap = ReadSoapRequest(request, name, remote, response);
  if (!soap) return NPT_SUCCESS;
  const std::optional<std::string> variable = soap->argument("varName");
  std::string value;
  // The tests run left to right, so the value is asked for only once the name is known to be in
  // the table. All three failures give the same fault, whose 404 is a UPnP code in the body, not
  // the HTTP status.
  if (!variable || service->GetTable().findStateVariable(*variable) == nullptr ||
      service->GetStateVariableValue(*variable, value) != NPT_SUCCESS) {
    AnswerFault(response, 404, "Invalid Var");
    return NPT_SUCCESS;
  }
  AnswerSoap(response, 200, TextBlocks(WriteQueryStateVariableResponse(value)));
  return NPT_SUCCESS;
}

NPT_Result PLT_DeviceHost::ProcessEvent(const PLT_ServiceReference& service, NPT_HttpRequest& request,
                                        const NPT_HttpRequestContext& context, NPT_HttpResponse& response) {
  const bool subscribe = request.GetMethod() == "SUBSCRIBE";
  if (!subscribe && request.GetMethod() != "UNSUBSCRIBE") {
    response.SetStatus(405, "Method Not Allowed");
    return NPT_SUCCESS;
  }
  GenaRequest gena;
  // Headers are passed on as they came, missing ones as nullopt, and judging their combination is
  // left to the service.
  gena.callback = HeaderValue(request, "CALLBACK");
  gena.nt = HeaderValue(request, "NT");
  gena.timeout = HeaderValue(request, "TIMEOUT");
  gena.sid = HeaderValue(request, "SID");
  gena.remoteAddress = context.GetRemoteAddress().GetIpAddress().AsLong();
  // Set before the branches, so refusals by the service carry it as well as successes.
  response.GetHeaders().SetHeader("SERVER", GetServerText());

  if (!subscribe) {
    const int status = service->Unsubscribe(gena);
    response.SetStatus(status, ReasonOf(status));
    return NPT_SUCCESS;
  }
  // The steady clock keeps subscription times unaffected by changes to the system's wall clock.
  const GenaAnswer answer = service->Subscribe(gena, std::chrono::steady_clock::now());
  response.SetStatus(answer.status, ReasonOf(answer.status));
  if (answer.status != 200) {
    KitLog::Format(KitLogLevel::Fine, "GENA: refused subscription from {} to {}: {}", context.GetRemoteAddress().ToString(),
                service->GetEventSubURL(), answer.status);
    return NPT_SUCCESS;
  }
  response.GetHeaders().SetHeader("SID", answer.sid);
  // The timeout is the one the service granted, not the one requested: 300 is sent as
  // "Second-300".
  response.GetHeaders().SetHeader("TIMEOUT", "Second-" + std::to_string(answer.timeoutSeconds));
  // A SUBSCRIBE that carries a SID renews an existing subscription, so only a new one wakes the
  // event sender, creating it if this is the first.
  if (!gena.sid) EventSender().NotifySubscribed();
  return NPT_SUCCESS;
}
