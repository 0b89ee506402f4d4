#include "preferences/PreferenceText.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <locale.h>

#include "foundation/media/NumberParsing.h"

namespace {

[[noreturn]] void ThrowInvalid(const char* kind, std::string_view text) {
  throw std::invalid_argument(std::string("not a whole ") + kind + " value: '" + std::string(text) + "'");
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string FormatPreferenceDouble(double value) {
  // fmt gives printf's "%.*g" digits (nan and inf forms included) without
  // depending on the process locale's decimal point.
  return fmt::format("{:.17g}", value);
}

int32_t ConvertWholeInt(std::string_view text) {
  int32_t value = 0;
  if (ParseWholeInt32(text, value)) return value;
  // Tell a well-formed number out of range from malformed text.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool allDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (allDigits) throw std::out_of_range("integer value out of range: '" + std::string(text) + "'");
  ThrowInvalid("integer", text);
}

double ConvertWholeDouble(std::string_view text) {
  std::string_view rest = text;
  // from_chars takes a '-' but not a '+'; take either here, once.
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() == '+' || rest.front() == '-') ThrowInvalid("double", text);
  double value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error == std::errc::result_out_of_range) {
    throw std::out_of_range("double value out of range: '" + std::string(text) + "'");
  }
  if (error != std::errc() || end != rest.data() + rest.size()) ThrowInvalid("double", text);
  return negative ? -value : value;
}

int32_t ReadLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number so INT32_MIN fits; stop once past the range.
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kMax + 1) break;
  }
  if (negative) return static_cast<int32_t>(-value < kMin ? kMin : -value);
  return static_cast<int32_t>(value > kMax ? kMax : value);
}

double ReadLeadingDouble(std::string_view text) {
  // strtod needs a terminated text; the "C" locale keeps '.' the decimal point.
  const std::string copy(text);
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale ? ::strtod_l(copy.c_str(), nullptr, cLocale) : std::strtod(copy.c_str(), nullptr);
}
