// The output channel layout an audio encoder gets for a source layout and a
// wanted channel count. Masks use libav's channel bits.
#pragma once

#include <cstdint>
#include <string_view>

// The layout mask for encoding `sourceMask` with at most `wantedChannels`
// channels through `encoder`. THROWS MediaCommon::FFException (or
// std::bad_alloc) when libav cannot count the source's channels.
uint64_t TargetChannelLayout(uint64_t sourceMask, int32_t wantedChannels, std::string_view encoder);
