/*
 * Picks an output mask by encoder name, from fixed layouts plus the centre or low-frequency bits
 * the source has. Within an encoder's branch the larger layouts are tested first and the first
 * match wins, so the order of the tests matters. The source is counted before any branch, so a
 * libav refusal is raised for every encoder.
 */
#include "media_decisions/ChannelLayoutRules.h"

#include <algorithm>

#include "media_decisions/ChannelLayout.h"

namespace {

constexpr uint64_t kFrontLeft = 0x1;
constexpr uint64_t kFrontRight = 0x2;
constexpr uint64_t kFrontCentre = 0x4;
constexpr uint64_t kLowFrequency = 0x8;
constexpr uint64_t kBackCentre = 0x100;
constexpr uint64_t kLowFrequencies = 0x800000008;
// Back, side, wide and surround-direct left; the same on the right.
constexpr uint64_t kAnyLeftSurround = 0x280000210;
constexpr uint64_t kAnyRightSurround = 0x500000420;
// Back left and right, side left and right.
constexpr uint64_t kBackAndSide = 0x630;

bool HasFrontPair(uint64_t mask) { return (mask & kFrontLeft) && (mask & kFrontRight); }

}  // namespace

uint64_t TargetChannelLayout(uint64_t mask, int32_t wanted, std::string_view encoder) {
  const int32_t sourceChannels = ChannelCountForMask(mask);
  // One bit from each side is enough, and they need not be the same kind.
  const bool surround = (mask & kAnyLeftSurround) && (mask & kAnyRightSurround);
  if (encoder == "aac_at") {
    if (!HasFrontPair(mask) || wanted < 2) return kFrontCentre;
    // Source 0x3f with 6 wanted gives 0x607 | 0x8 = 0x60f; without low frequency it stays at five
    // channels.
    if (wanted >= 5 && surround) return wanted == 5 ? 0x607 : 0x607 | (mask & kLowFrequency);
    if (wanted >= 4 && (mask & kBackCentre)) return 0x107;
    return wanted >= 3 ? 0x3 | (mask & kFrontCentre) : 0x3;
  }
  // Nothing between stereo and six channels: 4 wanted gives 0x3.
  if (encoder == "aac_mf") return sourceChannels >= 5 && wanted >= 6 ? 0x60f : 0x3;
  if (encoder == "libvorbis" || encoder == "libopus") {
    if (!HasFrontPair(mask) || wanted < 2) return kFrontCentre;
    if ((mask & kBackAndSide) == kBackAndSide && wanted >= 8) return 0x63f;
    // Seven channels, reached from a back centre or from both back and side pairs, as when 0x63f
    // is limited to 7.
    if (wanted >= 7 && ((mask & kBackCentre) || (mask & kBackAndSide) == kBackAndSide)) return 0x70f;
    if (wanted >= 6 && (mask & kLowFrequencies)) return 0x3f;
    if (surround && wanted >= 4) return wanted >= 5 ? 0x33 | (mask & kFrontCentre) : 0x33;
    return wanted >= 3 ? 0x3 | (mask & kFrontCentre) : 0x3;
  }
  if (encoder == "ac3_mlw") return 0x60f;
  if (encoder == "eac3_mlw") return sourceChannels >= 7 && wanted >= 8 ? 0x63f : 0x60f;
  // Taking the smaller count never adds channels: a stereo source with 6 wanted gets the default
  // for 2.
  return DefaultChannelLayoutMask(std::min(sourceChannels, wanted));
}
