/*
 * Checks the arithmetic that turns duration and bitrate into an estimated size, and a byte offset
 * back into a time. With a size, given or estimated, the time is proportional to the offset plus
 * one; with size 0 it comes from the bitrate plus 2%. Results are limited to the 32-bit maximum.
 */
#include "dlna_server/TranscodeSizeEstimator.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

struct EstimateCase {
  const char* name;
  TranscodeSizeEstimator estimator;
  uint64_t offset;
  int32_t seconds;
};

TEST(TranscodeSizeEstimatorTest, TotalBytesAddTenPercentToDurationTimesBitrate) {
  EXPECT_EQ(TranscodeSizeEstimator(3600, 8000).totalBytes(), 3'960'000'000u);
  EXPECT_EQ(TranscodeSizeEstimator(3600, 8000).bytes, 3'960'000'000u);
  // Bytes per second are a whole number before the overhead: 1001 kbit/s is 125125 B/s.
  EXPECT_EQ(TranscodeSizeEstimator(10, 1001).totalBytes(), 1'376'375u);
  // Large values do not overflow 32 bits.
  EXPECT_EQ(TranscodeSizeEstimator(360'000, 100'000).totalBytes(), 4'950'000'000'000u);
  EXPECT_EQ(TranscodeSizeEstimator(0, 8000).totalBytes(), 0u);
  EXPECT_EQ(TranscodeSizeEstimator(3600, 0).totalBytes(), 0u);
  // A negative duration counts as none, instead of wrapping to a huge unsigned size.
  EXPECT_EQ(TranscodeSizeEstimator(-5, 8000).totalBytes(), 0u);
}

TEST(TranscodeSizeEstimatorTest, SecondsForOffset) {
  // With a size, 500 of 1000 bytes over 100 s gives 50 + 1 = 51. Without one, 8000 kbit/s is
  // 1000000 B/s, or 1020000 with overhead, and nothing is added.
  const EstimateCase cases[] = {
      {"known size: proportional, plus one", TranscodeSizeEstimator(3600, 8000), 1'980'000'000, 1801},
      {"known size: offset 0 is the first second", TranscodeSizeEstimator(3600, 8000), 0, 1},
      {"known size: the end", TranscodeSizeEstimator(3600, 8000), 3'960'000'000, 3601},
      {"given size wins over the bitrate", TranscodeSizeEstimator(100, 8000, 1000), 500, 51},
      {"no size: bitrate with 2% overhead", TranscodeSizeEstimator(100, 8000, 0), 1'020'000, 1},
      {"no size: just below one second", TranscodeSizeEstimator(100, 8000, 0), 1'019'999, 0},
      {"no size: a minute", TranscodeSizeEstimator(100, 8000, 0), 61'200'000, 60},
      {"neither size nor bitrate", TranscodeSizeEstimator(100, 0, 0), 5'000'000, 0},
      {"huge offset saturates", TranscodeSizeEstimator(100, 1, 0), std::numeric_limits<uint64_t>::max(),
       std::numeric_limits<int32_t>::max()},
      {"huge product does not wrap", TranscodeSizeEstimator(86'400, 1, 2), std::numeric_limits<uint64_t>::max() / 2,
       std::numeric_limits<int32_t>::max()},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.estimator.secondsForOffset(c.offset), c.seconds);
  }
}

}  // namespace
