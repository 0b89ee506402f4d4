/*
 * Reads start positions out of HTTP range headers and keeps whatever does not parse away from
 * callers. The two request parsers cut the header text at '=' and '-', hand the first number to a
 * strict helper and fall back to 0, the beginning. The Content-Range parser reports failure
 * instead, since its caller has to tell a bad value from a real position 0.
 */
#include "dlna_server/RequestRanges.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/StringUtils.h"
#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_String.h"

namespace {

// from_chars takes no leading '+', so one is dropped first. Text left over ("12x") or a number
// past 64 bits gives false; value may already hold 12 then, so read it after true alone.
bool ParseWholeUnsigned(std::string_view text, uint64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Digits only, as the positions of a Content-Range are written.
bool ParseContentRangeNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// from_chars also reads a minus sign, exponents, "inf" and "nan" here, so the caller has to check
// the range itself.
bool ParseWholeDecimal(std::string_view text, double& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

uint64_t ParseByteRange(const NPT_HttpRequest& request) {
  const std::string* header = request.GetHeaders().GetHeaderValue("Range");
  if (header == nullptr) return 0;
  const size_t equals = header->find('=');
  if (equals == std::string::npos) return 0;
  const std::string_view range = TrimAsciiWhitespace(std::string_view(*header).substr(equals + 1));
  const size_t dash = range.find('-');
  if (range.empty() || dash == std::string_view::npos) return 0;
  uint64_t start = 0;
  // A suffix range such as "-500" has its dash at 0, which leaves empty text before it and so
  // gives 0.
  return ParseWholeUnsigned(TrimAsciiWhitespace(range.substr(0, dash)), start) ? start : 0;
}

int32_t ParseTimeSeekRange(const NPT_HttpRequest& request) {
  const std::string* header = request.GetHeaders().GetHeaderValue("TimeSeekRange.dlna.org");
  if (header == nullptr) return 0;
  const std::vector<std::string> pieces = NPT_String::Split(*header, "=");
  if (pieces.size() < 2 || ToLower(TrimAsciiWhitespace(pieces[0])) != "npt") return 0;
  const std::vector<std::string> times = NPT_String::Split(pieces[1], "-");
  double seconds = 0;
  if (times.size() < 2 || !ParseWholeDecimal(TrimAsciiWhitespace(times[0]), seconds)) return 0;
  // Out of range values (and "inf", "nan") would make the conversion undefined.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return 0;
  }
  return static_cast<int32_t>(seconds);
}

bool ParseContentRange(std::string_view value, uint64_t& first, uint64_t& completeLength) {
  value = TrimAsciiWhitespace(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || ToLower(value.substr(0, kUnit.size())) != kUnit) return false;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  uint64_t start = 0;
  uint64_t last = 0;
  uint64_t length = 0;
  // For "0-499/1234" the dash is at 1 and the slash at 5: the last position is the 3 characters
  // from 2, and the length text is "1234".
  const std::string_view lengthText = value.substr(slash + 1);
  if (!ParseContentRangeNumber(value.substr(0, dash), start) ||
      !ParseContentRangeNumber(value.substr(dash + 1, slash - dash - 1), last) || last < start ||
      (lengthText != "*" && (!ParseContentRangeNumber(lengthText, length) || length <= last))) {
    return false;
  }
  // Written after all checks have passed, so a refused value leaves the caller's variables
  // untouched.
  first = start;
  completeLength = length;
  return true;
}
