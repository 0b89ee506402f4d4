// Strict parsers for numbers that arrive as text (main-server attributes,
// resolutions, bandwidth lists). Each accepts only a whole value: an optional
// leading '+' or '-', then the number, nothing around it (no spaces).
#pragma once

#include <cstdint>
#include <string_view>

// Decimal digits within the type's range. On failure `out` is untouched.
bool ParseWholeInt32(std::string_view text, int32_t& out);
bool ParseWholeInt64(std::string_view text, int64_t& out);

// Decimal digits within 0..2^64-1; a leading '-' negates modulo 2^64, so "-1"
// reads as 18446744073709551615. On failure `out` is untouched.
bool ParseWholeUInt64(std::string_view text, uint64_t& out);

// A finite decimal floating-point number ("1", "-2.5", ".5", "1e3"); no
// hexadecimal forms, no "inf" or "nan", nothing out of range. On failure `out`
// is untouched.
bool ParseWholeDouble(std::string_view text, double& out);
