// Calendar-time helpers, the wall clock and random UUID texts.
//
// Every conversion between an epoch and calendar fields is checked for
// plausibility; when the C library fails or answers implausibly, it is redone
// by plain proleptic Gregorian arithmetic (years 1400..9999). Only when that
// fails too does the caller get the value that means "no time".
//
// "No time": an epoch of 0 or -1 (for EpochToTm and LaterTime), and the zero
// tm (every field zero, null zone name), which a failed conversion yields.
//
// Threading: no state is kept between calls; every function may be called
// from any thread. Functions reading "now" or the local zone do so per call.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// Fills `out` with the calendar fields of `epoch` (UTC or local). Epochs 0 and
// -1 give the zero tm silently. Returns true when `out` is not the zero tm.
bool EpochToTm(int64_t epoch, std::tm& out, bool utc);

// Fills `out` with the calendar fields of `epoch`, falling back to arithmetic
// when the C library fails; the zero tm when both fail (logged).
void ConvertEpochToTm(std::tm& out, int64_t epoch, bool utc);

// Fills `out` with the UTC fields of `epoch` through gmtime_r only (no
// fallback). Epochs 0 and -1 give the zero tm silently; a failure or an
// implausible answer is logged and gives the zero tm.
void GmTimeChecked(int64_t epoch, std::tm& out);

// True when every field lies in its calendar range (no leap second, year
// 0..9999) and the day of year agrees with January 1st when it is 0.
bool IsPlausibleTm(const std::tm& tm);

// The epoch of `tm` taken as UTC or local time. Empty for the zero tm and when
// neither the C library nor the arithmetic fallback can answer. The fallback
// may answer 0 or -1.
std::optional<int64_t> TmToEpoch(const std::tm& tm, bool utc);

// The local zone's standard offset in seconds, positive east of UTC.
// Daylight saving time is not applied.
int64_t GetLocalUtcOffset();

// The local standard offset as "HH:MM" east of UTC (no plus sign) or "-HH:MM"
// west of it, e.g. "05:30", "00:00", "-08:00".
std::string GetTimeZoneOffsetString();

// "YYYY-MM-DD HH:MM:SS" (withTime) or "YYYY-MM-DD"; the zero tm gives
// "1900-01-01 00:00:00" or "1900-01-01".
std::string TmToString(const std::tm& tm, bool withTime);

// The current local time formatted with strftime. At most 127 characters;
// a result that would be longer gives the empty text.
std::string LocalTimeString(const char* format);

// The later of two epochs, where 0 and -1 mean "no time" and lose against any
// time; when both mean no time the result is `b`.
int64_t LaterTime(int64_t a, int64_t b);

// The wall clock split into whole seconds since the epoch and milliseconds
// (0..999).
void GetTimeOfDayMs(int64_t& seconds, int32_t& milliseconds);

// Milliseconds of the monotonic clock, read without a system call: coarse
// (a few milliseconds), for checks made many times a second.
int64_t CoarseMonotonicMilliseconds();

// A random (version 4, RFC 4122 variant) UUID as 36 lower-case characters in
// groups 8-4-4-4-12, from 16 bytes of /dev/urandom.
// THROWS: boost::uuids::entropy_error when /dev/urandom cannot be opened or
// read (the only function here that raises).
std::string RandomUuidString();

// The calendar arithmetic behind the fallbacks above, exposed for tests.
// Proleptic Gregorian, years 1400..9999; a failure raises std::out_of_range
// (the date library's error) instead of being logged.
// The fields of `epoch` + `offsetSeconds`; daylight flag 0 (utc) or -1, no
// UTC offset field and no zone name.
std::tm ArithmeticEpochToTm(int64_t epoch, int64_t offsetSeconds, bool utc);
// The epoch of the date and time of `tm` less `offsetSeconds`; hours, minutes
// and seconds are taken as they are.
int64_t ArithmeticTmToEpoch(const std::tm& tm, int64_t offsetSeconds);
