// Where a media request asks to start: the byte "Range" header and the DLNA
// "TimeSeekRange.dlna.org" header. Only the start is read; a missing or
// malformed header means the beginning. Also where a partial answer's bytes
// lie: its "Content-Range".
#pragma once

#include <cstdint>
#include <string_view>

class NPT_HttpRequest;

// The first byte position of "Range" ("bytes=1000-1999" and "items=1000-"
// give 1000); 0 when the header is absent, malformed or asks for a suffix
// ("bytes=-500").
uint64_t ParseByteRange(const NPT_HttpRequest& request);

// The start of "TimeSeekRange.dlna.org" in whole seconds, truncated
// ("npt=125.6-" gives 125); 0 when the header is absent or not of the
// decimal "npt=<seconds>-..." form (the clock form "npt=00:01:30.000-" too).
int32_t ParseTimeSeekRange(const NPT_HttpRequest& request);

// A partial answer's "Content-Range" value, "bytes <first>-<last>/<length>":
// its first position and its complete length (0 when "*"). False, with both
// left alone, when the value does not read so or its last position lies
// before its first.
bool ParseContentRange(std::string_view value, uint64_t& first, uint64_t& completeLength);
