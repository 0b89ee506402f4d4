/*
 * Turns name/value maps into query text and query text back into a map. Both writers use one
 * two-pass walk over the map, so they share pair order and the skipping of empty values and differ
 * in separators and encoding. Reading cuts the query out of the text, splits it into pieces and
 * fields while still encoded, decodes the fields, and merges repeated names into one list.
 */
#include "foundation/url/QueryString.h"

#include <vector>

#include <curl/urlapi.h>

#include "foundation/url/QueryValue.h"
#include "foundation/url/Url.h"

namespace {

constexpr std::string_view kSuitePrefix = "X-Tarn";

// Calls write(name, value) for every pair with a value: the ordinary names
// first, then those beginning with "X-Tarn", each group in map order.
template <typename Write>
void ForEachInWriteOrder(const std::map<std::string, std::string>& values, Write write) {
  for (const bool suiteNames : {false, true}) {
    for (const auto& [name, value] : values) {
      // The prefix test is case-sensitive, so "x-tarn" counts as ordinary. With X-TarnA, b and c
      // set, the first pass writes b and c, the second X-TarnA.
      if (value.empty() || name.starts_with(kSuitePrefix) != suiteNames) continue;
      write(name, value);
    }
  }
}

// Splits at `separator`, a run of separators counting as one; a leading or
// trailing separator still yields an empty first or last field.
std::vector<std::string_view> SplitCompressed(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(separator, end);
    // Only separators were left: starting at the end makes the next round push one empty field, so
    // "a&&" gives "a" and "".
    if (start == std::string_view::npos) start = text.size();
  }
}

// The still-encoded query of a URL, or of a text that is not one.
std::string ExtractQuery(const std::string& text) {
  const Url url(text);
  if (url.valid()) return url.GetPart(UrlPart::Query);
  const size_t mark = text.find('?');
  return mark == std::string::npos ? text : text.substr(mark + 1);
}

}  // namespace

QueryParameters::QueryParameters(std::string_view url) : hasQuery_(url.find('?') != std::string_view::npos) {}

std::string QueryParameters::toString() const {
  std::string query;
  bool first = true;
  ForEachInWriteOrder(values_, [&](const std::string& name, const std::string& value) {
    query.push_back(hasQuery_ || !first ? '&' : '?');
    first = false;
    query.append(UrlEncode(name)).append("=").append(UrlEncode(value));
  });
  return query;
}

std::string BuildQueryString(const std::map<std::string, std::string>& values, bool encode,
                             bool leadingQuestionMark) {
  std::string query;
  ForEachInWriteOrder(values, [&](const std::string& name, const std::string& value) {
    if (!query.empty()) {
      query.push_back('&');
    } else if (leadingQuestionMark) {
      query.push_back('?');
    }
    query.append(encode ? UrlEncode(name) : name).append("=").append(encode ? UrlEncode(value) : value);
  });
  return query;
}

QueryStringParser::QueryStringParser(const std::string& text) {
  const std::string query = ExtractQuery(text);
  if (query.empty()) return;
  valid_ = true;
  for (const std::string_view piece : SplitCompressed(query, '&')) {
    // Splitting comes before decoding so that an escaped "%26" or "%3D" stays inside its field.
    // "a=" has two fields and is kept with an empty value; "a" has one and "a=b=c" three, so both
    // are dropped.
    const std::vector<std::string_view> fields = SplitCompressed(piece, '=');
    if (fields.size() != 2) {
      valid_ = false;
      continue;
    }
    std::string name;
    std::string value;
    if (!TryUrlDecode(fields[0], name) || !TryUrlDecode(fields[1], value)) continue;
    // try_emplace leaves an existing entry alone, and value is copied, not moved, because the
    // merge below still needs it.
    const auto [stored, inserted] = values_.try_emplace(std::move(name), value);
    if (!inserted) MergeListValue(stored->second, value, ",");
  }
}

std::string QueryStringParser::get(const std::string& name, const std::string& defaultValue) const {
  const auto found = values_.find(name);
  return found == values_.end() ? defaultValue : found->second;
}
