/*
 * Cuts text at a separator, which may be longer than one character.
 */
#include "kit/NPT_String.h"

std::vector<std::string> NPT_String::Split(std::string_view text, std::string_view separator) {
  if (separator.empty()) return {std::string(text)};
  std::vector<std::string> parts;
  for (;;) {
    const size_t at = text.find(separator);
    // At npos this takes the remainder, so "a/" ends with an empty part.
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}
