// Small text helpers of the main-server client for raw query texts and
// separator-joined lists.
#pragma once

#include <string>
#include <string_view>

// The raw (not decoded) value of parameter `name` in `query`: the text after
// "name=" up to the next "&" or the end. The name is matched only at the start
// of the query or right after "&", so "url" is not found inside "myurl=".
// Empty when the parameter is absent.
std::string QueryValue(std::string_view query, std::string_view name);

// Adds the items of `value` to the `separator`-joined `list` without repeating
// items the list already holds (compared ignoring case). An empty list becomes
// the value unchanged; appended items are lower-cased; a run of adjacent
// separator characters splits once. A list without a separator is compared
// with the whole value.
// REQUIRES: separator is not empty.
void MergeListValue(std::string& list, std::string_view value, std::string_view separator);
