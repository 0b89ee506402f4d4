#include "foundation/logging/LogItem.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "foundation/files/TimeUtils.h"

LogItem::LogItem(int32_t level, std::string text) : level_(level), thread_(pthread_self()), text_(std::move(text)) {
  GetTimeOfDayMs(seconds_, milliseconds_);
}

std::string_view LogItem::GetTimestampText() {
  if (timestamp_[0] == '\0') {
    const std::time_t seconds = static_cast<std::time_t>(seconds_);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return {};
    std::size_t length = std::strftime(timestamp_, sizeof(timestamp_), "%b %d, %Y %H:%M:%S", &local);
    const int written = std::snprintf(timestamp_ + length, sizeof(timestamp_) - length, ".%03d", milliseconds_);
    if (written > 0) length += std::min<std::size_t>(static_cast<std::size_t>(written), sizeof(timestamp_) - length - 1);
    timestampLength_ = length;
  }
  return {timestamp_, timestampLength_};
}
