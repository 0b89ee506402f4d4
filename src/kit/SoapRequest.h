// A UPnP control request as it arrives: the SOAPACTION header and the SOAP
// envelope of the POST body, read into the action's name and arguments.
//
// Threading: plain values and pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "<service type>#<action>", as the SOAPACTION header names it.
struct SoapActionName {
  std::string serviceType;  // "urn:schemas-upnp-org:service:ContentDirectory:1"
  std::string action;       // "Browse"
};

// Reads the SOAPACTION header: the quoted (or, leniently, bare) text
// "<service type>#<action>". nullopt when it has no "#", an empty part, or
// a quote on one side only.
std::optional<SoapActionName> ParseSoapActionHeader(std::string_view header);

// The largest control body read; a longer one is refused unread.
inline constexpr std::size_t kMaxSoapBody = 64 * 1024;

struct SoapRequest {
  SoapActionName name;
  // The in-arguments in document order: element names and their texts.
  std::vector<std::pair<std::string, std::string>> arguments;

  // The first argument of that name (exact case), if present.
  std::optional<std::string> argument(std::string_view name) const;
};

// Parses a control body for the action the header named: an Envelope whose
// Body holds one element named after the action, whose element children
// are the arguments. nullopt, with the reason in `reason`, for a body over
// kMaxSoapBody, text that is not well-formed XML (parsed without logging:
// the caller logs one line), or a body of another shape or action.
std::optional<SoapRequest> ParseSoapRequest(const std::string& body, const SoapActionName& name, std::string& reason);
