// A number read from the whole of a text, for values that must be nothing
// but the number (limits and attribute values of client profiles).
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

// The whole text as a number; nothing when any of it is left over or the
// value does not fit.
template <typename Number>
std::optional<Number> ParseWholeNumber(std::string_view text) {
  Number number{};
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || next != end) return std::nullopt;
  return number;
}
