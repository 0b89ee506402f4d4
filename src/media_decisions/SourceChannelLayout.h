// The channel layout of an audio stream's source as a conversion reads it
// from the main server's stream attributes. Masks use libav's channel bits.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

class TarnStream;

// Front left and right.
inline constexpr uint64_t kStereoChannelLayout = 0x3;

// The channels DTS conversions keep: front left, right and centre, low
// frequency, side left and right.
inline constexpr uint64_t kDtsChannelSubset = 0x60f;

// libav's default layout for `channels` channels. libav has none for some
// counts (FFmpeg 5.1 none for 9 to 15): then the default layout of the
// largest smaller count that has one. Stereo (0x3) for fewer than 1 channel.
// Never 0.
uint64_t DefaultChannelLayoutUpTo(int32_t channels);

// The source layout of `stream`: the mask of its "audioChannelLayout", or,
// without one (or with a layout that has no channel mask), the default
// layout for its "channels" (stereo when absent), where a DTS ("dca") stream
// whose default has both back channels gains both side channels; a DTS
// layout is then cut to kDtsChannelSubset. Never 0 and never throws for bad
// attributes: a layout text libav rejects, or a DTS layout with no channel
// in the subset, is logged at ERROR (with `title`) and replaced by the
// default for the channel count (cut likewise for DTS).
uint64_t SourceChannelLayout(const TarnStream& stream, std::string_view title);
