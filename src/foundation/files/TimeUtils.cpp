/*
 * Converts between epochs and calendar fields, asking the C library first and redoing the work
 * with Boost's date arithmetic when the answer is missing or implausible. The arithmetic functions
 * report bad input by throwing; ConvertEpochToTm and TmToEpoch catch that, log it and give back
 * the zero tm or an empty optional. For local time the arithmetic takes its shift from
 * GetLocalUtcOffset, which is worked out afresh on each call. The rest formats times, reads the
 * wall and monotonic clocks, and builds random UUID text from the kernel's random device.
 */
#include "foundation/files/TimeUtils.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/uuid/entropy_error.hpp>

#include "foundation/logging/Log.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

std::tm ZeroTm() {
  std::tm tm{};
  return tm;
}

// Compares field by field because padding bytes in the struct need not be zero. No real date
// matches, as tm_mday starts at 1.
bool IsZeroTm(const std::tm& tm) {
  return tm.tm_sec == 0 && tm.tm_min == 0 && tm.tm_hour == 0 && tm.tm_mday == 0 && tm.tm_mon == 0 &&
         tm.tm_year == 0 && tm.tm_wday == 0 && tm.tm_yday == 0 && tm.tm_isdst == 0 && tm.tm_gmtoff == 0 &&
         tm.tm_zone == nullptr;
}

bool IsNoTime(int64_t epoch) { return epoch == 0 || epoch == -1; }

const boost::gregorian::date& EpochDate() {
  static const boost::gregorian::date kEpochDate(1970, 1, 1);
  return kEpochDate;
}

// The signed day count from 1970-01-01 to `date`.
int64_t DaysFromEpoch(const boost::gregorian::date& date) { return (date - EpochDate()).days(); }

// Rounds towards negative infinity, where C++ division truncates towards zero. For -1 / 86400 the
// quotient is 0 with remainder -1; the signs differ, so the result is -1, the day before the
// epoch.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

void LogArithmeticFailure(const std::exception& e) {
  Log::Printf(LogLevel::Error, "[Time] `boost::posix_time`: %s", e.what());
}

}  // namespace

std::tm ArithmeticEpochToTm(int64_t epoch, int64_t offsetSeconds, bool utc) {
  int64_t local = 0;
  if (__builtin_add_overflow(epoch, offsetSeconds, &local)) throw boost::gregorian::bad_year();
  const int64_t dayNumber = FloorDiv(local, kSecondsPerDay);
  static const int64_t kFirstDay = DaysFromEpoch(boost::gregorian::date(1400, 1, 1));
  static const int64_t kLastDay = DaysFromEpoch(boost::gregorian::date(9999, 12, 31));
  // Checked here, before any arithmetic in the library's 32-bit day counts.
  if (dayNumber < kFirstDay || dayNumber > kLastDay) throw boost::gregorian::bad_year();
  // Floor division keeps this within 0..86399 before 1970 too: local -1 is day -1, second 86399,
  // hence 1969-12-31 23:59:59.
  const int64_t secondOfDay = local - dayNumber * kSecondsPerDay;
  const boost::posix_time::ptime instant(EpochDate() + boost::gregorian::date_duration(dayNumber),
                                         boost::posix_time::seconds(static_cast<long>(secondOfDay)));
  std::tm tm = boost::posix_time::to_tm(instant);
  tm.tm_isdst = utc ? 0 : -1;
  tm.tm_gmtoff = 0;
  tm.tm_zone = nullptr;
  return tm;
}

int64_t ArithmeticTmToEpoch(const std::tm& tm, int64_t offsetSeconds) {
  // The library's year, month and day types hold 16 bits: range-check first so
  // that a large field is refused rather than truncated.
  const int64_t year = int64_t{tm.tm_year} + 1900;
  if (year < 1400 || year > 9999) throw boost::gregorian::bad_year();
  if (tm.tm_mon < 0 || tm.tm_mon > 11) throw boost::gregorian::bad_month();
  if (tm.tm_mday < 1 || tm.tm_mday > 31) throw boost::gregorian::bad_day_of_month();
  // The range checks above let February 30th through; this constructor knows the month's length
  // and throws for it.
  const boost::gregorian::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(tm.tm_mon + 1),
                                    static_cast<unsigned short>(tm.tm_mday));
  // Fields are widened to 64 bits before multiplying, and out-of-range hours simply carry over:
  // hour 25 lands at 01:00 the next day.
  return DaysFromEpoch(date) * kSecondsPerDay + int64_t{tm.tm_hour} * 3600 + int64_t{tm.tm_min} * 60 +
         int64_t{tm.tm_sec} - offsetSeconds;
}

bool IsPlausibleTm(const std::tm& tm) {
  const int64_t year = int64_t{tm.tm_year} + 1900;
  const bool inRange = tm.tm_sec >= 0 && tm.tm_sec <= 59 && tm.tm_min >= 0 && tm.tm_hour >= 0 && tm.tm_hour <= 23 &&
                       tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_mon >= 0 && tm.tm_mon <= 11 && tm.tm_wday >= 0 &&
                       tm.tm_wday <= 6 && tm.tm_yday >= 0 && tm.tm_yday <= 365 && year >= 0 && year <= 9999;
  if (!inRange) return false;
  // Day of year 0 must be January 1st. The zero tm has already failed on tm_mday, so a plausible
  // result is never mistaken for no time.
  return tm.tm_yday != 0 || (tm.tm_mday == 1 && tm.tm_mon == 0);
}

// Unlike EpochToTm, this does not filter out 0 and -1: epoch 0 in UTC gives 1970-01-01 00:00:00.
void ConvertEpochToTm(std::tm& out, int64_t epoch, bool utc) {
  out = ZeroTm();
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm result = ZeroTm();
  const bool ok = utc ? gmtime_r(&t, &result) != nullptr : localtime_r(&t, &result) != nullptr;
  if (ok && IsPlausibleTm(result)) {
    out = result;
    return;
  }
  Log::Printf(LogLevel::Verbose, "[Time] Falling back to boost::posix_time while converting '%ld' from epoch.",
              static_cast<long>(epoch));
  try {
    out = ArithmeticEpochToTm(epoch, utc ? 0 : GetLocalUtcOffset(), utc);
  } catch (const std::exception& e) {
    LogArithmeticFailure(e);
    out = ZeroTm();
  }
}

bool EpochToTm(int64_t epoch, std::tm& out, bool utc) {
  if (IsNoTime(epoch)) {
    out = ZeroTm();
  } else {
    ConvertEpochToTm(out, epoch, utc);
  }
  return !IsZeroTm(out);
}

void GmTimeChecked(int64_t epoch, std::tm& out) {
  out = ZeroTm();
  if (IsNoTime(epoch)) return;
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm result = ZeroTm();
  if (gmtime_r(&t, &result) == nullptr) {
    Log::Printf(LogLevel::Error, "[Time] Failed to convert '%ld' from epoch to GMT.", static_cast<long>(epoch));
    return;
  }
  if (!IsPlausibleTm(result)) {
    Log::Printf(LogLevel::Error, "[Time] Result from gmtime_r() doesn't look valid (timestamp = '%ld').",
                static_cast<long>(epoch));
    return;
  }
  out = result;
}

std::optional<int64_t> TmToEpoch(const std::tm& tm, bool utc) {
  if (IsZeroTm(tm)) return std::nullopt;
  // mktime and timegm normalise their argument in place; the fallback needs the caller's original
  // fields.
  std::tm copy = tm;
  const std::time_t t = utc ? timegm(&copy) : mktime(&copy);
  // A result of 0 or -1 is ambiguous, since -1 also signals failure, so it is recomputed.
  // 1970-01-01 00:00:00 UTC takes this path and the arithmetic answers 0, a valid value.
  if (!IsNoTime(t)) return static_cast<int64_t>(t);

  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  Log::Printf(LogLevel::Verbose, "[Time] Falling back to boost::posix_time while converting '%s' to epoch.", text);
  try {
    return ArithmeticTmToEpoch(tm, utc ? 0 : GetLocalUtcOffset());
  } catch (const std::exception& e) {
    LogArithmeticFailure(e);
    return std::nullopt;
  }
}

// Reads the current UTC fields as if they were local standard time and takes the difference. At
// UTC+05:30, 12:00 UTC read as local is 06:30 UTC, so the result is 5.5 hours, or 19800.
int64_t GetLocalUtcOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm utcFields = ZeroTm();
  GmTimeChecked(now, utcFields);
  utcFields.tm_isdst = 0;
  return static_cast<int64_t>(now) - static_cast<int64_t>(mktime(&utcFields));
}

std::string GetTimeZoneOffsetString() {
  const int64_t now = std::time(nullptr);
  std::tm local = ZeroTm();
  ConvertEpochToTm(local, now, false);
  const int64_t a = TmToEpoch(local, false).value_or(-1);
  std::tm utcFields = ZeroTm();
  // When `a` is missing, utcFields stays zero and `b` becomes -1 as well, so the offset is 0 and
  // the text "00:00".
  if (!IsNoTime(a)) ConvertEpochToTm(utcFields, a, true);
  const int64_t b = TmToEpoch(utcFields, false).value_or(-1);
  const int64_t offset = a - b;

  std::tm parts = ZeroTm();
  // The absolute offset is treated as an epoch so that its hour and minute can be read off: -28800
  // becomes 08:00 on 1970-01-01, printed as "-08:00". Zero gives the zero tm, which prints as
  // "00:00".
  GmTimeChecked(offset < 0 ? -offset : offset, parts);
  char text[32];
  std::snprintf(text, sizeof text, "%s%02d:%02d", offset < 0 ? "-" : "", parts.tm_hour, parts.tm_min);
  return text;
}

std::string TmToString(const std::tm& tm, bool withTime) {
  // strftime would print day 00 for the zero tm, so a fixed date stands in.
  if (IsZeroTm(tm)) return withTime ? "1900-01-01 00:00:00" : "1900-01-01";
  char text[63];
  const std::size_t length = std::strftime(text, sizeof text, withTime ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d", &tm);
  return std::string(text, length);
}

std::string LocalTimeString(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local = ZeroTm();
  if (localtime_r(&now, &local) == nullptr) return {};
  char text[128];
  // strftime answers 0 when the text does not fit; the contents are then
  // unspecified, so nothing of them is returned.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
#pragma GCC diagnostic pop
  return std::string(text, length);
}

int64_t LaterTime(int64_t a, int64_t b) {
  if (IsNoTime(a)) return b;
  return (!IsNoTime(b) && a < b) ? b : a;
}

void GetTimeOfDayMs(int64_t& seconds, int32_t& milliseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  seconds = now.tv_sec;
  milliseconds = static_cast<int32_t>(now.tv_usec / 1000);
}

// The clock's starting point is arbitrary, so only differences between readings mean anything.
int64_t CoarseMonotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::string RandomUuidString() {
  unsigned char bytes[16];
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw boost::uuids::entropy_error(errno, "open /dev/urandom");
  std::size_t have = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until
  // all 16 are in.
  while (have < sizeof bytes) {
    const ssize_t n = ::read(fd, bytes + have, sizeof bytes - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-length read from the device would never end; treat it as a failure.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw boost::uuids::entropy_error(error, "read");
    }
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);

  // Keeps the low four random bits and forces the high ones: 0xFF becomes 0x4F, so the third group
  // starts with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}
