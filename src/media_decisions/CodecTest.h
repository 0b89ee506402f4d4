// Whether one libavcodec implementation really works on this machine for a
// codec requirement: found by name, set up as a conversion would, bound to a
// hardware device when an API is named, opened, and for hardware "hevc" Main
// 10 and "av1" decoders fed one built-in sample to see a hardware frame.
//
// Threading: any thread; keeps no state (the codec choice serialises calls).
#pragma once

#include <string>

struct CodecRequirements;

// True when the implementation is usable as described; false (logged) on
// every failure, allocation failures of the sample test included. THROWS
// std::bad_alloc only when the decoder's extra data or the sample packet
// cannot be allocated.
bool TestCodec(const std::string& implementation, const CodecRequirements& requirements, std::string api);
