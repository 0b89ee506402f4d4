#include "foundation/logging/LogItem.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "foundation/files/TimeUtils.h"

LogStamp LogStamp::Now() {
  LogStamp stamp;
  stamp.thread = pthread_self();
  GetTimeOfDayMs(stamp.seconds, stamp.milliseconds);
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
