// Reading the description document of a discovered root device into device
// data: its type, UDN, description fields, services and URL base.
//
// Threading: pure functions.
#pragma once

#include <string>

#include "kit/NPT_HttpUrl.h"
#include "kit/PLT_DeviceData.h"

// The most services read from one description; further ones are skipped.
inline constexpr std::size_t kMaxDescribedServices = 64;

// Parses `text`, fetched from `location`, with the parser for untrusted
// documents (no DTD, no external entities, no network). The URL base is the
// description's <URLBase> when that is an http URL on the same host as
// `location`, else "http://<location's host>:<port>/". Null, with the reason
// in `error`, for text that is not well-formed XML, has no <root><device>, or
// whose device lacks deviceType or UDN. A UDN loses its "uuid:" prefix.
PLT_DeviceDataReference ParseDeviceDescription(const std::string& text, const NPT_HttpUrl& location,
                                               std::string& error);
