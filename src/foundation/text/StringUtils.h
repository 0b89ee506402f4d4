// Byte-string helpers.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// A copy of `s` with ASCII letters lower-cased; other bytes are unchanged.
std::string ToLower(std::string_view s);

// True when the `size` bytes at `a` and `b` are equal after mapping ASCII
// A-Z to a-z.
bool SameBytesIgnoringAsciiCase(const char* a, const char* b, std::size_t size);

// True when `a` and `b` are equal after mapping ASCII A-Z to a-z. The sizes
// are compared in line: most names compared this way differ in size.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameBytesIgnoringAsciiCase(a.data(), b.data(), a.size());
}

// Orders byte strings as if ASCII A-Z were a-z, independent of the process
// locale; for map keys (transparent).
struct AsciiCaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// `s` without its leading and trailing spaces and tabs.
std::string_view TrimSpacesAndTabs(std::string_view s);

// `s` without its leading and trailing ASCII white space (space, tab, CR, LF).
std::string_view TrimAsciiWhitespace(std::string_view s);

// '0' to '9' only, whatever the process locale.
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit (either case); -1 for any other byte.
int HexDigitValue(char c);

// True when `s` equals one of `names` (byte for byte).
bool IsOneOf(std::string_view s, std::span<const std::string_view> names);

// True when every byte lies in 0x20..0x7E (space to tilde); true for "".
bool IsPrintableAscii(std::string_view s);

// A path as log lines show it: in double quotes, with "&" written before each
// double quote and each "&" inside it, so that the quoted text cannot be
// mistaken for its surroundings.
std::string QuotedPath(std::string_view path);
