// A request about preferences as listing, validation and display texts see
// it: its query parameters, its header fields, who decides whether it may see
// everything, and its language.
#pragma once

#include <locale>
#include <map>
#include <memory>
#include <string>

#include "foundation/text/StringUtils.h"

struct PreferenceRequest;

// Decides whether a request that carries a token may see every preference.
class PreferenceAccessChecker {
 public:
  virtual ~PreferenceAccessChecker() = default;
  virtual bool hasFullAccess(const PreferenceRequest& request) const = 0;
};

struct PreferenceRequest {
  // Query parameters; names compare byte by byte and iterate in ascending
  // byte order.
  std::map<std::string, std::string> parameters;
  // Header fields; names compare ignoring ASCII case.
  std::map<std::string, std::string, AsciiCaseInsensitiveLess> headers;
  // May be empty: then the request has no full access.
  std::shared_ptr<const PreferenceAccessChecker> accessChecker;
  // The request's language: display texts are translated through the message
  // catalogue this locale carries (none: the English texts).
  std::locale locale = std::locale::classic();
};
