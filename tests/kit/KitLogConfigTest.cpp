/*
 * Checks the parser that turns a one-line "plist:" text of key=value entries, separated by
 * semicolons, into a log configuration. ParseKitLogConfig returns either a configuration or an
 * error text, and ok() tells which. The tests cover the start-up text, level names, defaults,
 * refusals and every shortened form of the start-up text. The last test covers the path that an
 * old log is given.
 */
#include "kit/KitLogConfig.h"

#include <string>

#include <gtest/gtest.h>

#include "kit/KitLog.h"

namespace {

// The text the program passes at start-up.
const std::string kStartupConfig =
    "plist:.level=FINE;.handlers=FileHandler;.FileHandler.recycle=33554432;.FileHandler.flush=true;"
    ".FileHandler.filename=/var/log/tms/Tarn DLNA Server Neptune.log";

TEST(KitLogConfigTest, ReadsTheStartupConfiguration) {
  const KitLogConfigParse parsed = ParseKitLogConfig(kStartupConfig);
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(parsed.config.level, static_cast<int32_t>(KitLogLevel::Fine));
  EXPECT_TRUE(parsed.config.fileHandler);
  EXPECT_EQ(parsed.config.recycle, 33554432u);
  EXPECT_TRUE(parsed.config.flush);
  // Spaces inside a value are kept; only those around keys and values are dropped, as the lenient
  // syntax test shows.
  EXPECT_EQ(parsed.config.filename, "/var/log/tms/Tarn DLNA Server Neptune.log");
}

TEST(KitLogConfigTest, LevelNamesInAnyCase) {
  // OFF lies below FATAL, which is 0, and ALL is the same level as FINEST.
  const std::pair<const char*, int32_t> levels[] = {
      {"OFF", -1}, {"FATAL", 0}, {"SEVERE", 1}, {"WARNING", 2}, {"INFO", 3},
      {"FINE", 4}, {"FINER", 5}, {"FINEST", 6}, {"ALL", 6},     {"warning", 2},
  };
  for (const auto& [name, level] : levels) {
    const KitLogConfigParse parsed = ParseKitLogConfig(std::string("plist:.level=") + name);
    ASSERT_TRUE(parsed.ok()) << name;
    EXPECT_EQ(parsed.config.level, level) << name;
    EXPECT_FALSE(parsed.config.fileHandler);
  }
}

TEST(KitLogConfigTest, DefaultsAndLenientSyntax) {
  // Empty entries are skipped, spaces around names are ignored, and of two file names the last
  // wins. Unknown keys and other handlers are no error, and a level with a logger's name before it
  // leaves the general level at INFO.
  const KitLogConfigParse parsed =
      ParseKitLogConfig("plist: ; .handlers = ConsoleHandler , FileHandler ;;platinum.core.level=FINEST;"
                        ".ConsoleHandler.colors=false;.FileHandler.filename=a.log;.FileHandler.filename=b.log;");
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  KitLogConfig expected;
  expected.fileHandler = true;
  expected.filename = "b.log";
  EXPECT_EQ(parsed.config, expected);  // INFO, no recycling, flushed
  EXPECT_EQ(expected.level, static_cast<int32_t>(KitLogLevel::Info));
}

class KitLogConfigRefusalTest : public testing::TestWithParam<const char*> {};

TEST_P(KitLogConfigRefusalTest, IsRefusedWithAReason) {
  const KitLogConfigParse parsed = ParseKitLogConfig(GetParam());
  EXPECT_FALSE(parsed.ok());
  EXPECT_FALSE(parsed.error.empty());
}

// The prefix must be in lower case, although level names may be in any case. 18446744073709551616
// is 2 to the power 64, one more than 64 bits can hold. A file handler needs a file name that is
// not empty.
INSTANTIATE_TEST_SUITE_P(Texts, KitLogConfigRefusalTest,
                         testing::Values("", ".level=INFO", "file:/etc/log.conf", "PLIST:.level=INFO",
                                         "plist:.level", "plist:.level=VERBOSE", "plist:.level=",
                                         "plist:.FileHandler.recycle=-1", "plist:.FileHandler.recycle=12k",
                                         "plist:.FileHandler.recycle=18446744073709551616",
                                         "plist:.FileHandler.recycle=", "plist:.FileHandler.flush=yes",
                                         "plist:.handlers=FileHandler",
                                         "plist:.handlers=FileHandler;.FileHandler.filename="));

// Fed every prefix of the start-up text, the parser either refuses it or
// yields a configuration made of the prefix's complete entries: never
// anything that the full text does not say.
TEST(KitLogConfigTest, EveryPrefixIsParsedSafely) {
  const KitLogConfig full = ParseKitLogConfig(kStartupConfig).config;
  std::size_t accepted = 0;
  for (std::size_t cut = 0; cut <= kStartupConfig.size(); ++cut) {
    const std::string prefix = kStartupConfig.substr(0, cut);
    const KitLogConfigParse parsed = ParseKitLogConfig(prefix);
    if (!parsed.ok()) continue;
    ++accepted;
    const KitLogConfig& config = parsed.config;
    EXPECT_TRUE(config.level == full.level || config.level == KitLogConfig{}.level) << prefix;
    EXPECT_TRUE(config.recycle == 0 || std::to_string(full.recycle).starts_with(std::to_string(config.recycle)))
        << prefix;
    // A cut inside the file name leaves a shorter name, such as "/var", which the parser cannot
    // tell from a whole one.
    EXPECT_TRUE(full.filename.starts_with(config.filename)) << prefix;
    // The text names the handler before the file, and a handler without a file name is refused. An
    // accepted prefix therefore has both or neither.
    EXPECT_EQ(config.fileHandler, !config.filename.empty()) << prefix;
  }
  // Without this the loop would also pass if the parser refused every prefix.
  EXPECT_GT(accepted, 0u);
  EXPECT_TRUE(ParseKitLogConfig(kStartupConfig).ok());
}

// A path ending in .log keeps that ending and gets .old before it; another path gets .old at its
// end.
TEST(KitLogConfigTest, OldPathReplacesTheLogSuffix) {
  EXPECT_EQ(OldKitLogPath("/l/Tarn DLNA Server Neptune.log"), "/l/Tarn DLNA Server Neptune.old.log");
  EXPECT_EQ(OldKitLogPath("/l/kit.txt"), "/l/kit.txt.old");
}

}  // namespace
