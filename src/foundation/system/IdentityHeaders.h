// The request headers with which this server introduces itself to the suite's
// web services.
#pragma once

#include <string>

#include "foundation/http/HttpHeaders.h"

// Appends (name, value) when every byte of value is printable ASCII (the empty
// text included). Otherwise appends (name, defaultValue) with a WARN line, or,
// when defaultValue is empty, nothing with an ERROR line.
void AddHttpHeader(HttpHeaders& headers, const std::string& name, const std::string& value,
                   const std::string& defaultValue);

// In this order: X-Tarn-Client-Identifier, -Version, -Provides, -Platform,
// -Product, -Platform-Version, -Device-Name, -Device, -Model, -Device-Vendor,
// and, when withToken and the preference TarnOnlineToken is not empty,
// X-Tarn-Token. A value that is not printable ASCII is never sent: its header
// is left out (or, for the product, sent with its default).
HttpHeaders GetIdentityHeaders(bool withToken);
