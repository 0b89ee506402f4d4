// Where a media request asks to start: the byte "Range" header and the DLNA
// "TimeSeekRange.dlna.org" header. Only the start is read; a missing or
// malformed header means the beginning.
#pragma once

#include <cstdint>

class NPT_HttpRequest;

// The first byte position of "Range" ("bytes=1000-1999" and "items=1000-"
// give 1000); 0 when the header is absent, malformed or asks for a suffix
// ("bytes=-500").
uint64_t ParseByteRange(const NPT_HttpRequest& request);

// The start of "TimeSeekRange.dlna.org" in whole seconds, truncated
// ("npt=125.6-" gives 125); 0 when the header is absent or not of the
// decimal "npt=<seconds>-..." form (the clock form "npt=00:01:30.000-" too).
int32_t ParseTimeSeekRange(const NPT_HttpRequest& request);
