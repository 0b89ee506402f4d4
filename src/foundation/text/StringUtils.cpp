#include "foundation/text/StringUtils.h"

#include <algorithm>

std::string ToLower(std::string_view s) {
  std::string lower(s);
  // ASCII only, whatever the process locale: the callers compare protocol and
  // profile names, never user text.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

namespace {

std::string_view TrimCharacters(std::string_view s, std::string_view characters) {
  const std::size_t first = s.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(characters) - first + 1);
}

}  // namespace

std::string_view TrimSpacesAndTabs(std::string_view s) { return TrimCharacters(s, " \t"); }

std::string_view TrimAsciiWhitespace(std::string_view s) { return TrimCharacters(s, " \t\r\n"); }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsOneOf(std::string_view s, std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    if (s == name) return true;
  }
  return false;
}

bool IsPrintableAscii(std::string_view s) {
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

namespace {

char FoldAsciiCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAsciiCase(x) == FoldAsciiCase(y); });
}

bool AsciiCaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldAsciiCase(x)) < static_cast<unsigned char>(FoldAsciiCase(y));
  });
}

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
