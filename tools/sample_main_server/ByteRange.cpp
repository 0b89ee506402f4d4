/*
 * Turns the text of a Range header and a file's size into a whole-file, partial or unsatisfiable
 * answer, keeping no state. Malformed text leaves early with the whole-file answer, so
 * satisfiability is judged only once the numbers have parsed.
 */
#include "sample_main_server/ByteRange.h"

#include <charconv>

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits only, no sign, within 64 bits.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12x" is caught by the end check; a number beyond
  // 64 bits is caught by the error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRangeAnswer ResolveByteRange(std::optional<std::string_view> header, std::uint64_t size) {
  using Kind = ByteRangeAnswer::Kind;
  const ByteRangeAnswer whole{Kind::kWhole, 0, size == 0 ? 0 : size - 1};
  if (!header) return whole;
  std::string_view spec = TrimBlanks(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (spec.substr(0, kUnit.size()) != kUnit) return whole;
  spec = TrimBlanks(spec.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view firstText = TrimBlanks(spec.substr(0, dash));
  const std::string_view lastText = TrimBlanks(spec.substr(dash + 1));

  if (firstText.empty()) {
    const auto suffix = ParseCount(lastText);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {Kind::kUnsatisfiable, 0, 0};
    // A suffix longer than the file covers all of it: "bytes=-500" of 200 bytes gives 0 to 199.
    const std::uint64_t length = *suffix < size ? *suffix : size;
    return {Kind::kPartial, size - length, size - 1};
  }
  const auto first = ParseCount(firstText);
  if (!first) return whole;
  std::uint64_t last = UINT64_MAX;
  if (!lastText.empty()) {
    const auto parsed = ParseCount(lastText);
    if (!parsed || *parsed < *first) return whole;
    last = *parsed;
  }
  // This also rejects every start in an empty file, so size - 1 below cannot wrap. "bytes=100-" of
  // 1000 bytes gives 100 to 999.
  if (*first >= size) return {Kind::kUnsatisfiable, 0, 0};
  return {Kind::kPartial, *first, last < size ? last : size - 1};
}
