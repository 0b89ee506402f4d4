/*
 * Works out which channels an audio stream's source has, as a bit mask. SourceChannelLayout
 * prefers the stream's layout text and falls back to a default by channel count; for DTS it then
 * cuts the mask to the kept subset and falls back once more if nothing is left.
 */
#include "media_decisions/SourceChannelLayout.h"

#include <algorithm>
#include <string>

#include "foundation/logging/Log.h"
#include "media_decisions/ChannelLayout.h"
#include "server_client/TarnStream.h"

namespace {

constexpr uint64_t kBackPair = 0x30;
constexpr uint64_t kSidePair = 0x600;
// A channel mask has 64 bits, so no layout has more channels.
constexpr int32_t kMostChannels = 64;

// The default layout for the count, with the DTS side channels.
uint64_t DefaultSourceLayout(int32_t channels, bool dts) {
  uint64_t mask = DefaultChannelLayoutUpTo(channels);
  // The DTS subset has side bits but no back bits, so a default with a back pair would lose its
  // surround channels in the cut. 0x3f becomes 0x63f here and 0x60f after the cut.
  if (dts && (mask & kBackPair) == kBackPair) mask |= kSidePair;
  return mask;
}

}  // namespace

uint64_t DefaultChannelLayoutUpTo(int32_t channels) {
  for (int32_t count = std::min(channels, kMostChannels); count >= 1; --count) {
    if (const uint64_t mask = DefaultChannelLayoutMask(count)) return mask;
  }
  return kStereoChannelLayout;
}

uint64_t SourceChannelLayout(const TarnStream& stream, std::string_view title) {
  int32_t channels = 0;
  if (!stream.get("channels", channels)) channels = 0;
  const bool dts = stream.getCodec() == "dca";

  uint64_t mask = 0;
  std::string layoutText;
  if (stream.get("audioChannelLayout", layoutText)) {
    try {
      mask = ChannelLayoutFromString(layoutText.c_str()).mask;
    } catch (const MediaCommon::FFException& error) {
      Log::Format(LogLevel::Error,
                  "MDE: {}: unusable audio channel layout '{}' ({}), using the default for {} channels", title,
                  layoutText, error.what(), channels);
    }
  }
  // Still 0 after an absent text, a rejected text or a layout without a mask; a mask read from the
  // text is taken as written, without added side channels.
  if (mask == 0) mask = DefaultSourceLayout(channels, dts);
  if (!dts) return mask;

  const uint64_t subset = mask & kDtsChannelSubset;
  if (subset != 0) return subset;
  Log::Format(LogLevel::Error, "MDE: {}: DTS channel layout '{}' keeps no channel, using the default for {} channels",
              title, layoutText, channels);
  // An explicit DTS mask of 0x30 ends up here, since 0x30 & 0x60f is 0.
  const uint64_t fallback = DefaultSourceLayout(channels, true) & kDtsChannelSubset;
  return fallback != 0 ? fallback : kStereoChannelLayout;
}
