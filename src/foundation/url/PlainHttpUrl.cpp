#include "foundation/url/PlainHttpUrl.h"

#include <array>

#include "foundation/text/StringUtils.h"

namespace {

constexpr bool IsPlainUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '~';
}

bool IsPlainLowerAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsPlainDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of 1 to `maxDigits` digits without leading zeros (a lone
// "0" when `zero` allows it), at most `max`.
bool IsPlainNumber(std::string_view text, std::size_t maxDigits, int max, bool zero) {
  if (text.empty() || text.size() > maxDigits) return false;
  if (text.front() == '0') return zero && text.size() == 1;
  int value = 0;
  for (const char c : text) {
    if (!IsPlainDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

// Four decimal octets as libcurl writes an IPv4 address back (it rewrites
// other numeric forms: "127.1", octal "010.0.0.1", hex).
bool IsPlainIpv4(std::string_view host) {
  for (int octet = 0; octet < 4; ++octet) {
    const std::size_t dot = host.find('.');
    if ((dot == std::string_view::npos) != (octet == 3)) return false;
    if (!IsPlainNumber(host.substr(0, dot), 3, 255, true)) return false;
    host = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
  }
  return true;
}

// A lower-case host name of letters, digits, '-' and '.', starting with a
// letter (so never a numeric address), without empty labels.
bool IsPlainHostName(std::string_view host) {
  if (host.empty() || !IsPlainLowerAlpha(host.front()) || host.back() == '.') return false;
  char previous = 0;
  for (const char c : host) {
    if (!IsPlainLowerAlpha(c) && !IsPlainDigit(c) && c != '-' && c != '.') return false;
    if (c == '.' && previous == '.') return false;
    previous = c;
  }
  return true;
}

// URL characters of a path or query (RFC 3986 pchar, '/' and '?'), escapes
// checked separately.
constexpr bool IsPlainPathCharacter(char c) {
  if (IsPlainUnreserved(c) || c == '.' || c == '/' || c == '?' || c == ':' || c == '@') return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// What a byte is in a plain path or query, looked up: every picture's URL
// of a listing is checked a byte at a time, and most bytes are plain.
enum class PlainPathByte : unsigned char { kRefused, kPlain, kEscape, kSeparator };

constexpr std::array<PlainPathByte, 256> kPlainPathBytes = [] {
  std::array<PlainPathByte, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<char>(byte);
    if (c == '%') {
      table[byte] = PlainPathByte::kEscape;
    } else if (c == '/' || c == '?') {
      table[byte] = PlainPathByte::kSeparator;
    } else if (IsPlainPathCharacter(c)) {
      table[byte] = PlainPathByte::kPlain;
    }
  }
  return table;
}();

// Whether the `size` bytes at `segment` are "." or "..".
bool IsDotSegment(const char* segment, std::size_t size) {
  return (size == 1 && segment[0] == '.') || (size == 2 && segment[0] == '.' && segment[1] == '.');
}

// A path (and query) that libcurl keeps as written: URL characters and
// well-formed escapes, and no "." or ".." segment before the query.
bool IsPlainPathAndQuery(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  bool inPath = true;
  std::size_t segmentStart = 1;
  for (std::size_t i = 1; i < size; ++i) {
    const PlainPathByte kind = kPlainPathBytes[static_cast<unsigned char>(bytes[i])];
    if (kind == PlainPathByte::kPlain) continue;
    if (kind == PlainPathByte::kRefused) return false;
    if (kind == PlainPathByte::kEscape) {
      if (i + 2 >= size || HexDigitValue(bytes[i + 1]) < 0 || HexDigitValue(bytes[i + 2]) < 0) return false;
      i += 2;
      continue;
    }
    if (!inPath) continue;
    // The end of a path segment.
    if (IsDotSegment(bytes + segmentStart, i - segmentStart)) return false;
    segmentStart = i + 1;
    if (bytes[i] == '?') inPath = false;
  }
  return !inPath || !IsDotSegment(bytes + segmentStart, size - segmentStart);
}

}  // namespace

std::optional<PlainHttpUrl> SplitPlainHttpUrl(std::string_view text) {
  PlainHttpUrl url;
  // The scheme is the text before the first "://", so one of these prefixes.
  if (text.starts_with("http://")) {
    url.scheme = text.substr(0, 4);
  } else if (text.starts_with("https://")) {
    url.scheme = text.substr(0, 5);
  } else {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(url.scheme.size() + 3);
  const std::size_t pathStart = rest.find('/');
  if (pathStart == std::string_view::npos) return std::nullopt;
  std::string_view authority = rest.substr(0, pathStart);
  if (const std::size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
    url.port = authority.substr(portColon + 1);
    if (!IsPlainNumber(url.port, 5, 65535, false)) return std::nullopt;
    authority = authority.substr(0, portColon);
  }
  url.host = authority;
  if (!IsPlainHostName(url.host) && !IsPlainIpv4(url.host)) return std::nullopt;
  url.pathAndQuery = rest.substr(pathStart);
  if (!IsPlainPathAndQuery(url.pathAndQuery)) return std::nullopt;
  return url;
}

std::optional<PlainHttpUrl> PlainHttpUrlSplitter::split(std::string_view text) {
  // The authority ends at the first '/' after "://", and the kept one has
  // none: a text with the kept origin and a '/' right after it has the
  // same scheme, host and port, which passed.
  if (!origin_.empty() && text.size() > origin_.size() && text[origin_.size()] == '/' && text.starts_with(origin_)) {
    PlainHttpUrl url;
    url.scheme = text.substr(0, schemeSize_);
    url.host = text.substr(schemeSize_ + 3, hostSize_);
    if (portSize_ != 0) url.port = text.substr(origin_.size() - portSize_, portSize_);
    url.pathAndQuery = text.substr(origin_.size());
    if (!IsPlainPathAndQuery(url.pathAndQuery)) return std::nullopt;
    return url;
  }
  std::optional<PlainHttpUrl> url = SplitPlainHttpUrl(text);
  if (url) {
    origin_.assign(text.data(), static_cast<std::size_t>(url->pathAndQuery.data() - text.data()));
    schemeSize_ = url->scheme.size();
    hostSize_ = url->host.size();
    portSize_ = url->port.size();
  }
  return url;
}
