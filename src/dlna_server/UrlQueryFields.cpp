/*
 * Cuts query text into raw fields and leaves percent decoding to the caller as a later step, so an
 * escaped "&" or "=" inside a value does not act as a separator.
 */
#include "dlna_server/UrlQueryFields.h"

#include "foundation/text/StringUtils.h"

std::vector<std::pair<std::string, std::string>> ParseUrlQueryFields(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string_view field : SplitAtEvery(query, '&')) {
    if (field.empty()) continue;
    // "a=b=c" gives the name "a" and the value "b=c"; "=x" gives an empty name.
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      fields.emplace_back(std::string(field), std::string());
    } else {
      fields.emplace_back(std::string(field.substr(0, equals)), std::string(field.substr(equals + 1)));
    }
  }
  return fields;
}

std::string PercentDecodeLenient(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // One pass only: "%2541" becomes "%41" and is not decoded again, and a cut-off "%4" at the end
    // stays.
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The pieces point into `text`, whose characters must outlive them; empty text gives one empty
// piece.
std::vector<std::string_view> SplitAtEvery(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}
