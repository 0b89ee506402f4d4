/*
 * Finds a parameter's raw value by scanning the query text in place, and merges values into
 * separator-joined lists. The merge compares lower-cased copies, so items already in the list keep
 * their spelling. The splitter behind it yields at least one item, an empty text giving one empty
 * item.
 */
#include "foundation/url/QueryValue.h"

#include <set>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "foundation/text/StringUtils.h"

namespace {

// Splits at every character of `separators`; adjacent separators split once.
std::vector<std::string> SplitItems(std::string_view text, std::string_view separators) {
  std::vector<std::string> items;
  std::string current;
  bool lastWasSeparator = false;
  for (const char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      if (!lastWasSeparator) items.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before it collects the next
      // item.
      current.clear();
      lastWasSeparator = true;
    } else {
      current.push_back(c);
      lastWasSeparator = false;
    }
  }
  items.push_back(std::move(current));
  return items;
}

}  // namespace

std::string QueryValue(std::string_view query, std::string_view name) {
  const std::string key = std::string(name) + "=";
  for (size_t pos = query.find(key); pos != std::string_view::npos; pos = query.find(key, pos + 1)) {
    // In "myurl=1&url=2" the key "url=" is first found at 2, after "y", and passed over; the match
    // at 8 follows "&" and gives "2".
    if (pos != 0 && query[pos - 1] != '&') continue;
    const size_t start = pos + key.size();
    const size_t end = query.find('&', start);
    return std::string(query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  return {};
}

void MergeListValue(std::string& list, std::string_view value, std::string_view separator) {
  if (list.empty()) {
    list = value;
    return;
  }
  const std::vector<std::string> items = SplitItems(ToLower(std::string(value)), separator);
  if (list.find(separator) != std::string::npos) {
    const std::vector<std::string> presentItems = SplitItems(ToLower(list), separator);
    const std::set<std::string> present(presentItems.begin(), presentItems.end());
    // List "A,b" with value "B,c": b is present and skipped, c is added, giving "A,b,c".
    for (const std::string& item : items) {
      if (present.count(item) == 0) list.append(separator).append(item);
    }
    return;
  }
  if (boost::algorithm::iequals(list, value)) return;
  for (const std::string& item : items) list.append(separator).append(item);
}
