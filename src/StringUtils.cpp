/*
 * Text helpers that work byte by byte and do not depend on the locale.
 */
#include "StringUtils.h"

std::string ToLower(std::string_view s) {
  std::string lower(s);
  // ASCII only, whatever the process locale: the callers compare protocol and
  // profile names, never user text.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Accepts space (0x20) to tilde (0x7E), so a tab, DEL or a byte of a multi-byte UTF-8 character
// fails; empty text passes.
bool IsPrintableAscii(std::string_view s) {
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Puts & before each quote and each &, so a&b becomes "a&&b" with its quotes.
std::string QuotedPath(std::string_view path) {
  std::string quoted;
  quoted.reserve(path.size() + 2);
  quoted += '"';
  for (const char c : path) {
    if (c == '"' || c == '&') quoted += '&';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}
