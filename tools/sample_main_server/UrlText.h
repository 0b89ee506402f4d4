// Request targets as the sample main server reads them: the path and the
// query parameters, percent-decoded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text with every "%XX" escape decoded (and "+" as a blank when
// `plusIsSpace`); none when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// Every byte outside the unreserved set (RFC 3986) written as "%XX".
std::string PercentEncode(std::string_view text);

// A request target split at the first "?".
struct RequestTarget {
  std::string path;                            // decoded, begins with "/"
  std::map<std::string, std::string> query;    // decoded; the first of a repeated name wins
};

// None when the path does not begin with "/" or does not decode; query
// parameters that do not decode are left out.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

// The path split at "/" without empty components.
std::vector<std::string> PathComponents(std::string_view path);
