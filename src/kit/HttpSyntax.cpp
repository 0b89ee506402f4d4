/*
 * Checks text byte by byte against fixed character sets, without decoding or changing it. The
 * small predicates at the top serve the target, token and host checks, and one character outside
 * the set refuses the whole text. IsValidRequestTarget also gives a reason, in which Describe
 * shows the byte as hex so that a control character stays readable.
 */
#include "kit/HttpSyntax.h"

#include <string>

namespace {

bool IsAlphaNumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsUnreserved(char c) { return IsAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool IsSubDelimiter(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Takes an unsigned char so that both indexes stay within 0 to 15; a negative char would shift to
// a negative index.
std::string Describe(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "byte 0x";
  text += kHex[c >> 4];
  text += kHex[c & 0xF];
  return text;
}

}  // namespace

bool IsValidRequestTarget(std::string_view target, std::string& reason) {
  if (target == "*") return true;
  if (target.empty() || target.front() != '/') {
    reason = "the target does not begin with '/'";
    return false;
  }
  for (size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    if (IsUnreserved(c) || IsSubDelimiter(c) || c == ':' || c == '@' || c == '/' || c == '?') continue;
    // Both digits must lie inside the target: in "/%4" the '%' is at 1 and 1 + 2 is not below 3,
    // so it is refused at offset 1.
    if (c == '%' && i + 2 < target.size() && IsHexDigit(target[i + 1]) && IsHexDigit(target[i + 2])) {
      i += 2;
      continue;
    }
    reason = c == '%' ? "a '%' not followed by two hex digits at offset " + std::to_string(i)
                      : Describe(static_cast<unsigned char>(c)) + " at offset " + std::to_string(i) +
                            " is not allowed in a request target";
    return false;
  }
  return true;
}

bool IsHttpToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (IsAlphaNumeric(c)) continue;
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
      case '^': case '_': case '`': case '|': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool IsValidHeaderValue(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes from 0x80 up pass instead of counting as negative. An empty
    // value passes too.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

bool IsValidHostHeader(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    // A close of 1 means "[]", an empty address.
    if (close == std::string_view::npos || close == 1) return false;
    for (const char c : host.substr(1, close - 1)) {
      if (!IsHexDigit(c) && c != ':' && c != '.') return false;
    }
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon ends the name, so an unbracketed "::1" has an empty name and is refused, and
    // "a:b:1" fails on its port "b:1".
    const size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty()) return false;
    for (const char c : name) {
      if (!IsUnreserved(c) && !IsSubDelimiter(c) && c != '%') return false;
    }
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  // Five digits keep the sum at 99999 or less, so it cannot overflow; 65536 is then refused by the
  // last test. Without a port the loop is skipped and the value stays 0, which passes.
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}
