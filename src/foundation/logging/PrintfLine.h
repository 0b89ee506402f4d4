// printf-style formatting of log lines without the C library's general
// machinery for the conversions log lines use.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes what vsnprintf(out, capacity, format, args) writes when every
// conversion of `format` is %%, %c, %s, or %d, %i, %u with no length or the
// length l, ll, z or j, none with flags, width or precision; returns the
// length without the terminating NUL. Returns -1 for any other format and
// when the text and its NUL do not fit `capacity`. Reads a copy of `args`:
// the caller's list can still be handed to vsnprintf. Sets *nulWritten (when
// given) if a %c put a NUL into the text, and leaves it as it is otherwise.
int FormatCommonPrintf(char* out, std::size_t capacity, const char* format, va_list args, bool* nulWritten = nullptr);
// The length FormatCommonPrintf writes for `format` and `args` given room
// enough; -1 for a format it leaves to vsnprintf (or a text longer than
// INT_MAX). Reads a copy of `args`.
int MeasureCommonPrintf(const char* format, va_list args);
