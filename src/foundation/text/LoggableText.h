// Outside text (a request path or target, a SOAP argument, a header value, a
// device's description) as a log line carries it: on the line it belongs to,
// and of bounded length however long the text.
//
// Threading: a pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The escaped text LoggableText keeps before it cuts a longer one.
inline constexpr std::size_t kLoggableTextBound = 256;

// `text` with each control byte (below 0x20, and 0x7F) written as "\n", "\r",
// "\t" or "\xNN" (two lower-case hex digits) and each backslash as "\\", so
// that the text can neither start a log line of its own nor pass for an
// escape; bytes from 0x80 on stay as they are (UTF-8 stays readable). When
// the escaped text would be longer than `bound` bytes, it is cut before the
// escape or the UTF-8 sequence that would pass the bound and followed by
// "... (<length> bytes)" with the length of the whole `text`.
std::string LoggableText(std::string_view text, std::size_t bound = kLoggableTextBound);
