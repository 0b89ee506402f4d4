#include "foundation/text/LoggableText.h"

#include <string>

namespace {

// How many bytes a UTF-8 sequence that starts with `lead` holds; 1 for a
// byte that starts none.
std::size_t LeadByteSequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The start of the UTF-8 sequence that `text[at]` continues; `at` when it
// continues none.
std::size_t SequenceStartBefore(std::string_view text, std::size_t at) {
  if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return at;
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    const auto byte = static_cast<unsigned char>(text[at - back]);
    if ((byte & 0xC0) == 0x80) continue;
    return LeadByteSequenceLength(byte) > back ? at - back : at;
  }
  return at;
}

}  // namespace

std::string LoggableText(std::string_view text, std::size_t bound) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() < bound ? text.size() : bound);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    char escape[4];
    std::size_t length = 0;
    if (byte == '\n' || byte == '\r' || byte == '\t' || byte == '\\') {
      escape[length++] = '\\';
      escape[length++] = byte == '\n' ? 'n' : byte == '\r' ? 'r' : byte == '\t' ? 't' : '\\';
    } else if (byte < 0x20 || byte == 0x7F) {
      escape[length++] = '\\';
      escape[length++] = 'x';
      escape[length++] = kHex[byte >> 4];
      escape[length++] = kHex[byte & 0x0F];
    } else {
      escape[length++] = static_cast<char>(byte);
    }
    if (out.size() + length > bound) {
      // Bytes from 0x80 on were copied one for one: drop the part of a
      // sequence the cut would split.
      out.resize(out.size() - (at - SequenceStartBefore(text, at)));
      out += "... (";
      out += std::to_string(text.size());
      out += " bytes)";
      return out;
    }
    out.append(escape, length);
  }
  return out;
}
