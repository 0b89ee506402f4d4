#include "foundation/media/NumberParsing.h"

#include <charconv>
#include <system_error>

#include "foundation/text/StringUtils.h"

namespace {

// Splits off a leading sign. The rest must start with a digit, so "+-1",
// "- 1" and "+" are refused by every parser below.
bool SplitSign(std::string_view text, bool& negative, std::string_view& digits) {
  negative = false;
  digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  return !digits.empty();
}

// Attribute numbers are mostly a few plain digits ("1920", "48000"): up to
// nine digits fit every type parsed here, so they are read without the range
// checks of from_chars. Anything else (a sign, more digits, another byte)
// is left to the full parser.
constexpr std::size_t kPlainDigitsLimit = 9;

template <typename Int>
bool ParsePlainDigits(std::string_view text, Int& out) {
  if (text.empty() || text.size() > kPlainDigitsLimit) return false;
  uint32_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(c) - '0');
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  out = static_cast<Int>(value);
  return true;
}

template <typename Int>
bool ParseWholeSigned(std::string_view text, Int& out) {
  if (ParsePlainDigits(text, out)) return true;
  bool negative = false;
  std::string_view digits;
  if (!SplitSign(text, negative, digits) || !IsAsciiDigit(digits.front())) return false;
  // from_chars takes the '-' itself so that the type's minimum stays in range.
  const std::string_view number = negative ? text : digits;
  Int value{};
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return false;
  out = value;
  return true;
}

}  // namespace

bool ParseWholeInt32(std::string_view text, int32_t& out) { return ParseWholeSigned(text, out); }

bool ParseWholeInt64(std::string_view text, int64_t& out) { return ParseWholeSigned(text, out); }

bool ParseWholeUInt64(std::string_view text, uint64_t& out) {
  if (ParsePlainDigits(text, out)) return true;
  bool negative = false;
  std::string_view digits;
  if (!SplitSign(text, negative, digits) || !IsAsciiDigit(digits.front())) return false;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  out = negative ? uint64_t{0} - value : value;
  return true;
}

bool ParseWholeDouble(std::string_view text, double& out) {
  bool negative = false;
  std::string_view digits;
  if (!SplitSign(text, negative, digits)) return false;
  // A digit or a point must follow the sign: this refuses "inf", "nan" and a
  // second sign, which from_chars would otherwise take.
  if (!IsAsciiDigit(digits.front()) && digits.front() != '.') return false;
  double value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  out = negative ? -value : value;
  return true;
}
