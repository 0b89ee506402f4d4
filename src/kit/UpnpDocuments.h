// The XML documents a device writes from its service tables and actions:
// the service description (SCPD), the SOAP answer of an action, the SOAP
// fault of a failed one, and the property set of an event. Every text is
// escaped (XmlWriter.h).
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/TextBlocks.h"

class PLT_Action;
struct UpnpServiceTable;

// The namespace of the control actions every service has (QueryStateVariable).
inline constexpr std::string_view kControlNamespace = "urn:schemas-upnp-org:control-1-0";

using UpnpNamedValues = std::vector<std::pair<std::string, std::string>>;

// The SCPD of `table`: specVersion 1.0, the actions with their arguments
// (name, direction, relatedStateVariable) and the state variables with
// sendEvents, dataType and any allowed values.
std::string WriteScpd(const UpnpServiceTable& table);

// <u:<action>Response xmlns:u="<service type>"> with `outArguments` in the
// order given, inside a SOAP envelope.
std::string WriteSoapActionResponse(std::string_view serviceType, std::string_view actionName,
                                    const UpnpNamedValues& outArguments);

// The same from the action's out-arguments in table order (unset ones
// empty), each value escaped straight into the document (escaped ones
// copied as they are).
std::string WriteSoapActionResponse(std::string_view serviceType, std::string_view actionName,
                                    const PLT_Action& action);

// The same document, written around the action's longest escaped value in
// its own buffer, which the action gives up: a long Browse result is never
// held twice.
std::string TakeSoapActionResponse(std::string_view serviceType, std::string_view actionName, PLT_Action& action);

// The same document as blocks: the head and the tail are put around the
// blocks of the longest escaped value as the action held them, so a long
// answer is never gathered into one buffer.
TextBlocks TakeSoapActionAnswer(std::string_view serviceType, std::string_view actionName, PLT_Action& action);

// <u:QueryStateVariableResponse> with the value as <return>.
std::string WriteQueryStateVariableResponse(std::string_view value);

// A SOAP fault: faultcode "s:Client", faultstring "UPnPError" and the
// UPnPError detail with the code and description.
std::string WriteSoapFault(int errorCode, std::string_view errorDescription);

// <e:propertyset> with one <e:property> per variable, in the order given.
std::string WriteGenaPropertySet(const UpnpNamedValues& variables);
