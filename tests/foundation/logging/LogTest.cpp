#include "foundation/logging/Log.h"

#include <pthread.h>
#include <sched.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/Files.h"
#include "foundation/logging/HeldLogLines.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/LogItem.h"
#include "foundation/logging/ServerEvents.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/logging/StartupBanner.h"
#include "foundation/threads/NoDestructor.h"
#include "support/Eventually.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// Never destroyed: the writer thread may read settings until the process ends.
TestSettings& Settings() {
  static NoDestructor<TestSettings> settings;
  return *settings;
}

Log& TheLog() { return Log::GetSingleton(); }

void SetPreference(const std::string& id, const std::string& value) {
  Settings().set(id, value);
  TheLog().OnPreferenceChanged(id);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message part of each line ("<time> [<thread>] <LEVEL> - <message>").
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  for (const std::string& line : SplitLines(text)) {
    const std::size_t separator = line.find(" - ");
    messages.push_back(separator == std::string::npos ? line : line.substr(separator + 3));
  }
  return messages;
}

// A test that starts the logger, with its log folder in a fresh temporary
// environment. The logger starts once per process: every case runs in a
// process of its own (tms_tests_in_own_processes in tests/CMakeLists.txt).
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TheLog().GetLogName().empty()) GTEST_SKIP() << "the logger was started by an earlier test in this process";
    Settings().reset({});
    SetSettingsSource(&Settings());
    SetStartupBanner(nullptr);
  }

  std::string LogPath(const std::string& file) const { return env_.path("logs/" + file); }
  std::string ReadLog(const std::string& file = "Test.log") const { return ReadFileContents(LogPath(file)); }

  TempEnvironment env_;
};

// ---------------------------------------------------------------------------
// Masking

struct MaskCase {
  std::string name;
  std::string input;
  std::string expected;
  bool tokenLogging = false;
};

std::vector<MaskCase> MaskCases() {
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  const std::string uuid = "0123456789abcdef0123456789abcdef0123";  // 36 characters
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  std::vector<MaskCase> cases = {
      {"ThirtyByteTokenMaskedWhole", "X-Tarn-Token=" + thirty, "X-Tarn-Token=" + std::string(30, 'x')},
      {"TwentyByteTokenBeforeNextParameter", "?X-Tarn-Token=" + twenty + "&a=1",
       "?X-Tarn-Token=" + std::string(20, 'x') + "&a=1"},
      {"FortyByteTokenInQueryString", "GET http://127.0.0.1:32400/:/timeline?X-Tarn-Token=" + forty + "&state=playing",
       "GET http://127.0.0.1:32400/:/timeline?X-Tarn-Token=" + std::string(40, 'x') + "&state=playing"},
      {"FortyByteTokenInHeaderLine", "X-Tarn-Token: " + forty + "\r\nAccept: */*",
       "X-Tarn-Token: " + std::string(40, 'x') + "\r\nAccept: */*"},
      {"ValueEndsAtBlankOrQuote", "token=" + forty + " authenticationToken=\"" + forty + "\" x",
       "token=" + std::string(40, 'x') + " authenticationToken=\"" + std::string(40, 'x') + "\" x"},
      {"LocalTokenFullyMasked", "token=local-" + uuid + "&next", "token=" + std::string(42, 'x') + "&next"},
      {"TransientTokenFullyMasked", "token=transient-" + uuid + "&n", "token=" + std::string(46, 'x') + "&n"},
      {"TokenCutShortAtEnd", "auth_token=abcde", "auth_token=xxxxx"},
      {"SentryKeyMasked", "sentry_key=" + forty + "&x", "sentry_key=" + std::string(40, 'x') + "&x"},
      {"SentryKeyMaskedWithTokenLogging", "x sentryKey=" + forty, "x sentryKey=" + std::string(40, 'x'), true},
      {"TokenKeptWithTokenLogging", "GET /?token=" + thirty, "GET /?token=" + thirty, true},
      {"SixBytesNeverScanned", "token=", "token="},
      {"ShortTextUntouched", "ab", "ab"},
      {"PatternsAreCaseSensitive", "TOKEN=" + thirty + " Token=" + thirty, "TOKEN=" + thirty + " Token=" + thirty},
      {"EveryOccurrenceMasked", "a token=" + thirty + " b auth_token=" + thirty,
       "a token=" + std::string(30, 'x') + " b auth_token=" + std::string(30, 'x')},
      {"EarlierPatternWins", "X-Tarn-Token: " + thirty, "X-Tarn-Token: " + std::string(30, 'x')},
  };
  const char* const patterns[] = {
      "<authentication-token>", "Checking permission for token ", "MyTarn: Adding ", "MyTarn: Stored token ",
      "TARNTOKEN=",             "We found auth token (",          "X-Tarn-Api-Token=", "X-Tarn-Token => ",
      "X-Tarn-Token%3D",        "X-Tarn-Token: ",                 "X-Tarn-Token=",     "X_TARN_TOKEN=",
      "auth_token=",            "authenticationToken=\"",         "token => ",         "token=",
      "unknownToken=",
  };
  int index = 1;
  for (const std::string pattern : patterns) {
    cases.push_back({"Pattern" + std::to_string(index++), "line: " + pattern + thirty + " end",
                     "line: " + pattern + std::string(30, 'x') + " end"});
  }
  return cases;
}

void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }

class MaskingTest : public ::testing::TestWithParam<MaskCase> {
 protected:
  void SetUp() override { SetSettingsSource(&Settings()); }
  void TearDown() override { SetPreference("LogTokensForDebug", "0"); }
};

TEST_P(MaskingTest, MasksKnownPatternsAndKeepsTheLength) {
  const MaskCase& c = GetParam();
  SetPreference("LogTokensForDebug", c.tokenLogging ? "1" : "0");
  std::string text = c.input;
  TheLog().ScrubTokens(text);
  EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Patterns, MaskingTest, ::testing::ValuesIn(MaskCases()),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

// A line is first looked over sixteen bytes at a time (two blocks a step)
// for what every pattern contains: each pattern, found with its first byte at
// every offset into those blocks and steps (and in lines of every length
// around them, so that it also falls in the last, partial block), is masked.
TEST(MaskingPositionsTest, EveryPatternIsMaskedWhereverItFallsInTheLine) {
  SetSettingsSource(&Settings());
  SetPreference("LogTokensForDebug", "0");
  const char* const patterns[] = {
      "<authentication-token>", "Checking permission for token ", "MyTarn: Adding ", "MyTarn: Stored token ",
      "TARNTOKEN=",             "We found auth token (",          "X-Tarn-Api-Token=", "X-Tarn-Token => ",
      "X-Tarn-Token%3D",        "X-Tarn-Token: ",                 "X-Tarn-Token=",     "X_TARN_TOKEN=",
      "auth_token=",            "authenticationToken=\"",         "token => ",         "token=",
      "unknownToken=",          "sentry_key=",                    "sentryKey=",
  };
  const std::string ends[] = {"", "&", " and more of the line after the value"};
  for (const std::string pattern : patterns) {
    for (std::size_t offset = 0; offset <= 72; ++offset) {
      for (const std::size_t valueLength : {1, 7, 16, 23}) {
        for (const std::string& end : ends) {
          const std::string before(offset, '.');
          std::string text = before + pattern + std::string(valueLength, 'v') + end;
          const std::string expected = before + pattern + std::string(valueLength, 'x') + end;
          TheLog().ScrubTokens(text);
          ASSERT_EQ(text, expected) << "offset " << offset << ", value " << valueLength;
        }
      }
    }
  }
}

TEST(MaskSecretTest, OverwritesTheSecretsLengthWithS) {
  struct Case {
    std::string text;
    std::size_t position;
    std::string secret;
    std::string expected;
  };
  const Case cases[] = {
      {"user=alice!", 5, "alice", "user=SSSSS!"},
      {"user=al", 5, "alice", "user=SS"},
      {"abc", 3, "alice", "abc"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    TheLog().MaskSecret(text, c.position, c.secret);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Line format, context prefix and level bump

std::time_t ParseLocalTime(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%b %d, %Y %H:%M:%S");
  tm.tm_isdst = -1;
  return in.fail() ? -1 : std::mktime(&tm);
}

TEST_F(LogFileTest, WritesEachLineInTheDocumentedFormat) {
  struct Case {
    LogContextList context;
    int32_t levelBump;
    LogLevel level;
    std::string message;
    const char* levelName;  // nullptr: no line expected
    std::string written;
  };
  const Case cases[] = {
      {{}, 0, LogLevel::Info, "plain", "INFO", "plain"},
      {{"HCl#1a", "JobRunner"}, 0, LogLevel::Warn, "done", "WARN", "[HCl#1a/JobRunner] done"},
      {{"JobRunner", ""}, 0, LogLevel::Error, "inner", "ERROR", "[JobRunner] inner"},
      {{}, 0, LogLevel::Info, "ends in newline\n", "INFO", "ends in newline"},
      {{}, 0, LogLevel::Info, "", "INFO", ""},
      {{}, 1, LogLevel::Error, "bumped", "WARN", "bumped"},
      {{}, 3, LogLevel::Error, "bumped above the threshold", nullptr, ""},
      {{}, 0, LogLevel::Info, "X-Tarn-Token=abcdefghijklmnopqrstuvwxyz", "INFO",
       "X-Tarn-Token=xxxxxxxxxxxxxxxxxxxxxxxxxx"},
  };
  InitializeLogging("Test");
  const std::time_t before = std::time(nullptr);
  for (const Case& c : cases) {
    GetThreadLogContext() = c.context;
    GetThreadLogLevel() = c.levelBump;
    Log::Printf(c.level, "%s", c.message.c_str());
  }
  GetThreadLogContext().clear();
  GetThreadLogLevel() = 0;
  Log::Flush();
  const std::time_t after = std::time(nullptr);

  const std::string text = ReadLog();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = SplitLines(text);
  const std::regex shape(R"(([A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2})\.(\d{3}) \[(\d+)\] ([A-Z?]+) - (.*))");
  const std::string thread = std::to_string(static_cast<unsigned long>(pthread_self()));
  std::size_t next = 0;
  for (const Case& c : cases) {
    if (c.levelName == nullptr) continue;
    ASSERT_LT(next, lines.size()) << "missing line for '" << c.message << "'";
    std::smatch match;
    const std::string& line = lines[next++];
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    const std::time_t stamped = ParseLocalTime(match[1]);
    EXPECT_GE(stamped, before - 1) << line;
    EXPECT_LE(stamped, after + 1) << line;
    EXPECT_EQ(match[3], thread);
    EXPECT_EQ(match[4], c.levelName);
    EXPECT_EQ(match[5], c.written);
  }
  EXPECT_EQ(next, lines.size()) << text;
}

// The writer keeps each queue's last line prefix and, when only the
// millisecond has moved on, writes just its digits anew: every line still
// shows its own second, millisecond, thread and level.
TEST_F(LogFileTest, LinesOfOneQueueShowTheirOwnStamp) {
  struct Case {
    int64_t secondsAfter;
    int32_t milliseconds;
    LogLevel level;
    bool otherThread;
  };
  const Case cases[] = {
      {0, 5, LogLevel::Info, false},   {0, 5, LogLevel::Info, false},   {0, 17, LogLevel::Info, false},
      {0, 999, LogLevel::Info, false}, {1, 0, LogLevel::Info, false},   {1, 0, LogLevel::Warn, false},
      {1, 7, LogLevel::Warn, false},   {1, 7, LogLevel::Info, false},   {1, 8, LogLevel::Info, true},
      {1, 90, LogLevel::Info, true},   {1, 90, LogLevel::Info, false},  {61, 90, LogLevel::Info, false},
      {61, 1000, LogLevel::Info, false}, {61, 91, LogLevel::Info, false},
  };
  InitializeLogging("Test");
  const int64_t start = 1700000000;
  const pthread_t self = pthread_self();
  const auto threadOf = [self](const Case& c) { return c.otherThread ? self + 1 : self; };
  std::vector<std::string> expected;
  int index = 0;
  for (const Case& c : cases) {
    LogStamp stamp;
    stamp.thread = threadOf(c);
    stamp.seconds = start + c.secondsAfter;
    stamp.milliseconds = c.milliseconds;
    const std::string message = "line " + std::to_string(index++);
    TheLog().Enqueue(std::make_shared<LogItem>(static_cast<int32_t>(c.level), stamp, message));

    const std::time_t seconds = static_cast<std::time_t>(stamp.seconds);
    std::tm local{};
    ASSERT_NE(localtime_r(&seconds, &local), nullptr);
    char second[64];
    std::strftime(second, sizeof(second), "%b %d, %Y %H:%M:%S", &local);
    char millisecond[16];
    std::snprintf(millisecond, sizeof(millisecond), ".%03d", static_cast<int>(c.milliseconds));
    const std::string thread = std::to_string(static_cast<unsigned long>(threadOf(c)));
    expected.push_back(std::string(second) + millisecond + " [" + thread + "] " +
                       LogLevelName(static_cast<int32_t>(c.level)) + " - " + message);
  }
  Log::Flush();
  EXPECT_EQ(SplitLines(ReadLog()), expected);
}

TEST(LogLevelNameTest, NamesEveryLevel) {
  const std::pair<int32_t, const char*> cases[] = {{0, "ERROR"}, {1, "WARN"},    {2, "INFO"}, {3, "DEBUG"},
                                                   {4, "VERBOSE"}, {5, "?"}, {-1, "?"}};
  for (const auto& [level, name] : cases) EXPECT_STREQ(LogLevelName(level), name) << level;
}

// ---------------------------------------------------------------------------
// Start-up order, header and initialisation

void FlushingBanner() {
  Log::Printf(LogLevel::Info, "banner start");
  Log::Flush();  // on the writer thread: must return at once
  Log::Format(LogLevel::Info, "banner {}", "end");
}

TEST_F(LogFileTest, LinesLoggedBeforeStartFollowTheHeader) {
  Log::Printf(LogLevel::Info, "early %d", 1);
  Log::Format(LogLevel::Warn, "early {}", 2);
  SetStartupBanner(&FlushingBanner);
  InitializeLogging("Test");
  Log::Printf(LogLevel::Info, "late");
  Log::Flush();
  EXPECT_EQ(Messages(ReadLog()), (std::vector<std::string>{"banner start", "banner end", "early 1", "early 2", "late"}));
}

TEST_F(LogFileTest, SecondStartWithAnotherNameChangesNothing) {
  InitializeLogging("Test");
  InitializeLogging("Other");
  Log::Printf(LogLevel::Info, "after both");
  Log::Flush();
  EXPECT_EQ(TheLog().GetLogName(), "Test");
  EXPECT_EQ(Messages(ReadLog()), std::vector<std::string>{"after both"});
  EXPECT_FALSE(FileExists(LogPath("Other.log")));
}

class UnreadableSettings final : public SettingsSource {
 public:
  bool getBool(std::string_view id) const override { throw std::runtime_error("settings unavailable"); }
  int getInt(std::string_view id) const override { return 0; }
  double getDouble(std::string_view id) const override { return 0.0; }
  std::string getString(std::string_view id) const override { return {}; }
};

TEST_F(LogFileTest, FailedStartWritesStartupCrashAndPassesTheErrorOn) {
  static NoDestructor<UnreadableSettings> unreadable;
  SetSettingsSource(&*unreadable);
  try {
    InitializeLogging("Test");
    FAIL() << "InitializeLogging returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "settings unavailable");
  }
  SetSettingsSource(&Settings());
  const std::string crash = ReadLog("Startup Crash.log");
  EXPECT_TRUE(std::regex_match(
      crash, std::regex(R"([A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2}: Failed to initialize logging: settings unavailable)")))
      << crash;
}

TEST_F(LogFileTest, LogFilePathsFollowTheNameAndIndex) {
  EXPECT_EQ(TheLog().GetLogFilePath("Test", 0), LogPath("Test.log"));
  EXPECT_EQ(TheLog().GetLogFilePath("Test", 3), LogPath("Test.3.log"));
}

// ---------------------------------------------------------------------------
// Rotation

struct StartRotationCase {
  const char* name;
  const char* numFiles;
  // Contents of Test.log, Test.1.log ... Test.6.log after the start.
  std::vector<std::string> expected;
};

void PrintTo(const StartRotationCase& c, std::ostream* out) { *out << c.name; }

class StartRotationTest : public LogFileTest, public ::testing::WithParamInterface<StartRotationCase> {};

TEST_P(StartRotationTest, StartShiftsThePreviousFiles) {
  const std::vector<std::string> before = {"live", "one", "two", "three", "four", "five", "six"};
  ASSERT_TRUE(CreateDirectories(env_.path("logs")));
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::ofstream(TheLog().GetLogFilePath("Test", i)) << before[i];
  }
  Settings().set("LogNumFiles", GetParam().numFiles);
  InitializeLogging("Test");
  Log::Flush();
  for (std::size_t i = 0; i < GetParam().expected.size(); ++i) {
    const std::string path = TheLog().GetLogFilePath("Test", i);
    EXPECT_TRUE(FileExists(path)) << path;
    EXPECT_EQ(ReadFileContents(path), GetParam().expected[i]) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    NumFiles, StartRotationTest,
    ::testing::Values(StartRotationCase{"Five", "5", {"", "live", "one", "two", "three", "four", "six"}},
                      StartRotationCase{"Zero", "0", {"", "live", "two", "three", "four", "five", "six"}},
                      StartRotationCase{"Negative", "-3", {"", "live", "two", "three", "four", "five", "six"}}),
    [](const ::testing::TestParamInfo<StartRotationCase>& info) { return info.param.name; });

class SizeRotationTest : public LogFileTest, public ::testing::WithParamInterface<int> {};

// The limit is checked after each queued line: reaching it exactly rotates,
// one byte below does not.
TEST_P(SizeRotationTest, RotatesOnceTheLimitIsReached) {
  InitializeLogging("Test");
  Log::Printf(LogLevel::Info, "first");
  Log::Flush();
  const std::size_t firstLine = ReadLog().size();
  const std::size_t secondLine = firstLine + std::string("second").size() - std::string("first").size();
  const int bytesBelowLimit = GetParam();
  TheLog().SetSizeLimitForTesting(firstLine + secondLine + bytesBelowLimit);

  Log::Printf(LogLevel::Info, "second");
  Log::Flush();

  if (bytesBelowLimit == 0) {
    EXPECT_EQ(Messages(ReadLog("Test.1.log")), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ReadLog(), "");
    Log::Printf(LogLevel::Info, "third");
    Log::Flush();
    EXPECT_EQ(Messages(ReadLog()), std::vector<std::string>{"third"});
  } else {
    EXPECT_EQ(Messages(ReadLog()), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(FileExists(LogPath("Test.1.log")));
  }
}

INSTANTIATE_TEST_SUITE_P(Limit, SizeRotationTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Reached") : std::string("OneByteBelow");
                         });

// True while a descriptor of this process refers to the removed file `path`.
bool RemovedFileHeldOpen(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string() == path + " (deleted)" && !error) return true;
  }
  return false;
}

// The oldest file, removed at a rotation, gives its storage back over the
// writer's next batches and, with no line left, soon after: it is not held
// open for good.
TEST_F(LogFileTest, AFileRemovedByRotationIsNotHeldOnceTheWriterIdles) {
  Settings().set("LogNumFiles", "1");
  InitializeLogging("Test");
  const std::string line(1000, 'z');
  Log::Printf(LogLevel::Info, "%s", line.c_str());
  Log::Flush();
  // Files of 3,000 lines (about 3 MiB): the last line fills the second, and
  // its rotation removes the first, whose storage is then given back after
  // no further batch.
  TheLog().SetSizeLimitForTesting(3000 * ReadLog().size());
  for (int i = 1; i < 6000; ++i) Log::Printf(LogLevel::Info, "%s", line.c_str());
  Log::Flush();
  EXPECT_TRUE(FileExists(LogPath("Test.1.log")));
  EXPECT_TRUE(Eventually([this] { return !RemovedFileHeldOpen(LogPath("Test.1.log")); }, std::chrono::seconds(5)));
}

// ---------------------------------------------------------------------------
// Held lines released to the file

struct ReleaseCase {
  const char* name;
  // Kept after "held 01" ... "held 20" (none when empty), at `oddLevel`.
  std::string_view oddLine;
  LogLevel oddLevel;
  // What the odd line adds to the file (none when null).
  const char* oddWritten;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class HeldReleaseTest : public LogFileTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Released lines carry the log context of the release, masked with it as one
// text (the value after "token=" runs on to the blank), in their order between the lines logged around them, and a file
// reaching its limit in the middle of them is rotated right after that line;
// a line below the threshold is left out and one with a NUL is cut there.
TEST_P(HeldReleaseTest, ReleasedLinesAreWrittenAsLoggedOneByOne) {
  SetPreference("logDebug", "1");
  InitializeLogging("Test");
  const LogContextPush push("job token=abc");
  // Every line of the file is as long as the others.
  const auto logLine = [](const char* label, int i) {
    Log::Printf(LogLevel::Debug, "%s %02d X-Tarn-Token=s%02d", label, i, i);
  };
  const auto release = [&logLine](int first, int last, std::string_view oddLine, LogLevel oddLevel) {
    HeldLogLines held;
    {
      const HeldLogLines::Scope scope(&held, HeldLogLines::Mode::kHoldAll);
      for (int i = first; i <= last; ++i) logLine("held", i);
    }
    if (!oddLine.empty()) held.keep(oddLevel, oddLine);
    held.release();
  };
  release(0, 0, {}, LogLevel::Debug);
  Log::Flush();
  const std::size_t lineSize = ReadLog().size();
  // Thirteen lines fill a file: the file is full after the eleventh line of
  // the first batch released.
  TheLog().SetSizeLimitForTesting(13 * lineSize);

  logLine("free", 90);
  release(1, 20, GetParam().oddLine, GetParam().oddLevel);
  logLine("free", 91);
  Log::Flush();

  const auto written = [](const char* label, int i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    return std::string("[job token=xxxx ") + label + " " + number + " X-Tarn-Token=xxx";
  };
  std::vector<std::string> rotated = {written("held", 0), written("free", 90)};
  for (int i = 1; i <= 11; ++i) rotated.push_back(written("held", i));
  std::vector<std::string> current;
  for (int i = 12; i <= 20; ++i) current.push_back(written("held", i));
  if (GetParam().oddWritten) current.push_back(std::string("[job token=xxxx ") + GetParam().oddWritten);
  current.push_back(written("free", 91));
  EXPECT_EQ(Messages(ReadLog("Test.1.log")), rotated);
  EXPECT_EQ(Messages(ReadLog()), current);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HeldReleaseTest,
    ::testing::Values(ReleaseCase{"AllWhole", {}, LogLevel::Debug, nullptr},
                      ReleaseCase{"OneBelowTheThreshold", "verbose", LogLevel::Verbose, nullptr},
                      ReleaseCase{"OneCutAtANul", std::string_view("cut here\0 and gone", 18), LogLevel::Error,
                                  "cut here"}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Preferences

struct ThresholdCase {
  const char* preference;
  LogLevel raisedTo;
};

void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << c.preference; }

class ThresholdTest : public LogFileTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, RisesWithThePreferenceAndNeverFalls) {
  const ThresholdCase& c = GetParam();
  const auto above = static_cast<LogLevel>(static_cast<int32_t>(c.raisedTo) + 1);
  InitializeLogging("Test");
  EXPECT_TRUE(Log::IsEnabled(LogLevel::Info));
  EXPECT_FALSE(Log::IsEnabled(LogLevel::Debug));
  Log::Printf(LogLevel::Debug, "hidden");

  // Through the event, as the preferences store announces a change.
  Settings().set(c.preference, "1");
  ServerEventManager::GetSingleton().fire(kPreferencesModifiedEvent, &IServerEventSink::onPreferencesModified,
                                          std::string(c.preference));
  EXPECT_TRUE(Log::IsEnabled(c.raisedTo));
  EXPECT_FALSE(Log::IsEnabled(above));
  Log::Printf(LogLevel::Debug, "shown");

  SetPreference(c.preference, "0");
  EXPECT_TRUE(Log::IsEnabled(c.raisedTo));
  Log::Flush();
  EXPECT_EQ(Messages(ReadLog()), std::vector<std::string>{"shown"});
}

INSTANTIATE_TEST_SUITE_P(Preferences, ThresholdTest,
                         ::testing::Values(ThresholdCase{"logDebug", LogLevel::Debug},
                                           ThresholdCase{"LogMemoryUse", LogLevel::Debug},
                                           ThresholdCase{"LogVerbose", LogLevel::Verbose}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& info) { return info.param.preference; });

TEST(LogPreferencesTest, OnlyTheFiveLoggingIdsReapplyThePreferences) {
  const std::pair<const char*, bool> cases[] = {
      {"LogMemoryUse", true}, {"LogVerbose", true},   {"logDebug", true},    {"LogTokensForDebug", true},
      {"LogSynchronous", true}, {"LogDebug", false},  {"logdebug", false},   {"LogNumFiles", false},
      {"", false},            {"LogTokensForDebugX", false},
  };
  SetSettingsSource(&Settings());
  const std::string token = "token=abcdefghijklmnopqrstuvwxyz";
  for (const auto& [id, reapplies] : cases) {
    Settings().set("LogTokensForDebug", "1");
    TheLog().OnPreferenceChanged(id);
    std::string text = token;
    TheLog().ScrubTokens(text);
    EXPECT_EQ(text == token, reapplies) << id;
    SetPreference("LogTokensForDebug", "0");
  }
}

TEST_F(LogFileTest, SynchronousLinesAreWrittenByTheCaller) {
  InitializeLogging("Test");
  Log::Flush();
  SetPreference("LogSynchronous", "1");
  Log::Printf(LogLevel::Info, "written at once");
  EXPECT_EQ(Messages(ReadLog()), std::vector<std::string>{"written at once"});
}

// ---------------------------------------------------------------------------
// Fatal and flush

TEST_F(LogFileTest, FatalBeforeStartThrowsAndItsLineIsWrittenLater) {
  try {
    Log::Fatal("early failure");
    FAIL() << "Log::Fatal returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "early failure");
  }
  InitializeLogging("Test");
  Log::Flush();
  const std::vector<std::string> lines = SplitLines(ReadLog());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] ERROR - FATAL ERROR: early failure"), std::string::npos) << lines[0];
}

TEST_F(LogFileTest, UnfillableRuntimeFormatEndsInFatalAfterItsLineIsWritten) {
  InitializeLogging("Test");
  std::string message;
  try {
    Log::Format(LogLevel::Info, fmt::runtime("{} and {}"), 1);
    FAIL() << "Log::Format returned";
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  const std::string prefix = "Log: Error handling format string '{} and {}': ";
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_GT(message.size(), prefix.size());
  // Fatal has flushed: the line is in the file already.
  EXPECT_EQ(Messages(ReadLog()), std::vector<std::string>{"FATAL ERROR: " + message});
}

TEST_F(LogFileTest, FlushWaitsForEveryQueuedLine) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 300;
  InitializeLogging("Test");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) Log::Format(LogLevel::Info, "thread {} line {}", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  Log::Flush();
  EXPECT_EQ(SplitLines(ReadLog()).size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
}

// Lines of many threads at once, each with its own context, of every length
// (also past the inline buffer) and both formatting paths: each arrives once,
// whole, with its own thread's prefix, in its thread's order.
TEST_F(LogFileTest, ConcurrentLinesArriveWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 6;
  constexpr int kLinesPerThread = 400;
  InitializeLogging("Test");
  const auto body = [](int t, int i) { return std::string(static_cast<std::size_t>((i * 37 + t) % 700), 'a' + t); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &body] {
      const LogContextPush context("T" + std::to_string(t));
      for (int i = 0; i < kLinesPerThread; ++i) {
        const std::string text = body(t, i);
        if (i % 3 == 0) {
          Log::Printf(LogLevel::Info, "%d %s|%4d", i, text.c_str(), i);
        } else if (i % 3 == 1) {
          Log::Printf(LogLevel::Info, "%d %s|%d", i, text.c_str(), i);
        } else {
          Log::Format(LogLevel::Info, "{} {}|{:4}", i, text, i);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Log::Flush();

  std::vector<int> next(kThreads, 0);
  const std::regex shape(R"(\[T(\d)\] (\d+) ([a-z]*)\|( *\d+))");
  for (const std::string& message : Messages(ReadLog())) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(message, match, shape)) << message.substr(0, 80);
    const int t = std::stoi(match[1]);
    const int i = std::stoi(match[2]);
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
    EXPECT_EQ(match[3], body(t, i));
    const std::string number = std::to_string(i);
    EXPECT_EQ(match[4], i % 3 == 1 ? number : std::string(4 - std::min<std::size_t>(4, number.size()), ' ') + number);
    ++next[static_cast<std::size_t>(t)];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kLinesPerThread) << "thread " << t;
}

// The writer keeps each queue's line prefix for its next lines: lines of
// several threads, at changing levels and with a token in some, each carry
// their own thread, level and time, with the token masked.
TEST_F(LogFileTest, EachLineCarriesItsOwnThreadLevelAndTimeWithTokensMasked) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 300;
  SetPreference("logDebug", "1");
  InitializeLogging("Test");
  const LogLevel levels[] = {LogLevel::Info, LogLevel::Info, LogLevel::Warn, LogLevel::Debug, LogLevel::Error};
  const auto levelOf = [&levels](int i) { return levels[static_cast<std::size_t>(i) % std::size(levels)]; };
  const std::time_t before = std::time(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&levelOf] {
      const unsigned long self = static_cast<unsigned long>(pthread_self());
      for (int i = 0; i < kLinesPerThread; ++i) {
        if (i % 4 == 0) {
          Log::Printf(levelOf(i), "%lu %d %s?X-Tarn-Token=secret%d&x=1", self, i, std::string(i % 37, '.').c_str(), i);
        } else {
          Log::Printf(levelOf(i), "%lu %d plain", self, i);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Log::Flush();
  const std::time_t after = std::time(nullptr);

  const std::regex shape(R"(([A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2})\.\d{3} \[(\d+)\] ([A-Z]+) - (\d+) (\d+) (.*))");
  std::map<std::string, int> next;
  for (const std::string& line : SplitLines(ReadLog())) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    EXPECT_EQ(match[2], match[4]) << line;
    const int i = std::stoi(match[5]);
    EXPECT_EQ(i, next[match[2]]++) << line;
    EXPECT_EQ(match[3], LogLevelName(static_cast<int32_t>(levelOf(i)))) << line;
    const std::string secret = "secret" + std::to_string(i);
    EXPECT_EQ(match[6], i % 4 == 0 ? std::string(i % 37, '.') + "?X-Tarn-Token=" + std::string(secret.size(), 'x') + "&x=1"
                                   : std::string("plain"))
        << line;
    const std::time_t stamped = ParseLocalTime(match[1]);
    EXPECT_GE(stamped, before - 1) << line;
    EXPECT_LE(stamped, after + 1) << line;
  }
  ASSERT_EQ(next.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [thread, count] : next) EXPECT_EQ(count, kLinesPerThread) << thread;
}

// Two threads take turns, each logging its line before it hands the turn on,
// and short-lived threads log one after another: whatever queue a line went
// through, the file shows the lines in the order they were logged.
TEST_F(LogFileTest, LinesOfDifferentThreadsKeepTheOrderTheyWereLoggedIn) {
  constexpr int kTurns = 2000;
  constexpr int kShortLivedThreads = 40;
  InitializeLogging("Test");
  std::vector<std::string> expected;
  std::atomic<int> turn{0};
  const auto player = [&turn](int parity) {
    for (int i = parity; i < kTurns; i += 2) {
      while (turn.load() != i) std::this_thread::yield();
      Log::Format(LogLevel::Info, "turn {}", i);
      turn.store(i + 1);
    }
  };
  std::thread even(player, 0);
  std::thread odd(player, 1);
  even.join();
  odd.join();
  for (int i = 0; i < kTurns; ++i) expected.push_back("turn " + std::to_string(i));
  for (int t = 0; t < kShortLivedThreads; ++t) {
    std::thread([t] { Log::Format(LogLevel::Info, "short-lived {}", t); }).join();
    Log::Format(LogLevel::Info, "after {}", t);
    expected.push_back("short-lived " + std::to_string(t));
    expected.push_back("after " + std::to_string(t));
  }
  Log::Flush();
  EXPECT_EQ(Messages(ReadLog()), expected);
}

// A stop while several threads log: every line is written exactly once and
// each thread's lines stay in order, whether the writer or the thread
// itself wrote them.
TEST_F(LogFileTest, StopWhileThreadsLogLosesNoLine) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 3000;
  InitializeLogging("Test");
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &started] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        if (i == kLinesPerThread / 10) ++started;
        Log::Format(LogLevel::Info, "{} {}", t, i);
      }
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  TheLog().StopWriter();
  for (std::thread& thread : threads) thread.join();

  std::vector<int> next(kThreads, 0);
  for (const std::string& message : Messages(ReadLog())) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "%d %d", &t, &i), 2) << message;
    ASSERT_TRUE(t >= 0 && t < kThreads) << message;
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
    ++next[static_cast<std::size_t>(t)];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kLinesPerThread) << "thread " << t;
}

// ---------------------------------------------------------------------------
// A sink slower than the callers

std::mutex gGatedSinkMutex;
std::condition_variable gGatedSinkOpened;
bool gGatedSinkOpen = false;
std::vector<std::string> gGatedSinkLines;

// A syslog writer that holds the writer until the gate opens.
void GatedSink(int, const char* text) {
  std::unique_lock lock(gGatedSinkMutex);
  gGatedSinkOpened.wait(lock, [] { return gGatedSinkOpen; });
  gGatedSinkLines.emplace_back(text);
}

// While the sink takes nothing, a thread that keeps logging is made to wait
// once its backlog passes a bound (instead of queuing without end); once the
// sink takes lines again, every line arrives, in order.
TEST_F(LogFileTest, CallersWaitForASlowSinkAndNoLineIsLost) {
  constexpr int kMaxLines = 2000;
  env_.set("TARN_MEDIA_SERVER_USE_SYSLOG", "1");
  TheLog().SetSyslogWriterForTesting(&GatedSink);
  InitializeLogging("Test");
  const std::string body(1000, 'b');
  int logged = 0;
  int firstWait = -1;
  // Three slow calls in a row: the caller waits, not just a busy machine.
  int slowInARow = 0;
  for (; logged < kMaxLines && slowInARow < 3; ++logged) {
    const auto start = std::chrono::steady_clock::now();
    Log::Format(LogLevel::Info, "{} {}", logged, body);
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30)) {
      slowInARow = 0;
    } else if (slowInARow++ == 0) {
      firstWait = logged;
    }
  }
  // Some tens of kilobytes of lines queue before the caller waits.
  ASSERT_EQ(slowInARow, 3) << "the caller never waited";
  EXPECT_GE(firstWait, 10);
  EXPECT_LE(firstWait, 600);
  {
    const std::lock_guard lock(gGatedSinkMutex);
    gGatedSinkOpen = true;
  }
  gGatedSinkOpened.notify_all();
  Log::Flush();
  const std::lock_guard lock(gGatedSinkMutex);
  ASSERT_EQ(gGatedSinkLines.size(), static_cast<std::size_t>(logged));
  for (int i = 0; i < logged; ++i) {
    ASSERT_EQ(gGatedSinkLines[static_cast<std::size_t>(i)], std::to_string(i) + " " + body) << i;
  }
}

// A burst queued while the writer is held up grows the thread's buffer to
// kilobytes. Once written, such a buffer is freed, not kept for the thread's
// next lines: a hundred threads that each once logged a burst would
// otherwise hold megabytes for good. Small buffers are kept for reuse.
TEST_F(LogFileTest, BuffersGrownByABurstAreFreedOnceItsLinesAreWritten) {
  env_.set("TARN_MEDIA_SERVER_USE_SYSLOG", "1");
  TheLog().SetSyslogWriterForTesting(&GatedSink);
  InitializeLogging("Test");
  const std::size_t before = BaseLog::QueuedLineBufferBytesForTesting();
  const std::string body(1000, 'b');
  std::size_t logged = 0;
  // Bursts of some 10 to 40 KB: below the backlog at which the caller waits.
  for (const int lines : {10, 20, 30, 40}) {
    {
      const std::lock_guard lock(gGatedSinkMutex);
      gGatedSinkOpen = false;
    }
    for (int i = 0; i < lines; ++i) Log::Format(LogLevel::Info, "{} {}", i, body);
    logged += static_cast<std::size_t>(lines);
    // The writer waits on the sink: every line of the burst is in a buffer.
    EXPECT_GE(BaseLog::QueuedLineBufferBytesForTesting(), before + lines * body.size()) << lines << " lines";
    {
      const std::lock_guard lock(gGatedSinkMutex);
      gGatedSinkOpen = true;
    }
    gGatedSinkOpened.notify_all();
    Log::Flush();
    // At most two small buffers remain: the one the thread queues into and
    // the one the writer writes from.
    EXPECT_LE(BaseLog::QueuedLineBufferBytesForTesting(), before + 8 * 1024) << lines << " lines";
  }
  const std::lock_guard lock(gGatedSinkMutex);
  EXPECT_EQ(static_cast<std::size_t>(std::count_if(gGatedSinkLines.begin(), gGatedSinkLines.end(),
                                                   [&body](const std::string& line) { return line.ends_with(body); })),
            logged);
}

// A syslog writer like GatedSink that also counts the lines it was given
// before the gate let them through.
int gGatedSinkEntered = 0;
std::condition_variable gGatedSinkEnteredChanged;

void CountingGatedSink(int, const char* text) {
  std::unique_lock lock(gGatedSinkMutex);
  ++gGatedSinkEntered;
  gGatedSinkEnteredChanged.notify_all();
  gGatedSinkOpened.wait(lock, [] { return gGatedSinkOpen; });
  gGatedSinkLines.emplace_back(text);
}

// A thread that logs a burst and then more while the burst is being written
// looks like one logging steadily, whose storage is kept large between
// batches. Once it stops, that storage is freed too: every line arrives, and
// no more than two small buffers remain, whatever the sizes.
TEST_F(LogFileTest, StorageKeptForAThreadLoggingSteadilyIsFreedOnceItStops) {
  struct Case {
    int burst;  // lines of 1000 bytes queued before the writer takes them
    int more;   // lines queued while the writer writes the burst
  };
  const Case cases[] = {{10, 1}, {20, 5}, {40, 30}};
  env_.set("TARN_MEDIA_SERVER_USE_SYSLOG", "1");
  TheLog().SetSyslogWriterForTesting(&CountingGatedSink);
  InitializeLogging("Test");
  const std::size_t before = BaseLog::QueuedLineBufferBytesForTesting();
  const std::string body(1000, 'b');
  std::size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.burst);
    int entered = 0;
    {
      const std::lock_guard lock(gGatedSinkMutex);
      gGatedSinkOpen = false;
      entered = gGatedSinkEntered;
    }
    for (int i = 0; i < c.burst; ++i) Log::Format(LogLevel::Info, "{} {}", i, body);
    {
      // The writer has taken the burst and waits at its first line.
      std::unique_lock lock(gGatedSinkMutex);
      ASSERT_TRUE(gGatedSinkEnteredChanged.wait_for(lock, std::chrono::seconds(10),
                                                    [entered] { return gGatedSinkEntered > entered; }));
    }
    for (int i = 0; i < c.more; ++i) Log::Format(LogLevel::Info, "more {} {}", i, body);
    logged += static_cast<std::size_t>(c.burst + c.more);
    {
      const std::lock_guard lock(gGatedSinkMutex);
      gGatedSinkOpen = true;
    }
    gGatedSinkOpened.notify_all();
    Log::Flush();
    EXPECT_LE(BaseLog::QueuedLineBufferBytesForTesting(), before + 8 * 1024);
  }
  const std::lock_guard lock(gGatedSinkMutex);
  ASSERT_EQ(gGatedSinkLines.size(), logged);
  EXPECT_EQ(static_cast<std::size_t>(std::count_if(gGatedSinkLines.begin(), gGatedSinkLines.end(),
                                                   [&body](const std::string& line) { return line.ends_with(body); })),
            logged);
}

// A thread logging steadily may have waited for a core when the writer
// finishes a batch (more threads than cores; here the thread shares one with
// the writer, which mostly runs while the thread waits): found with nothing
// queued since the take, it still logs, and its queue keeps its storage
// instead of growing afresh, copying what it holds, after every batch. Every
// line arrives, and once the writer has drained, at most two small buffers
// remain.
TEST_F(LogFileTest, AThreadLoggingSteadilyOnTheWritersCoreKeepsItsQueueStorage) {
  cpu_set_t allowed;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(allowed), &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
  InitializeLogging("Test");  // the writer starts on this thread's core
  Log::Flush();
  const std::size_t bytesBefore = BaseLog::QueuedLineBufferBytesForTesting();
  const uint64_t growthsBefore = BaseLog::QueuedLineBufferGrowthsForTesting();
  const std::string body(500, 's');
  constexpr int kLines = 4096;
  // Times the thread was kept from its core for a quarter of a batch interval
  // or more (the writer's own turns are far shorter): each may rightly let its
  // queue go quiet and give both of its buffers back.
  uint64_t longStalls = 0;
  for (int i = 0; i < kLines; ++i) {
    auto seen = std::chrono::steady_clock::now();
    const auto due = seen + std::chrono::microseconds(20);
    Log::Format(LogLevel::Info, "{} {}", i, body);
    bool stalled = false;
    for (auto now = std::chrono::steady_clock::now();; now = std::chrono::steady_clock::now()) {
      stalled = stalled || now - seen > std::chrono::microseconds(500);
      seen = now;
      if (now >= due) break;
    }
    if (stalled) ++longStalls;
  }
  const uint64_t growths = BaseLog::QueuedLineBufferGrowthsForTesting() - growthsBefore;
  Log::Flush();
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(allowed), &allowed), 0);
  // A queue grows from 1 KB to the 64 KB kept in a handful of steps: twice
  // (its two buffers), and again after a long stall, not after each of some
  // sixty batches (330 growths here when it did).
  EXPECT_LE(growths, 60u + 12u * longStalls) << longStalls << " long stalls";
  EXPECT_LE(BaseLog::QueuedLineBufferBytesForTesting(), bytesBefore + 8 * 1024);
  const std::vector<std::string> messages = Messages(ReadLog());
  ASSERT_GE(messages.size(), static_cast<std::size_t>(kLines));
  const std::vector<std::string> last(messages.end() - kLines, messages.end());
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(last[static_cast<std::size_t>(i)], std::to_string(i) + " " + body) << i;
}

// A thread answering requests logs in bursts with pauses of some
// milliseconds between them (longer than the writer's batch interval): its
// queue keeps its storage over such pauses instead of growing afresh,
// copying what it holds, at every burst. Once the thread has logged nothing
// for a while, its storage goes back without a drain.
TEST_F(LogFileTest, AThreadPausingBetweenBurstsKeepsItsQueueStorageUntilItStaysQuiet) {
  InitializeLogging("Test");
  Log::Flush();
  const std::size_t bytesBefore = BaseLog::QueuedLineBufferBytesForTesting();
  const uint64_t growthsBefore = BaseLog::QueuedLineBufferGrowthsForTesting();
  const std::string body(500, 'p');
  constexpr int kBursts = 16;
  constexpr int kLinesPerBurst = 40;  // some 20 KB
  // Pauses that overran by far (a loaded machine): each may rightly let the
  // queue's storage go.
  uint64_t longPauses = 0;
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int i = 0; i < kLinesPerBurst; ++i) Log::Format(LogLevel::Info, "{} {} {}", burst, i, body);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(30)) ++longPauses;
  }
  const uint64_t growths = BaseLog::QueuedLineBufferGrowthsForTesting() - growthsBefore;
  // Its two buffers reach their size in a handful of steps once, not again
  // after each pause (80 to 120 growths here when it did).
  EXPECT_LE(growths, 20u + 6u * longPauses) << longPauses << " long pauses";
  EXPECT_TRUE(Eventually([&] { return BaseLog::QueuedLineBufferBytesForTesting() <= bytesBefore + 8 * 1024; }))
      << BaseLog::QueuedLineBufferBytesForTesting() - bytesBefore << " bytes kept";
  Log::Flush();
  const std::vector<std::string> messages = Messages(ReadLog());
  const auto arrived =
      std::count_if(messages.begin(), messages.end(), [&body](const std::string& m) { return m.ends_with(body); });
  EXPECT_EQ(arrived, kBursts * kLinesPerBurst);
}

// The writer gathers lines in one output buffer, written to the file at the
// end of each batch or once it holds 64 KB. Its storage is kept from one
// write to the next (taken anew each time, its release interrupted every
// core the program runs on), up to 128 KB: storage a longer line made larger
// goes back.
TEST_F(LogFileTest, TheOutputBufferIsKeptBetweenWritesUpTo128KB) {
  InitializeLogging("Test");
  Log::Format(LogLevel::Info, "large {}", std::string(std::size_t{100} << 10, 'l'));
  Log::Flush();
  EXPECT_GE(TheLog().OutputBufferCapacityForTesting(), std::size_t{100} << 10);
  EXPECT_LE(TheLog().OutputBufferCapacityForTesting(), std::size_t{128} << 10);

  Log::Format(LogLevel::Info, "larger {}", std::string(std::size_t{300} << 10, 'l'));
  Log::Flush();
  EXPECT_LE(TheLog().OutputBufferCapacityForTesting(), std::size_t{128} << 10);
  EXPECT_EQ(SplitLines(ReadLog()).size(), 2u);
}

// A thread logging steadily wakes the writer that waits out its batch
// interval only once it has queued tens of kilobytes: each wake costs the
// logging thread a system call and the writer's core an interrupt, and a
// Browse page at DEBUG queues about a megabyte in some tens of
// milliseconds. The lines come at about that pace (the writer keeping up
// with them, as it does in the server); every one of them arrives. (A writer
// that went to sleep for want of lines is woken by the next line whatever
// its size: not counted here.)
TEST_F(LogFileTest, AThreadLoggingSteadilyWakesTheWriterOncePerTensOfKilobytes) {
  InitializeLogging("Test");
  Log::Flush();
  const std::string body(500, 'w');
  constexpr int kLines = 2048;
  const uint64_t wakesBefore = TheLog().EarlyWriterWakesForTesting();
  for (int i = 0; i < kLines; ++i) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    Log::Format(LogLevel::Info, "{} {}", i, body);
    while (std::chrono::steady_clock::now() < due) {
    }
  }
  const uint64_t wakes = TheLog().EarlyWriterWakesForTesting() - wakesBefore;
  Log::Flush();
  // At most one a 32 KB of queued lines (some 35 for this megabyte and the
  // lines' headers); one every 12 KB would be near a hundred.
  EXPECT_LE(wakes, 40u);
  const std::vector<std::string> messages = Messages(ReadLog());
  ASSERT_GE(messages.size(), static_cast<std::size_t>(kLines));
  const std::vector<std::string> last(messages.end() - kLines, messages.end());
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(last[static_cast<std::size_t>(i)], std::to_string(i) + " " + body) << i;
}

// ---------------------------------------------------------------------------
// Lines reach the file without a flush

// Each line is logged once the one before it is in the file, after a pause:
// none (the writer is between batches), short and long (the writer has gone
// to sleep). Every line must arrive by itself, without a flush or a later
// line to carry it.
TEST_F(LogFileTest, EveryLineArrivesWithoutAFlushWhateverTheWriterIsDoing) {
  const std::vector<std::chrono::milliseconds> pauses = {
      std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(1),
      std::chrono::milliseconds(3), std::chrono::milliseconds(30), std::chrono::milliseconds(0)};
  InitializeLogging("Test");
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    std::this_thread::sleep_for(pauses[i]);
    Log::Printf(LogLevel::Info, "line %zu", i);
    expected.push_back("line " + std::to_string(i));
    ASSERT_TRUE(Eventually([&] { return Messages(ReadLog()) == expected; }, std::chrono::seconds(10)))
        << "line " << i << " after a pause of " << pauses[i].count() << " ms";
  }
}

// A stop while lines wait for the writer's next batch writes them all before
// the writer ends; lines logged afterwards follow them.
TEST_F(LogFileTest, StopWritesEveryQueuedLineAndLaterLinesFollow) {
  constexpr int kLines = 500;
  InitializeLogging("Test");
  Log::Printf(LogLevel::Info, "first");
  Log::Flush();
  std::vector<std::string> expected = {"first"};
  for (int i = 0; i < kLines; ++i) {
    Log::Printf(LogLevel::Info, "queued %d", i);
    expected.push_back("queued " + std::to_string(i));
  }
  TheLog().StopWriter();
  EXPECT_EQ(Messages(ReadLog()), expected);
  Log::Printf(LogLevel::Info, "after the stop");
  expected.push_back("after the stop");
  EXPECT_EQ(Messages(ReadLog()), expected);
}

// ---------------------------------------------------------------------------
// Events fired per line

class LoggingSink : public IServerEventSink {
 public:
  void onLogSent() override {
    ++calls;
    Log::Printf(LogLevel::Info, "logged while a line is written");
  }
  std::atomic<int> calls{0};
};

TEST_F(LogFileTest, EveryWrittenLineFiresLogSentAndReentrantLinesAreDropped) {
  static NoDestructor<LoggingSink> sink;
  ServerEventManager::GetSingleton().subscribe(kLogSentEvent, *sink);
  InitializeLogging("Test");
  Log::Printf(LogLevel::Info, "one");
  Log::Printf(LogLevel::Info, "two");
  Log::Flush();
  EXPECT_EQ(sink->calls, 2);
  EXPECT_EQ(Messages(ReadLog()), (std::vector<std::string>{"one", "two"}));
}

// ---------------------------------------------------------------------------
// Log folder failures

TEST_F(LogFileTest, LogFolderThatCannotBeMadeIsRetriedLater) {
  const std::string blocker = env_.path("blocker");
  std::ofstream(blocker) << "a file where the folder should be";
  env_.set("TARN_MEDIA_SERVER_LOG_DIR", blocker + "/logs");
  TheLog().SetReopenIntervalForTesting(std::chrono::milliseconds(20));

  InitializeLogging("Test");
  Log::Printf(LogLevel::Info, "lost");
  Log::Flush();
  EXPECT_FALSE(FileExists(blocker + "/logs"));

  ASSERT_TRUE(RemoveFile(blocker));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!FileExists(blocker + "/logs/Test.log") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Log::Printf(LogLevel::Info, "kept");
  Log::Flush();
  EXPECT_EQ(Messages(ReadFileContents(blocker + "/logs/Test.log")), std::vector<std::string>{"kept"});
}

// ---------------------------------------------------------------------------
// Syslog

std::mutex gSyslogMutex;
std::vector<std::pair<int, std::string>> gSyslogLines;

void CaptureSyslog(int priority, const char* text) {
  const std::lock_guard lock(gSyslogMutex);
  gSyslogLines.emplace_back(priority, text);
}

TEST_F(LogFileTest, SyslogGetsTheMaskedPrefixedTextAndNoFileIsTouched) {
  env_.set("TARN_MEDIA_SERVER_USE_SYSLOG", "1");
  ASSERT_TRUE(CreateDirectories(env_.path("logs")));
  std::ofstream(LogPath("Test.log")) << "previous run";
  Settings().set("LogVerbose", "1");
  TheLog().SetSyslogWriterForTesting(&CaptureSyslog);
  SetStartupBanner(&FlushingBanner);

  InitializeLogging("Test");
  const LogContextPush push("Ctx");
  Log::Printf(LogLevel::Error, "token=abcdefghijklmnopqrstuvwxyz");
  Log::Printf(LogLevel::Warn, "warn");
  Log::Printf(LogLevel::Info, "info");
  Log::Printf(LogLevel::Debug, "debug");
  Log::Printf(LogLevel::Verbose, "verbose");
  Log::Flush();

  const std::vector<std::pair<int, std::string>> expected = {
      {LOG_ERR, "[Ctx] token=xxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {LOG_WARNING, "[Ctx] warn"},
      {LOG_INFO, "[Ctx] info"},
      {LOG_DEBUG, "[Ctx] debug"},
      {LOG_DEBUG, "[Ctx] verbose"},
  };
  {
    const std::lock_guard lock(gSyslogMutex);
    EXPECT_EQ(gSyslogLines, expected);
  }
  EXPECT_EQ(ReadLog(), "previous run");
  EXPECT_FALSE(FileExists(LogPath("Test.1.log")));
}

}  // namespace
