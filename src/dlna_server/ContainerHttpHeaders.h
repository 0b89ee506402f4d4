// The extra request headers a main server asks for when its media is
// fetched: a container's "httpHeaders" attribute, a URL query of header
// names and percent-encoded values.
#pragma once

#include <string_view>

class NPT_HttpRequest;

// Adds each field of `attribute` to `request` as a header: the field's name
// as it is, its value percent-decoded. A field with an empty name, or whose
// name or decoded value holds CR, LF or NUL (which would start header lines
// of its own), is left out with one WARN line naming it.
void AddContainerHttpHeaders(NPT_HttpRequest& request, std::string_view attribute);
