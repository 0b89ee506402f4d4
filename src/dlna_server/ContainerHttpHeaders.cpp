/*
 * Copies the fields of a URL query into a request's headers, skipping those that would break a
 * header line.
 */
#include "dlna_server/ContainerHttpHeaders.h"

#include <string>

#include "foundation/logging/Log.h"
#include "foundation/text/LoggableText.h"
#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_Uri.h"

namespace {

// The length 3 is needed because a view made from the bare literal would end before its NUL.
bool BreaksHeaderLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

}  // namespace

void AddContainerHttpHeaders(NPT_HttpRequest& request, std::string_view attribute) {
  const NPT_UrlQuery query(attribute);
  for (const NPT_UrlQuery::Field& field : query.GetFields()) {
    // Decoded before the check, so that "%0D%0A" is seen as a line break.
    const std::string value = NPT_Uri::PercentDecode(field.value);
    if (field.name.empty() || BreaksHeaderLine(field.name) || BreaksHeaderLine(value)) {
      Log::Printf(LogLevel::Warn, "Not forwarding header \"%s\" of httpHeaders: its name or value breaks the line",
                  LoggableText(field.name).c_str());
      continue;
    }
    request.GetHeaders().AddHeader(field.name, value);
  }
}
