// The value test shared by profile limitations and client identification.
//
// Threading: no state; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/regex_fwd.hpp>

#include "client_profiles/ClientIdentification.h"

// The first of these that is set decides:
// 1. `substring` not empty: `actual` contains it, both lower-cased (ASCII).
// 2. `expression` given: a regular-expression search finds it anywhere in
//    `actual`. An expression that fails while searching (too complex for the
//    matcher) counts as no match and is logged; nothing is raised.
// 3. `list` not empty: `actual` equals one entry byte for byte.
// 4. else `actual` equals `value` ignoring ASCII case (two empty texts are
//    equal).
bool MatchValue(std::string_view actual, std::string_view substring, const boost::regex* expression,
                const std::vector<std::string>& list, std::string_view value);

// `pattern` tested against a header value or a device-description field:
// MatchValue with the pattern's substring or expression, no list and no value.
// Safe for texts from the network: never raises.
bool MatchIdentificationPattern(const IdentificationPattern& pattern, std::string_view text);
