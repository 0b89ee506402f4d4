/*
 * Picks the lightest of three quotings by testing text against two character sets.
 */
#include "foundation/jobs/ShellQuote.h"

namespace {

constexpr std::string_view kPlain = "+,-./0123456789:=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
// Includes "'" but not "!": it's becomes "it's", while a!b goes between single quotes.
constexpr std::string_view kDoubleQuotable =
    " #%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_abcdefghijklmnopqrstuvwxyz{|}~";

bool OnlyFrom(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

std::string ShellQuote(std::string_view text) {
  if (text.empty() || OnlyFrom(text, kPlain)) return std::string(text);
  if (OnlyFrom(text, kDoubleQuotable)) return "\"" + std::string(text) + "\"";
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote, reopens: it's $5 becomes 'it'\''s $5'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}
