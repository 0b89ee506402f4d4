// A point or span of time as the layer passes it: whole nanoseconds (a lease
// of 1800 s is NPT_TimeInterval(1800LL * 1000000000)).
#pragma once

#include <cstdint>

class NPT_TimeStamp {
 public:
  explicit constexpr NPT_TimeStamp(int64_t nanoseconds = 0) : nanoseconds_(nanoseconds) {}
  static constexpr NPT_TimeStamp FromSeconds(int64_t seconds) { return NPT_TimeStamp(seconds * 1'000'000'000); }

  constexpr int64_t ToNanos() const { return nanoseconds_; }
  // Whole seconds, rounded down.
  constexpr int64_t ToSeconds() const { return nanoseconds_ / 1'000'000'000; }

 private:
  int64_t nanoseconds_;
};

using NPT_TimeInterval = NPT_TimeStamp;
