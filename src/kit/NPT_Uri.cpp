/*
 * Decodes percent-encoded text and splits a query into raw fields. Splitting does not decode, so
 * an encoded "%26" inside a value is not taken for a separator; a caller wanting plain text passes
 * the field through PercentDecode afterwards.
 */
#include "kit/NPT_Uri.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string NPT_Uri::PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Skips the digits, so decoded output is not read again: "%2541" gives "%41".
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

NPT_UrlQuery::NPT_UrlQuery(std::string_view query) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    if (!field.empty()) {
      // The first "=" divides the field, so "a=b=c" has the value "b=c".
      const size_t equals = field.find('=');
      fields_.push_back({std::string(field.substr(0, equals)),
                         equals == std::string_view::npos ? std::string() : std::string(field.substr(equals + 1))});
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

const std::string* NPT_UrlQuery::GetField(std::string_view name) const {
  for (const Field& field : fields_) {
    if (field.name == name) return &field.value;
  }
  return nullptr;
}
