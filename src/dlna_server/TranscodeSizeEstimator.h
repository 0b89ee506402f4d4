// Converts between bytes and seconds of a stream of known duration and
// average bitrate: guesses the size of a conversion's output and the time a
// byte offset of it stands for.
//
// Threading: a plain value.
#pragma once

#include <cstdint>

struct TranscodeSizeEstimator {
  TranscodeSizeEstimator() = default;
  // `bytes` becomes totalBytes().
  TranscodeSizeEstimator(int32_t duration, int32_t bitrate);
  // `bytes` as given: a size announced or estimated elsewhere (0: none).
  TranscodeSizeEstimator(int32_t duration, int32_t bitrate, uint64_t bytes)
      : duration(duration), bitrate(bitrate), bytes(bytes) {}

  // duration x bitrate in bytes per second, plus 10% for the container: one
  // hour at 8000 kbit/s gives 3 960 000 000. 0 when either is not positive.
  uint64_t totalBytes() const;
  // The second that `offset` falls in: offset x duration / bytes + 1 when the
  // size is known, else offset at the bitrate (plus 2% overhead), else 0.
  // Saturates at the 32-bit range.
  int32_t secondsForOffset(uint64_t offset) const;

  int32_t duration = 0;  // seconds
  int32_t bitrate = 0;   // kbit/s
  uint64_t bytes = 0;    // size of the whole stream; 0 when unknown
};
