// A root device served by this process: its HTTP server on the device's
// fixed port, its SSDP announcements and search answers, and the routing of
// every HTTP request it receives:
//   GET/HEAD of the description URL   -> ProcessGetDescription
//   GET/HEAD of a service's SCPD URL  -> the SCPD written from its table
//   POST to a service's control URL   -> SOAP: parsed, checked against the
//                                        table, OnAction, answer or fault;
//                                        QueryStateVariable answered from the
//                                        service's variables (404 "Invalid
//                                        Var" for a name it lacks)
//   SUBSCRIBE/UNSUBSCRIBE of an event URL -> GENA
//   anything else                     -> ProcessHttpGetRequest
// A handler's non-zero result makes the server answer 500.
//
// Threading: Start and Stop from the engine's thread; requests arrive on the
// HTTP server's connection tasks, several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kit/GenaEventSender.h"
#include "kit/NPT_HttpServer.h"
#include "kit/PLT_Action.h"
#include "kit/PLT_DeviceData.h"
#include "kit/PLT_HttpRequestContext.h"
#include "kit/SoapRequest.h"
#include "kit/SsdpDeviceAdvertiser.h"

class PLT_DeviceHost : public PLT_DeviceData,
                       public NPT_HttpRequestHandler,
                       public std::enable_shared_from_this<PLT_DeviceHost> {
 public:
  // `showIp` appends " (<address the client reached>)" to the friendly name
  // in descriptions. `port` is the fixed HTTP port (0: an ephemeral one, for
  // tests); the port is never changed when taken (`portRebind` is accepted
  // and must be false).
  PLT_DeviceHost(std::string_view descriptionPath, std::string_view uuid, std::string_view deviceType,
                 std::string_view friendlyName, bool showIp = false, uint16_t port = 0, bool portRebind = false);
  ~PLT_DeviceHost() override;

  // Whether "ssdp:byebye" goes out before the first "ssdp:alive" (default true).
  void SetByeByeFirst(bool byeByeFirst) { byeByeFirst_ = byeByeFirst; }
  // Test seams: where SSDP runs and how events are sent. REQUIRES: before Start.
  void SetSsdpOptions(SsdpAdvertiserOptions options) { ssdpOptions_ = std::move(options); }
  void SetEventOptions(GenaEventSenderOptions options) { eventOptions_ = options; }
  // The HTTP server's bounds and timeouts (its port stays the device's).
  // REQUIRES: before Start.
  void SetHttpServerOptions(const NPT_HttpServerOptions& options) { httpOptions_ = options; }
  // The engine's SSDP socket. REQUIRES: before Start.
  void SetSsdpSocket(std::shared_ptr<SsdpSocket> socket) { ssdpOptions_.socket = std::move(socket); }

  // Starts the HTTP server, then SSDP. NPT_ERROR_ADDRESS_IN_USE when either
  // port is taken, another code for other failures; nothing stays started
  // on failure. REQUIRES: the device is owned by a shared_ptr.
  virtual NPT_Result Start();
  // Says bye-bye, stops the HTTP server (bounded by its grace period) and
  // the event thread. Idempotent.
  virtual NPT_Result Stop();
  // The bound HTTP port after Start (the fixed one, or the ephemeral one).
  uint16_t GetBoundPort() const;

  const std::string& GetDescriptionPath() const { return descriptionPath_; }
  // "Linux/<kernel release> UPnP/1.0 <modelName>/<modelNumber>".
  std::string GetServerText() const;

  // NPT_HttpRequestHandler: the routing above.
  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                           NPT_HttpResponse& response) override;

  // The description document, Content-Type text/xml; charset="utf-8".
  virtual NPT_Result ProcessGetDescription(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                           NPT_HttpResponse& response);
  // Requests no other route takes: 404 here.
  virtual NPT_Result ProcessHttpGetRequest(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                           NPT_HttpResponse& response);
  // An action whose arguments are in. 0 answers with the out-arguments;
  // non-zero answers with the error set on the action, else 501 "Action
  // Failed". Here: 401 "Invalid Action".
  virtual NPT_Result OnAction(PLT_ActionReference& action, const PLT_HttpRequestContext& context);

 protected:
  // Answers a description request with the document written from `fields`
  // (with the address the client reached appended to the friendly name when
  // the device shows it).
  NPT_Result AnswerDescription(PLT_DeviceFields fields, const NPT_HttpRequestContext& context,
                               NPT_HttpResponse& response) const;

 private:
  NPT_Result ProcessControl(const PLT_ServiceReference& service, NPT_HttpRequest& request,
                            const NPT_HttpRequestContext& context, NPT_HttpResponse& response);
  NPT_Result ProcessEvent(const PLT_ServiceReference& service, NPT_HttpRequest& request,
                          const NPT_HttpRequestContext& context, NPT_HttpResponse& response);
  // The control action of UPnP 1.0 that reads a state variable by its name;
  // older control points read SystemUpdateID that way.
  NPT_Result QueryStateVariable(const PLT_ServiceReference& service, NPT_HttpRequest& request,
                                const std::string& remote, const SoapActionName& name, NPT_HttpResponse& response);
  // Sets the SOAP answer's status, body and headers. A body of several
  // pieces is sent from where they are held, never gathered into one buffer.
  void AnswerSoap(NPT_HttpResponse& response, int status, TextBlocks body) const;
  void AnswerFault(NPT_HttpResponse& response, int code, std::string_view description) const;
  GenaEventSender& EventSender();

  const std::string descriptionPath_;
  const bool showIp_;
  bool byeByeFirst_ = true;
  SsdpAdvertiserOptions ssdpOptions_;
  NPT_HttpServerOptions httpOptions_;
  GenaEventSenderOptions eventOptions_;

  mutable std::mutex runMutex_;  // guards the members below
  std::unique_ptr<NPT_HttpServer> server_;
  std::unique_ptr<SsdpDeviceAdvertiser> advertiser_;
  std::unique_ptr<GenaEventSender> events_;
};

using PLT_DeviceHostReference = NPT_Reference<PLT_DeviceHost>;
