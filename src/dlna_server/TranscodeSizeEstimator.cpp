/*
 * Turns a duration and an average bitrate into an output size, and a byte offset back into a
 * second. The size fixed at construction decides which of two formulas secondsForOffset uses.
 */
#include "dlna_server/TranscodeSizeEstimator.h"

#include <algorithm>
#include <limits>

namespace {

constexpr double kContainerOverhead = 1.1;
constexpr double kStreamOverhead = 1.02;
constexpr double kBytesPerBit = 0.125;

// Clamps before the cast because converting a double outside the int32_t range is undefined
// behaviour.
int32_t SaturatedSeconds(double seconds) {
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::clamp(seconds, kMin, kMax));
}

}  // namespace

// totalBytes() reads duration and bitrate, so both must stay declared before bytes in the class.
TranscodeSizeEstimator::TranscodeSizeEstimator(int32_t duration, int32_t bitrate)
    : duration(duration), bitrate(bitrate), bytes(totalBytes()) {}

uint64_t TranscodeSizeEstimator::totalBytes() const {
  if (duration <= 0 || bitrate <= 0) return 0;
  const int64_t bytesPerSecond = static_cast<int64_t>(bitrate) * 1000 / 8;
  return static_cast<uint64_t>(static_cast<double>(duration) * static_cast<double>(bytesPerSecond) *
                               kContainerOverhead);
}

int32_t TranscodeSizeEstimator::secondsForOffset(uint64_t offset) const {
  if (bytes != 0) {
    // 128 bits: offset x duration cannot overflow.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(offset) * static_cast<uint64_t>(std::max(duration, 0));
    // Half of 3 960 000 000 bytes over 3600 seconds gives 1800 + 1 = 1801; offset 0 gives 1, not
    // 0.
    const unsigned __int128 seconds = scaled / bytes + 1;
    return static_cast<int32_t>(std::min<unsigned __int128>(seconds, std::numeric_limits<int32_t>::max()));
  }
  if (bitrate != 0) {
    return SaturatedSeconds(static_cast<double>(offset) /
                            (static_cast<double>(bitrate) * 1000 * kStreamOverhead * kBytesPerBit));
  }
  return 0;
}
