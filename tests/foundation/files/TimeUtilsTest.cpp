/*
 * Checks the time helpers by comparing exact instants, calendar fields, returned text and logged
 * lines. Two layers are covered: conversions that go through the C library and fall back to
 * arithmetic, and the arithmetic functions called directly, which throw std::out_of_range where
 * the first kind reports failure with a zero tm or an empty optional. The values 0 and -1 mean "no
 * time" to some functions and are real instants to others, so several tests pin down that
 * difference. Tests share process state: ScopedTimeZone changes TZ and restores it, while
 * EnableVerboseLogging changes the log settings for good and is called before the LogCapture whose
 * fallback lines are examined.
 */
#include "foundation/files/TimeUtils.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "support/LogCapture.h"

namespace {

// Takes calendar numbers as people write them, so MakeTm(2020, 6, 15) stores 120, 5 and 15.
// Nothing is range-checked or normalised, which lets tests build dates such as 31 February. The
// weekday, day of year and daylight saving fields stay 0 even where that does not match the date.
std::tm MakeTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

// Compares field by field because a memcmp would also look at padding bytes, whose contents are
// unspecified.
bool IsZero(const std::tm& tm) {
  const std::tm zero{};
  return tm.tm_sec == zero.tm_sec && tm.tm_min == zero.tm_min && tm.tm_hour == zero.tm_hour &&
         tm.tm_mday == zero.tm_mday && tm.tm_mon == zero.tm_mon && tm.tm_year == zero.tm_year &&
         tm.tm_wday == zero.tm_wday && tm.tm_yday == zero.tm_yday && tm.tm_isdst == zero.tm_isdst &&
         tm.tm_gmtoff == 0 && tm.tm_zone == nullptr;
}

// The calendar fields that both the C library and the arithmetic fill.
void ExpectSameDate(const std::tm& actual, const std::tm& expected) {
  // tm_isdst, tm_gmtoff and tm_zone are left out on purpose: gmtime_r may name a zone where the
  // arithmetic leaves a null pointer. The caller checks those three on its own.
  EXPECT_EQ(actual.tm_year, expected.tm_year);
  EXPECT_EQ(actual.tm_mon, expected.tm_mon);
  EXPECT_EQ(actual.tm_mday, expected.tm_mday);
  EXPECT_EQ(actual.tm_hour, expected.tm_hour);
  EXPECT_EQ(actual.tm_min, expected.tm_min);
  EXPECT_EQ(actual.tm_sec, expected.tm_sec);
  EXPECT_EQ(actual.tm_wday, expected.tm_wday);
  EXPECT_EQ(actual.tm_yday, expected.tm_yday);
}

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  // The log's writer reads the environment as it writes lines, and setenv
  // may move the environment under a reader: the lines logged so far are
  // written first, so that the writer waits idle meanwhile.
  explicit ScopedTimeZone(const char* zone) {
    Log::Flush();
    // The old value is copied before setenv runs, since the pointer from getenv may no longer be
    // valid afterwards.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // Restoring TZ changes the environment too, so it needs the same flush as the constructor.
    Log::Flush();
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all. The destructor then removes the variable, because a TZ set
  // to an empty string does not mean the same as no TZ.
  std::optional<std::string> saved_;
};

// Lets VERBOSE lines through for the rest of the process (the threshold never
// falls again); the other settings keep the values they had.
void EnableVerboseLogging() {
  // Wraps the current settings source and overrides a single answer, so code that reads other
  // settings notices no change.
  class VerboseSettings final : public SettingsSource {
   public:
    explicit VerboseSettings(const SettingsSource& base) : base_(base) {}
    bool getBool(std::string_view id) const override { return id == "LogVerbose" || base_.getBool(id); }
    int getInt(std::string_view id) const override { return base_.getInt(id); }
    double getDouble(std::string_view id) const override { return base_.getDouble(id); }
    std::string getString(std::string_view id) const override { return base_.getString(id); }

   private:
    // Held by reference: the wrapped source has to outlive this object, which lasts until the
    // process ends.
    const SettingsSource& base_;
  };
  // Being static, the object outlives this call, and GetSettings() is evaluated on the first call
  // only. Wrapping the current source again on a later call could make the object its own base,
  // and every lookup but LogVerbose would then recurse without end.
  static const VerboseSettings settings(GetSettings());
  SetSettingsSource(&settings);
  // Comes after the switch of source, so that the preferences are applied from the new settings.
  Log::GetSingleton().ApplyLogPreferences();
}

// The two ends of what the arithmetic accepts, in UTC: 1400-01-01 00:00:00 and 9999-12-31
// 23:59:59. One second outside either end must be refused.
constexpr int64_t kFirstSecondOf1400 = -17987443200;
constexpr int64_t kLastSecondOf9999 = 253402300799;

TEST(IsPlausibleTmTest, AcceptsOnlyCalendarRanges) {
  struct Case {
    const char* name;
    void (*change)(std::tm&);
    bool plausible;
  };
  // The minute has a lower bound but 1000 still passes, while seconds stop below 60. The last
  // three cases replace the whole record: MakeTm leaves tm_yday at 0, which is accepted for 1
  // January and rejected for the other two dates.
  const Case cases[] = {
      {"unchanged", [](std::tm&) {}, true},
      {"leap second", [](std::tm& tm) { tm.tm_sec = 60; }, false},
      {"negative second", [](std::tm& tm) { tm.tm_sec = -1; }, false},
      {"large minute", [](std::tm& tm) { tm.tm_min = 1000; }, true},
      {"negative minute", [](std::tm& tm) { tm.tm_min = -1; }, false},
      {"hour 24", [](std::tm& tm) { tm.tm_hour = 24; }, false},
      {"day 0", [](std::tm& tm) { tm.tm_mday = 0; }, false},
      {"day 32", [](std::tm& tm) { tm.tm_mday = 32; }, false},
      {"month 12", [](std::tm& tm) { tm.tm_mon = 12; }, false},
      {"weekday 7", [](std::tm& tm) { tm.tm_wday = 7; }, false},
      {"day of year 366", [](std::tm& tm) { tm.tm_yday = 366; }, false},
      {"year 0", [](std::tm& tm) { tm.tm_year = -1900; }, true},
      {"year -1", [](std::tm& tm) { tm.tm_year = -1901; }, false},
      {"year 9999", [](std::tm& tm) { tm.tm_year = 9999 - 1900; }, true},
      {"year 10000", [](std::tm& tm) { tm.tm_year = 10000 - 1900; }, false},
      {"day of year 0 on January 1st", [](std::tm& tm) { tm = MakeTm(2020, 1, 1); }, true},
      {"day of year 0 on January 2nd", [](std::tm& tm) { tm = MakeTm(2020, 1, 2); }, false},
      {"day of year 0 on February 1st", [](std::tm& tm) { tm = MakeTm(2020, 2, 1); }, false},
  };
  for (const Case& c : cases) {
    // A consistent starting record: 15 June 2020 was a Monday, and 152 days up to the end of May
    // plus 14 give day of year 166. A rejection therefore comes from what the case changed.
    std::tm tm = MakeTm(2020, 6, 15, 12, 30, 45);
    tm.tm_wday = 1;
    tm.tm_yday = 166;
    c.change(tm);
    EXPECT_EQ(IsPlausibleTm(tm), c.plausible) << c.name;
  }
}

TEST(EpochToTmTest, NoTimeValuesGiveZeroTm) {
  EnableVerboseLogging();
  const LogCapture log;
  for (const bool utc : {true, false}) {
    for (const int64_t epoch : {int64_t{0}, int64_t{-1}}) {
      // Starts out non-zero, so a conversion that returns false without clearing its output is
      // caught.
      std::tm out = MakeTm(2020, 1, 1);
      EXPECT_FALSE(EpochToTm(epoch, out, utc)) << epoch;
      EXPECT_TRUE(IsZero(out)) << epoch;
    }
  }
  // With VERBOSE lines let through, an empty log shows that 0 and -1 are answered without
  // announcing a fallback or an error.
  EXPECT_EQ(log.text(), "");
}

TEST(EpochToTmTest, ConvertsAcrossTheSupportedYears) {
  struct Case {
    int64_t epoch;
    std::tm expected;
  };
  // The negative example is -2 because -1 would count as no time. The last case, the first second
  // of year 0, lies below the arithmetic's lower limit of 1400, so only the C library can supply
  // it.
  const Case cases[] = {
      {1, MakeTm(1970, 1, 1, 0, 0, 1)},
      {-2, MakeTm(1969, 12, 31, 23, 59, 58)},
      {951782400, MakeTm(2000, 2, 29)},
      {kLastSecondOf9999, MakeTm(9999, 12, 31, 23, 59, 59)},
      {kFirstSecondOf1400, MakeTm(1400, 1, 1)},
      {-62167219200, MakeTm(0, 1, 1)},
  };
  for (const Case& c : cases) {
    std::tm out{};
    EXPECT_TRUE(EpochToTm(c.epoch, out, true)) << c.epoch;
    EXPECT_EQ(out.tm_year, c.expected.tm_year) << c.epoch;
    EXPECT_EQ(out.tm_mon, c.expected.tm_mon) << c.epoch;
    EXPECT_EQ(out.tm_mday, c.expected.tm_mday) << c.epoch;
    EXPECT_EQ(out.tm_hour, c.expected.tm_hour) << c.epoch;
    EXPECT_EQ(out.tm_min, c.expected.tm_min) << c.epoch;
    EXPECT_EQ(out.tm_sec, c.expected.tm_sec) << c.epoch;
  }
}

TEST(EpochToTmTest, LocalTimeFollowsTheZone) {
  // POSIX zone strings count hours west of Greenwich as positive, so "-5:30" is east of it. Epoch
  // 1 becomes 1 + 19800 seconds, which is 05:30:01.
  ScopedTimeZone zone("IST-5:30");
  std::tm out{};
  ASSERT_TRUE(EpochToTm(1, out, false));
  EXPECT_EQ(out.tm_hour, 5);
  EXPECT_EQ(out.tm_min, 30);
  EXPECT_EQ(out.tm_sec, 1);
}

TEST(EpochToTmTest, YearsNobodyCanConvertGiveZeroTm) {
  // Beyond 9999 the C library answers implausibly and the arithmetic refuses;
  // before year 0 likewise.
  EnableVerboseLogging();
  const LogCapture log;
  for (const int64_t epoch : {kLastSecondOf9999 + 1, int64_t{-62167219201}, INT64_MAX, INT64_MIN}) {
    for (const bool utc : {true, false}) {
      std::tm out = MakeTm(2020, 1, 1);
      EXPECT_FALSE(EpochToTm(epoch, out, utc)) << epoch;
      EXPECT_TRUE(IsZero(out)) << epoch;
    }
  }
  const std::string text = log.text();
  // Two lines for this one epoch, from its UTC and its local conversion.
  EXPECT_EQ(log.count("VERBOSE - [Time] Falling back to boost::posix_time while converting '253402300800' from epoch."),
            2u)
      << text;
  // Four epochs, each tried in UTC and in local time, make 8 refusals.
  EXPECT_EQ(log.count("ERROR - [Time] `boost::posix_time`: Year is out of valid range: 1400..9999"), 8u) << text;
}

TEST(ConvertEpochToTmTest, ConvertsZeroAsAnInstant) {
  std::tm out{};
  // Unlike EpochToTm, this function has no reserved values: 0 is the first second of 1970.
  ConvertEpochToTm(out, 0, true);
  EXPECT_EQ(out.tm_year, 70);
  EXPECT_EQ(out.tm_mday, 1);
  EXPECT_EQ(TmToString(out, true), "1970-01-01 00:00:00");
}

TEST(GmTimeCheckedTest, GivesZeroTmForNoTimeAndImplausibleYears) {
  const LogCapture log;
  std::tm out{};
  // One day plus 3661 seconds, that is 1 hour, 1 minute and 1 second, so each time field is
  // non-zero.
  GmTimeChecked(86400 + 3661, out);
  EXPECT_EQ(TmToString(out, true), "1970-01-02 01:01:01");
  for (const int64_t epoch : {int64_t{0}, int64_t{-1}, kLastSecondOf9999 + 1, INT64_MAX}) {
    out = MakeTm(2020, 1, 1);
    GmTimeChecked(epoch, out);
    EXPECT_TRUE(IsZero(out)) << epoch;
  }
  const std::string text = log.text();
  EXPECT_EQ(log.count("ERROR - [Time] Result from gmtime_r() doesn't look valid (timestamp = '253402300800')."), 1u)
      << text;
  // Here gmtime_r itself fails, as the year does not fit into an int. For the epoch just past 9999
  // it succeeds, and its answer is rejected as implausible.
  EXPECT_EQ(log.count("ERROR - [Time] Failed to convert '9223372036854775807' from epoch to GMT."), 1u) << text;
  // Two lines in total: one for each of the large epochs, which leaves none for 0 and -1.
  EXPECT_EQ(log.count("[Time]"), 2u) << text;
}

TEST(ArithmeticEpochToTmTest, AgreesWithTheCLibraryOverTheWholeRange) {
  // The values sit at calendar edges: the last second of 1799, the last second of 29 February
  // 2000, and 1 March 2100, a year divisible by 100 that has no 29 February.
  for (const int64_t epoch : {kFirstSecondOf1400, int64_t{-5364662401}, int64_t{-1}, int64_t{0}, int64_t{951868799},
                              int64_t{4107542400}, kLastSecondOf9999}) {
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm expected{};
    ASSERT_NE(gmtime_r(&t, &expected), nullptr);
    const std::tm actual = ArithmeticEpochToTm(epoch, 0, true);
    SCOPED_TRACE(epoch);
    ExpectSameDate(actual, expected);
    EXPECT_EQ(actual.tm_isdst, 0);
    EXPECT_EQ(actual.tm_gmtoff, 0);
    EXPECT_EQ(actual.tm_zone, nullptr);
  }
}

TEST(ArithmeticEpochToTmTest, LocalTimeAddsTheOffset) {
  // -60 + 19800 = 19740 seconds, which is 05:29:00. The offset is added before the split into
  // fields, so the day is 1 January and not 31 December.
  const std::tm local = ArithmeticEpochToTm(-60, 19800, false);
  EXPECT_EQ(TmToString(local, true), "1970-01-01 05:29:00");
  // A negative value means that it is not known whether daylight saving time applies, as only an
  // offset was given.
  EXPECT_EQ(local.tm_isdst, -1);
}

TEST(ArithmeticEpochToTmTest, RefusesYearsOutsideItsRange) {
  for (const int64_t epoch : {kFirstSecondOf1400 - 1, kLastSecondOf9999 + 1, INT64_MAX, INT64_MIN}) {
    EXPECT_THROW(ArithmeticEpochToTm(epoch, 0, true), std::out_of_range) << epoch;
  }
  // The offset can carry an epoch out of range, or overflow it.
  EXPECT_THROW(ArithmeticEpochToTm(kLastSecondOf9999, 1, false), std::out_of_range);
  // The sum would exceed int64_t, which is undefined behaviour for a signed type. It has to be
  // reported as out of range instead of wrapping to an early date.
  EXPECT_THROW(ArithmeticEpochToTm(INT64_MAX - 5, 3600, false), std::out_of_range);
}

TEST(ArithmeticTmToEpochTest, InvertsTheConversion) {
  for (const int64_t epoch : {kFirstSecondOf1400, int64_t{-1}, int64_t{0}, int64_t{951868799}, kLastSecondOf9999}) {
    EXPECT_EQ(ArithmeticTmToEpoch(ArithmeticEpochToTm(epoch, 0, true), 0), epoch);
  }
  // The last second of 9999 is missing here because an offset of 3600 would carry it into year
  // 10000.
  for (const int64_t epoch : {kFirstSecondOf1400, int64_t{-1}, int64_t{951868799}}) {
    EXPECT_EQ(ArithmeticTmToEpoch(ArithmeticEpochToTm(epoch, 3600, false), 3600), epoch);
    // The added 7200 keeps the lowest case in range: the first second of 1400 plus 7200 minus 3600
    // is 01:00 that day, whereas without it the result would fall in 1399.
    EXPECT_EQ(ArithmeticTmToEpoch(ArithmeticEpochToTm(epoch + 7200, -3600, false), -3600), epoch + 7200);
  }
}

TEST(ArithmeticTmToEpochTest, TakesTimeOfDayFieldsAsTheyAre) {
  // Only the date is validated. Hours, minutes and seconds are summed as given: 25 * 3600 = 90000,
  // and 86400 - 60 = 86340 for minute -1 of the second day.
  EXPECT_EQ(ArithmeticTmToEpoch(MakeTm(1970, 1, 1, 25, 0, 0), 0), 90000);
  EXPECT_EQ(ArithmeticTmToEpoch(MakeTm(1970, 1, 2, 0, -1, 0), 0), 86340);
  EXPECT_EQ(ArithmeticTmToEpoch(MakeTm(1970, 1, 1, 0, 0, 90), 0), 90);
}

TEST(ArithmeticTmToEpochTest, RefusesDatesOutsideTheCalendar) {
  struct Case {
    const char* name;
    std::tm tm;
    const char* message;
  };
  // A null message means that just the exception type is checked. 1900 is a common year, being
  // divisible by 100 but not by 400. Day 65537 would pass as day 1 if it were cut to 16 bits.
  const Case cases[] = {
      {"31 February", MakeTm(1970, 2, 31), "Day of month is not valid for year"},
      {"29 February of a common year", MakeTm(1900, 2, 29), "Day of month is not valid for year"},
      {"year 1399", MakeTm(1399, 12, 31), nullptr},
      {"year 10000", MakeTm(10000, 1, 1), nullptr},
      // 70000 would pass as 4464 if the year were cut to 16 bits.
      {"year 70000", MakeTm(70000, 1, 1), nullptr},
      {"month 13", MakeTm(2000, 13, 1), nullptr},
      {"month 0", MakeTm(2000, 0, 1), nullptr},
      {"day 0", MakeTm(2000, 1, 0), nullptr},
      {"day 65537", MakeTm(2000, 1, 65537), nullptr},
  };
  for (const Case& c : cases) {
    // EXPECT_THROW would not give access to the message, so the exception is caught by hand.
    // ADD_FAILURE covers the case where nothing is thrown.
    try {
      ArithmeticTmToEpoch(c.tm, 0);
      ADD_FAILURE() << c.name << " was converted";
    } catch (const std::out_of_range& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message) << c.name;
      }
    }
  }
}

// The zero tm is what EpochToTm gives for no time, so it must not turn into a real instant on the
// way back.
TEST(TmToEpochTest, ZeroTmHasNoEpoch) { EXPECT_EQ(TmToEpoch(std::tm{}, true), std::nullopt); }

TEST(TmToEpochTest, AnswersNoTimeValuesThroughTheFallback) {
  EnableVerboseLogging();
  const LogCapture log;
  // timegm answers 0 and -1 for these, which the fallback recomputes.
  EXPECT_EQ(TmToEpoch(MakeTm(1970, 1, 1), true), 0);
  // timegm also returns -1 on failure, so its answer alone cannot tell this valid second from an
  // error.
  EXPECT_EQ(TmToEpoch(MakeTm(1969, 12, 31, 23, 59, 59), true), -1);
  ScopedTimeZone zone("IST-5:30");
  // 05:30 local time minus the 19800 second offset is 0, so the local path meets the same
  // ambiguity.
  EXPECT_EQ(TmToEpoch(MakeTm(1970, 1, 1, 5, 30, 0), false), 0);
  const std::string text = log.text();
  EXPECT_EQ(log.count("VERBOSE - [Time] Falling back to boost::posix_time while converting '1970-01-01 00:00:00' "
                      "to epoch."),
            1u)
      << text;
  EXPECT_EQ(log.count("converting '1969-12-31 23:59:59' to epoch."), 1u) << text;
  EXPECT_EQ(log.count("converting '1970-01-01 05:30:00' to epoch."), 1u) << text;
  EXPECT_EQ(log.count("ERROR"), 0u) << text;
}

TEST(TmToEpochTest, ConvertsOrdinaryRecords) {
  EXPECT_EQ(TmToEpoch(MakeTm(2000, 2, 29), true), 951782400);
  EXPECT_EQ(TmToEpoch(MakeTm(9999, 12, 31, 23, 59, 59), true), kLastSecondOf9999);
  ScopedTimeZone zone("EST5");
  // Midnight in a zone five hours west of Greenwich comes five hours later in UTC, hence the
  // addition.
  EXPECT_EQ(TmToEpoch(MakeTm(2000, 2, 29), false), 951782400 + 5 * 3600);
}

TEST(TmToEpochTest, InvalidDayAfterSystemFailureHasNoEpoch) {
  // 31 February 1970 normalises to 3 March; the seconds push timegm's answer
  // to -1, so the arithmetic, which refuses the day, decides.
  std::tm tm = MakeTm(1970, 2, 31);
  // 3 March is 61 days after 1 January, so taking away 61 days and one more second lands on -1.
  tm.tm_sec = -(61 * 86400) - 1;
  const LogCapture log;
  EXPECT_EQ(TmToEpoch(tm, true), std::nullopt);
  EXPECT_EQ(log.count("ERROR - [Time] `boost::posix_time`: Day of month is not valid for year"), 1u) << log.text();
}

TEST(TimeZoneOffsetTest, GivesTheStandardOffsetOfTheZone) {
  struct Case {
    const char* zone;
    int64_t offset;
    const char* text;
  };
  // The sign is reversed against the POSIX string: "EST5" gives -18000. The text carries a minus
  // sign but no plus. The last two rules keep daylight saving time on from the first Sunday of
  // January to the last Saturday of December, so the test meets it on almost any date it runs.
  const Case cases[] = {
      {"UTC0", 0, "00:00"},
      {"EST5", -5 * 3600, "-05:00"},
      {"IST-5:30", 19800, "05:30"},
      {"NPT-5:45", 20700, "05:45"},
      {"NST3:30", -12600, "-03:30"},
      {"LINT-14", 14 * 3600, "14:00"},
      {"BIT12", -12 * 3600, "-12:00"},
      // Daylight saving time is never applied, whatever the season.
      {"EST5EDT,M1.1.0,M12.5.6", -5 * 3600, "-05:00"},
      {"CET-1CEST,M1.1.0,M12.5.6", 3600, "01:00"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so each case puts TZ back before the next one sets it.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(GetLocalUtcOffset(), c.offset) << c.zone;
    EXPECT_EQ(GetTimeZoneOffsetString(), c.text) << c.zone;
  }
}

TEST(TmToStringTest, FormatsDatesAndTheZeroTm) {
  // The zero tm has tm_mday 0, yet the text shows day 01.
  EXPECT_EQ(TmToString(std::tm{}, true), "1900-01-01 00:00:00");
  EXPECT_EQ(TmToString(std::tm{}, false), "1900-01-01");
  EXPECT_EQ(TmToString(MakeTm(2021, 3, 4, 5, 6, 7), true), "2021-03-04 05:06:07");
  EXPECT_EQ(TmToString(MakeTm(2021, 3, 4, 5, 6, 7), false), "2021-03-04");
}

TEST(LocalTimeStringTest, FormatsNowAndRefusesOverlongTexts) {
  ScopedTimeZone zone("UTC0");
  const std::time_t before = std::time(nullptr);
  // "%s" is a strftime extension that prints the epoch seconds, which lets the result be bracketed
  // by two clock readings.
  const std::string text = LocalTimeString("%s");
  const std::time_t after = std::time(nullptr);
  const long long shown = std::stoll(text);
  EXPECT_GE(shown, before);
  EXPECT_LE(shown, after);

  // 127 characters is the longest text that comes back. One more gives an empty string, not a
  // shortened one.
  EXPECT_EQ(LocalTimeString(std::string(127, 'a').c_str()), std::string(127, 'a'));
  EXPECT_EQ(LocalTimeString(std::string(128, 'a').c_str()), "");
}

TEST(LaterTimeTest, NoTimeLosesAgainstAnyTime) {
  struct Case {
    int64_t a, b, later;
  };
  // When both values mean no time, the second is returned: (0, -1) gives -1 and (-1, 0) gives 0.
  // Other negative values are ordinary times, so -5 is later than -7.
  const Case cases[] = {
      {0, -1, -1}, {-1, 0, 0}, {5, 0, 5}, {5, -1, 5}, {-1, 7, 7}, {0, 7, 7},
      {9, 7, 9},   {7, 9, 9},  {-5, 3, 3}, {-5, -7, -5}, {4, 4, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(LaterTime(c.a, c.b), c.later) << c.a << ", " << c.b;
}

TEST(GetTimeOfDayMsTest, SplitsTheWallClock) {
  const std::time_t before = std::time(nullptr);
  int64_t seconds = 0;
  // Starts outside the accepted range of 0 to 999, so an output left unwritten fails the test.
  int32_t milliseconds = -1;
  GetTimeOfDayMs(seconds, milliseconds);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, std::time(nullptr));
  EXPECT_GE(milliseconds, 0);
  EXPECT_LE(milliseconds, 999);
}

TEST(RandomUuidStringTest, IsVersion4WithTheStandardVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = RandomUuidString();
    // An ASSERT, because the checks below index fixed positions up to 19 and need the full length.
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t p = 0; p < uuid.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        EXPECT_EQ(uuid[p], '-') << uuid;
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find(uuid[p]), std::string::npos) << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '4') << uuid;
    // The first digit of the fourth group holds the variant in its top two bits, binary 10, which
    // leaves 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
