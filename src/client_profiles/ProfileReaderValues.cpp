/*
 * Turns the text values of a client profile into lists, booleans, numbers, resolutions and context
 * masks. The functions keep no state and report bad text through the log. A malformed boolean or
 * number still leaves the reader with a usable value, while an unknown context word is also
 * reported to the caller as a failure.
 */
#include <charconv>

#include "client_profiles/ProfileReaderParts.h"
#include "foundation/logging/Log.h"
#include "foundation/media/Resolution.h"
#include "foundation/text/StringUtils.h"

namespace profile_reader {

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // For "a, b" the pieces start at 0, 2 and 3: "a" is kept, the empty piece between comma and
  // blank is dropped, then "b" runs to the end of the text.
  while (start < text.size()) {
    const size_t end = text.find_first_of(", \t\r\n", start);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return pieces;
}

bool parseBool(std::string_view name, std::string_view value) {
  const std::string lower = ToLower(value);
  if (lower == "true") return true;
  if (lower != "false") {
    Log::Printf(LogLevel::Warn, "Invalid value for %s: %s", std::string(name).c_str(), std::string(value).c_str());
  }
  return false;
}

void parseIntSetting(std::string_view name, std::string_view value, int32_t& field) {
  std::string_view digits = value;
  bool wellFormed = true;
  // from_chars takes a "-" but not a "+".
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // Without this digit check "+-5" would pass, because from_chars accepts the "-" left after the
    // plus is removed.
    wellFormed = !digits.empty() && digits.front() >= '0' && digits.front() <= '9';
  }
  int32_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [next, error] = std::from_chars(digits.data(), end, number);
  // `next != end` rejects trailing text such as "12px"; the error code catches empty text and
  // overflow such as 2147483648. Parsing into `number` keeps `field` untouched until everything
  // has passed.
  if (!wellFormed || error != std::errc() || next != end) {
    Log::Printf(LogLevel::Error, "Invalid value: name: '%s' value: %s", std::string(name).c_str(),
                std::string(value).c_str());
    return;
  }
  field = number;
}

void parseResolutionSetting(std::string_view name, std::string_view value, Resolution& field) {
  if (!field.parse(value)) {
    Log::Printf(LogLevel::Warn, "Invalid value for %s: %s", std::string(name).c_str(), std::string(value).c_str());
  }
}

bool getTranscodeContext(std::string_view value, int32_t& context) {
  const std::string lower = ToLower(value);
  // Empty text counts as "all", so a value left blank opens the target for every context bit.
  if (lower.empty() || lower == "all") {
    context = TranscodeContext::kAll;
  } else if (lower == "streaming") {
    context = TranscodeContext::kStreaming;
  } else if (lower == "static") {
    context = TranscodeContext::kStatic;
  } else {
    Log::Printf(LogLevel::Error, "%s - unrecognized context %s", "getTranscodeContext", std::string(value).c_str());
    // `context` has not been written on this path, so the caller's earlier value remains.
    return false;
  }
  return true;
}

}  // namespace profile_reader
