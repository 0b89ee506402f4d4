// Query and text splitting for request handling, with the kit's rules: query
// fields are raw name=value pairs, percent escapes are decoded leniently and
// "+" stays "+".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The "&"-separated fields of a query text, each split at its first "=" into
// a name and a value (an empty value when there is no "="); both as sent,
// still percent-encoded. Empty fields are skipped.
std::vector<std::pair<std::string, std::string>> ParseUrlQueryFields(std::string_view query);

// `text` with every "%XX" (two hex digits) replaced by its byte; a "%" not
// followed by two hex digits is kept as it is, and "+" is not a space.
std::string PercentDecodeLenient(std::string_view text);

// The pieces of `text` between the separators, empty pieces included
// ("a==b" split at "=" gives "a", "", "b").
std::vector<std::string_view> SplitAtEvery(std::string_view text, char separator);
