#include "client_profiles/ValueMatching.h"

#include <exception>

#include <boost/regex.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"

bool MatchValue(std::string_view actual, std::string_view substring, const boost::regex* expression,
                const std::vector<std::string>& list, std::string_view value) {
  if (!substring.empty()) return ToLower(actual).find(ToLower(substring)) != std::string::npos;
  if (expression) {
    // Header values come from the network and expressions from profile
    // files: a search that exhausts the matcher's limits raises, and must
    // not reach the request thread.
    try {
      return boost::regex_search(actual.begin(), actual.end(), *expression);
    } catch (const std::exception& e) {
      Log::Printf(LogLevel::Warn, "%s - expression '%s' failed on a value of %zu bytes: %s", "MatchValue",
                  expression->str().c_str(), actual.size(), e.what());
      return false;
    }
  }
  if (!list.empty()) {
    for (const std::string& entry : list) {
      if (entry == actual) return true;
    }
    return false;
  }
  return EqualsIgnoringAsciiCase(actual, value);
}

bool MatchIdentificationPattern(const IdentificationPattern& pattern, std::string_view text) {
  static const std::vector<std::string> kNoList;
  return MatchValue(text, pattern.substring, pattern.regex.get(), kNoList, {});
}
