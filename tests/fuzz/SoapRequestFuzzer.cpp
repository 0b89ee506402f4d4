// Feeds arbitrary control requests to the SOAP readers: the input's first
// line is the SOAPACTION header, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/SoapRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  // Without a newline, `find` gives npos and this takes the whole input as the header. The body
  // then needs its own npos test, because npos + 1 wraps to 0 and would hand it the whole input
  // again.
  const std::string_view header = input.substr(0, newline);
  const std::string body(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

  auto name = ParseSoapActionHeader(header);
  if (name && (name->serviceType.empty() || name->action.empty())) __builtin_trap();
  // An unreadable header still lets the body be parsed, under a Browse name.
  if (!name) name = SoapActionName{"urn:schemas-upnp-org:service:ContentDirectory:1", "Browse"};

  std::string reason;
  const auto request = ParseSoapRequest(body, *name, reason);
  if (request) {
    if (request->name.action != name->action || request->name.serviceType != name->serviceType) __builtin_trap();
    for (const auto& [argument, value] : request->arguments) {
      // Every argument listed must also be found by its name.
      if (!request->argument(argument)) __builtin_trap();
    }
  } else if (reason.empty()) {
    __builtin_trap();
  }
  return 0;
}
