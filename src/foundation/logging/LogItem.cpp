#include "foundation/logging/LogItem.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// How long a thread uses the difference between the wall clock and the
// monotonic clock before it measures it again: a step of the wall clock
// shows in the thread's stamps within this time.
constexpr int64_t kClockOffsetLifetime = 4000000;  // 4 ms

int64_t Nanoseconds(const timespec& time) { return time.tv_sec * kNanosecondsPerSecond + time.tv_nsec; }

// The wall clock minus the monotonic clock, and the monotonic time it was
// measured at.
struct ClockOffset {
  int64_t offset = 0;
  int64_t measuredAt = 0;
  bool measured = false;
};
thread_local ClockOffset tClockOffset;

}  // namespace

LogStamp LogStamp::Now() {
  LogStamp stamp;
  stamp.thread = pthread_self();
  timespec monotonic{};
  ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
  const int64_t now = Nanoseconds(monotonic);
  ClockOffset& clock = tClockOffset;
  if (!clock.measured || now - clock.measuredAt >= kClockOffsetLifetime || now < clock.measuredAt) {
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    clock.offset = Nanoseconds(wall) - now;
    clock.measuredAt = now;
    clock.measured = true;
  }
  const int64_t wall = now + clock.offset;
  int64_t seconds = wall / kNanosecondsPerSecond;
  int64_t rest = wall % kNanosecondsPerSecond;
  if (rest < 0) {
    --seconds;
    rest += kNanosecondsPerSecond;
  }
  stamp.seconds = seconds;
  stamp.milliseconds = static_cast<int32_t>(rest / 1000000);
  stamp.monotonic = static_cast<uint64_t>(now);
  return stamp;
}

LogItem::LogItem(int32_t level, std::string text) : LogItem(level, LogStamp::Now(), std::move(text)) {}

LogItem::LogItem(int32_t level, const LogStamp& stamp, std::string text)
    : level_(level), stamp_(stamp), text_(std::move(text)) {}

void LogItem::reset(int32_t level, const LogStamp& stamp, std::string_view text) {
  level_ = level;
  stamp_ = stamp;
  text_.assign(text);
  timestampLength_ = 0;
}

std::string_view LogItem::GetTimestampText() {
  if (timestampLength_ != 0) return {timestamp_, timestampLength_};
  if (!haveSeconds_ || formattedSeconds_ != stamp_.seconds) {
    // A writer's lines mostly share their second: local time and strftime
    // only when it changes.
    const std::time_t seconds = static_cast<std::time_t>(stamp_.seconds);
    std::tm local{};
    haveSeconds_ = false;
    if (localtime_r(&seconds, &local) == nullptr) return {};
    secondsLength_ = std::strftime(timestamp_, sizeof(timestamp_), "%b %d, %Y %H:%M:%S", &local);
    formattedSeconds_ = stamp_.seconds;
    haveSeconds_ = true;
  }
  std::size_t length = secondsLength_;
  const int32_t ms = stamp_.milliseconds;
  if (ms >= 0 && ms <= 999 && length + 5 <= sizeof(timestamp_)) {
    timestamp_[length++] = '.';
    timestamp_[length++] = static_cast<char>('0' + ms / 100);
    timestamp_[length++] = static_cast<char>('0' + ms / 10 % 10);
    timestamp_[length++] = static_cast<char>('0' + ms % 10);
    timestamp_[length] = '\0';
  } else {
    const int written = std::snprintf(timestamp_ + length, sizeof(timestamp_) - length, ".%03d", ms);
    if (written > 0) length += std::min<std::size_t>(static_cast<std::size_t>(written), sizeof(timestamp_) - length - 1);
  }
  timestampLength_ = length;
  return {timestamp_, timestampLength_};
}
