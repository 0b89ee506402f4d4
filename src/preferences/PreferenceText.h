// Text forms of preference values and the two ways they are read back: whole
// conversions (defaults, overrides and typed writes, which refuse anything but
// a complete number) and leading conversions (stored values, read like atoi
// and atof). Independent of the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "%.*g" with precision 17: 1.1 gives "1.1000000000000001", 16.0 gives "16";
// NaN gives "nan" or "-nan", an infinity "inf" or "-inf".
std::string FormatPreferenceDouble(double value);

// The whole text as a 32-bit signed integer: an optional '+' or '-', then
// decimal digits, nothing else. THROWS std::invalid_argument for any other
// text and std::out_of_range for a number outside the 32-bit range.
int32_t ConvertWholeInt(std::string_view text);

// The whole text as a double: an optional sign, then a decimal number, "nan"
// or "inf"/"infinity" (any letter case), nothing else. THROWS
// std::invalid_argument for any other text and std::out_of_range for a
// number outside the double range.
double ConvertWholeDouble(std::string_view text);

// atoi's reading of a stored value (leading white space, an optional sign,
// the digits up to the first other character; 0 without digits), clamped to
// the 32-bit range instead of overflowing.
int32_t ReadLeadingInt(std::string_view text);

// atof's reading of a stored value in the "C" locale: leading white space,
// then the longest number prefix; 0 when the text does not start with one.
double ReadLeadingDouble(std::string_view text);
