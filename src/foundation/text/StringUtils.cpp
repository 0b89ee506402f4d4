#include "foundation/text/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

namespace {

template <typename Word>
Word LoadTextWord(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// `word` with every byte 'A' to 'Z' mapped to 'a' to 'z', all bytes at once:
// the high bit of a byte's sum with 0x80 - 'A' tells it is at least 'A', of
// its sum with 0x80 - 'Z' - 1 that it is above 'Z' (the sums of the low
// seven bits never carry into the next byte); bytes with the high bit set
// are no letters.
template <typename Word>
Word FoldAsciiCaseOfWord(Word word) {
  constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF;
  const Word low = word & static_cast<Word>(0x7F * kOnes);
  const Word atLeastA = low + static_cast<Word>((0x80 - 'A') * kOnes);
  const Word aboveZ = low + static_cast<Word>((0x80 - 'Z' - 1) * kOnes);
  const Word upper = atLeastA & ~aboveZ & ~word & static_cast<Word>(0x80 * kOnes);
  return word | (upper >> 2);
}

template <typename Word>
bool SameWordIgnoringAsciiCase(const char* a, const char* b) {
  const Word x = LoadTextWord<Word>(a);
  const Word y = LoadTextWord<Word>(b);
  return x == y || FoldAsciiCaseOfWord(x) == FoldAsciiCaseOfWord(y);
}

}  // namespace

// A word at a time, the last one overlapping the one before: most texts
// compared are names of a few bytes, often equal byte for byte.
bool SameBytesIgnoringAsciiCase(const char* a, const char* b, std::size_t size) {
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (!SameWordIgnoringAsciiCase<uint64_t>(a + at, b + at)) return false;
    }
    return SameWordIgnoringAsciiCase<uint64_t>(a + size - 8, b + size - 8);
  }
  if (size >= 4) {
    return SameWordIgnoringAsciiCase<uint32_t>(a, b) && SameWordIgnoringAsciiCase<uint32_t>(a + size - 4, b + size - 4);
  }
  for (std::size_t at = 0; at < size; ++at) {
    if (FoldAsciiCase(a[at]) != FoldAsciiCase(b[at])) return false;
  }
  return true;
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
