/*
 * Decodes and encodes percent escapes and splits request targets and paths. ParseRequestTarget
 * cuts the raw text at its separators first and decodes the pieces afterwards, so an escaped
 * separator stays part of a name or value.
 */
#include "sample_main_server/UrlText.h"

#include <vector>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%41" gives 4 * 16 + 1 = 65, an "A", while "%4" fails the whole
      // text.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      const char byte = static_cast<char>(high * 16 + low);
      // A null byte would cut the text short wherever it is later used as a C string.
      if (byte == '\0') return std::nullopt;
      decoded.push_back(byte);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      decoded.push_back(' ');
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // char may be signed; without the cast, bytes from 0x80 up could give a negative index into
    // kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0f]);
    }
  }
  return encoded;
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
  const std::size_t mark = target.find('?');
  const std::string_view rawPath = target.substr(0, mark);
  if (rawPath.empty() || rawPath.front() != '/') return std::nullopt;
  // In a path "+" is an ordinary character; only the query reads it as a blank.
  auto path = PercentDecode(rawPath, false);
  if (!path) return std::nullopt;

  RequestTarget parsed{std::move(*path), {}};
  if (mark == std::string_view::npos) return parsed;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view field = query.substr(0, end);
    // Moves on before any `continue` below, so a skipped field cannot repeat forever.
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (field.empty()) continue;
    const std::size_t equals = field.find('=');
    auto name = PercentDecode(field.substr(0, equals), true);
    auto value = PercentDecode(equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1), true);
    // A broken field is dropped and the others still count, whereas a broken path refuses the
    // whole target. A name without "=" gets an empty value.
    if (!name || !value || name->empty()) continue;
    parsed.query.emplace(std::move(*name), std::move(*value));
  }
  return parsed;
}

// Empty components vanish, so "/a//b/" gives "a" and "b", and "/" gives none. Nothing is decoded
// here: in an already decoded path, a former "%2F" splits like a written slash.
std::vector<std::string> PathComponents(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty()) components.emplace_back(component);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}
