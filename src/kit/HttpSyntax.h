// Syntax checks for what the layer writes into an HTTP request or reads from
// one: request targets, methods, header names and values, and the Host
// header. A request line or header built from outside text must never gain a
// line of its own, so the client refuses what these checks refuse instead of
// sending it.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

// A request target of the form "/path[?query]" (or "*"): only the characters
// a URI may carry (RFC 3986: unreserved, sub-delims, ":", "@", "/", "?") and
// "%" followed by two hex digits. Refused: control characters, spaces, bytes
// outside ASCII, "#" and the other characters a URI never holds unencoded.
// On refusal `reason` says why.
bool IsValidRequestTarget(std::string_view target, std::string& reason);

// A method or header name: one or more token characters (RFC 9110).
bool IsHttpToken(std::string_view text);

// A header value: no CR, LF or NUL (nor another control character but tab).
bool IsValidHeaderValue(std::string_view value);

// A Host header value: host[:port], the host a registered name (letters,
// digits, "-", ".", "_", "~", "%" and sub-delims), an IPv4 address or an IPv6
// address in brackets, the port 1 to 5 digits. Empty is refused.
bool IsValidHostHeader(std::string_view host);
