// The origin of an HTTP URL, for deciding whether a credential meant for one
// server may go with a request to another.
//
// Threading: pure functions.
#pragma once

#include <string>

// "scheme://host:port" of an http or https URL, lower-cased, with the
// scheme's default port when the URL names none; "" for anything else (a
// text that does not parse, another scheme, no host), which no origin
// matches.
std::string HttpOrigin(const std::string& url);

// True when both URLs have the same non-empty HttpOrigin.
bool SameHttpOrigin(const std::string& url, const std::string& other);
