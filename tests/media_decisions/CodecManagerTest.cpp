/*
 * Sets up codec managers inside a temporary folder tree and checks what set-up leaves behind: the
 * device identifier, the folders and the module path handed to libav. The fixture computes the
 * expected paths on its own, from the temporary root and libav's version string, so that they can
 * be compared with the manager's. Tests place identifier files first and call initialize()
 * afterwards, since that call does the searching. The singleton tests share process-wide state, so
 * they reset it before and after use and compare set-up counts only with a count taken at their
 * start.
 */
#include "media_decisions/CodecManager.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include "media_decisions/LibavExtensions.h"
#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace fs = boost::filesystem;

namespace {

// The form of a random UUID: the third group starts with the version digit 4 and the fourth with
// 8, 9, a or b for the variant. Upper-case digits do not match, and regex_match leaves no room for
// extra text around it.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class CodecManagerSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install(); }

  std::string codecDir() const { return env_.path("codecs/Tarn Media Server"); }
  std::string homeFile() const { return codecDir() + "/Codecs/.device-id"; }
  // Module files are kept apart by libav version and platform, so the expected name is the running
  // library's version followed by the platform suffix.
  std::string versionFolder() const {
    return codecDir() + "/Codecs/" + std::string(av_version_info()) + "-linux-x86_64";
  }
  void write(const std::string& path, const std::string& text) {
    // The parent folders have to be made first, because most of the searched places do not exist
    // in a new temporary root.
    fs::create_directories(fs::path(path).parent_path());
    WriteWholeFile(path, text);
  }

  // The log capture makes its own environment once; it must come first.
  LogCapture startLog_;
  TempEnvironment env_;
};

}  // namespace

TEST_F(CodecManagerSetupTest, DeviceIdCases) {
  // These two lengths sit on either side of the size limit: 1024 bytes are still read, 1025 are
  // skipped with a log line and the search goes on.
  const std::string printable1024(1024, 'x');
  const std::string printable1025(1025, 'y');
  struct Case {
    std::string name;
    // Relative to the temporary root: the files present before set-up.
    std::vector<std::pair<std::string, std::string>> files;
    std::string expectedId;  // "uuid": a fresh UUID
    std::optional<std::string> expectedHomeFile;  // none: equals the identifier
    std::string expectedLog;
  };
  // The home file is tried first and the numbered places follow in rising order. Text found
  // elsewhere is copied home.
  const std::string home = "codecs/Tarn Media Server/Codecs/.device-id";
  const std::string place2 = "support/Tarn Media Server/Codecs/.device-id";
  const std::string place4 = "support/Tarn Media Player/codecs/.device-id";
  const std::string place6 = "support/Tarn HTPC/Tarn Media Server/Codecs/.device-id";
  // Printable text ends the search and is trimmed for use. Unprintable text is only remembered:
  // with "a\x01" at home and " b\n" in place 6, the later one wins and trims to "b". A tab inside
  // "b\tc" survives trimming, so that text is given up for a new UUID, as is text that trims to
  // nothing.
  const Case cases[] = {
      {"nothing anywhere", {}, "uuid", std::nullopt, ""},
      {"home file kept as it is", {{home, "abc"}}, "abc", "abc", ""},
      {"spaces around are accepted and trimmed, file unchanged", {{home, " abc "}}, "abc", " abc ", ""},
      {"line feed is not printable: rewritten trimmed", {{home, "abc\n"}}, "abc", "abc", ""},
      {"only spaces: a new identifier", {{home, "   "}}, "uuid", std::nullopt, ""},
      {"only place 4: copied home", {{place4, "from-player"}}, "from-player", "from-player", ""},
      {"place 2 before place 4", {{place2, "data"}, {place4, "player"}}, "data", "data", ""},
      {"not printable everywhere: the last text read, trimmed", {{home, "a\x01"}, {place6, " b\n"}}, "b", "b", ""},
      {"still not printable after trimming: a new identifier", {{home, "b\tc\n"}}, "uuid", std::nullopt, ""},
      {"1024 printable bytes are read", {{home, printable1024}}, printable1024, printable1024, ""},
      {"1025 bytes are skipped", {{home, printable1025}, {place4, "next"}}, "next", "next",
       "is far too large; skipping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees must go, since the previous case left an identifier in the home file that would
    // be found first.
    fs::remove_all(env_.path("codecs"));
    fs::remove_all(env_.path("support"));
    for (const auto& [path, text] : c.files) write(env_.path(path), text);
    const LogCapture log;
    CodecManager manager;
    manager.initialize();
    if (c.expectedId == "uuid") {
      EXPECT_TRUE(std::regex_match(manager.deviceId, kUuid)) << manager.deviceId;
    } else {
      EXPECT_EQ(manager.deviceId, c.expectedId);
    }
    // Where no text is given, the file must hold the identifier itself, which shows that a new
    // UUID was saved. The case " abc " is the one where file and identifier differ.
    EXPECT_EQ(ReadWholeFile(homeFile()), c.expectedHomeFile.value_or(manager.deviceId));
    EXPECT_EQ(manager.versionFolder, versionFolder());
    EXPECT_TRUE(fs::is_directory(versionFolder()));
    EXPECT_TRUE(fs::is_directory(codecDir() + "/Drivers"));
    if (!c.expectedLog.empty()) {
      EXPECT_NE(log.text().find(c.expectedLog), std::string::npos);
    }
  }
}

TEST_F(CodecManagerSetupTest, WrittenIdentifierIsNotWorldWritable) {
  CodecManager manager;
  manager.initialize();
  struct stat info {};
  ASSERT_EQ(::stat(homeFile().c_str(), &info), 0);
  // The mask drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(CodecManagerSetupTest, DataFolderIsSearchedOnlyWhenItDiffersFromTheCodecFolder) {
  // Without the override the codec folder is the data folder: one home file.
  env_.set("TARN_MEDIA_SERVER_CODEC_DIR", std::nullopt);
  // With the variable removed, place 2 and the home file are the same path, so the identifier is
  // found at home and stays there.
  write(env_.path("support/Tarn Media Server/Codecs/.device-id"), "same");
  CodecManager manager;
  manager.initialize();
  EXPECT_EQ(manager.deviceId, "same");
  EXPECT_EQ(manager.versionFolder,
            env_.path("support/Tarn Media Server/Codecs/") + av_version_info() + "-linux-x86_64");
}

TEST_F(CodecManagerSetupTest, FolderWithSpaceAndCommaReachesLibavEscaped) {
  env_.set("TARN_MEDIA_SERVER_CODEC_DIR", env_.path("a b,c"));
  CodecManager manager;
  manager.initialize();
  // The slash is added before escaping, which is harmless because a slash is not among the escaped
  // characters.
  EXPECT_EQ(LibavExtlibsPath(), EscapeForLibav(manager.versionFolder + "/"));
  EXPECT_NE(LibavExtlibsPath().find("a\\ b\\,c"), std::string::npos);
  EXPECT_EQ(LibavExtlibsPath().back(), '/');
}

TEST(EscapeForLibavTest, EscapesEachSpecialCharacter) {
  EXPECT_EQ(EscapeForLibav("plain/path-1_2"), "plain/path-1_2");
  // Nine special characters go in and eighteen come out, each with a backslash before it, the
  // backslash itself included.
  EXPECT_EQ(EscapeForLibav(" \"',:=[\\]"), "\\ \\\"\\'\\,\\:\\=\\[\\\\\\]");
  EXPECT_EQ(EscapeForLibav(""), "");
}

TEST_F(CodecManagerSetupTest, FailedSetUpIsFatalAndTheNextCallTriesAgain) {
  // A folder where the identifier file belongs: the write-back fails.
  fs::create_directories(homeFile());
  CodecManager::ResetSingletonForTesting();
  // The counter belongs to the process and other tests may have raised it, so only differences
  // from this value mean anything.
  const uint64_t before = CodecManager::SingletonSetUpCountForTesting();
  {
    const LogCapture log;
    // A plain catch is used because the message is checked too, which EXPECT_THROW cannot do.
    try {
      CodecManager::GetSingleton();
      FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Codecs: Initialize: 'Failed to create UUID file'");
    }
    EXPECT_NE(log.text().find("FATAL ERROR: Codecs: Initialize: 'Failed to create UUID file'"), std::string::npos);
  }
  EXPECT_THROW(CodecManager::GetSingleton(), std::runtime_error);
  // Failed attempts count as well: one from the try block and one from the EXPECT_THROW. An
  // unchanged count would mean that the failure had been remembered instead of tried again.
  EXPECT_EQ(CodecManager::SingletonSetUpCountForTesting(), before + 2);

  fs::remove_all(homeFile());
  CodecManager& manager = CodecManager::GetSingleton();
  EXPECT_TRUE(std::regex_match(manager.deviceId, kUuid));
  EXPECT_EQ(CodecManager::SingletonSetUpCountForTesting(), before + 3);
  // Otherwise later tests would get an instance tied to this test's temporary folders.
  CodecManager::ResetSingletonForTesting();
}

TEST_F(CodecManagerSetupTest, ConcurrentFirstCallsSetUpOnce) {
  CodecManager::ResetSingletonForTesting();
  const uint64_t before = CodecManager::SingletonSetUpCountForTesting();
  std::vector<std::thread> threads;
  std::vector<CodecManager*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot of a vector that is already full size, so no lock is
    // needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = &CodecManager::GetSingleton(); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CodecManager::SingletonSetUpCountForTesting(), before + 1);
  EXPECT_EQ(std::set<CodecManager*>(seen.begin(), seen.end()).size(), 1u);
  CodecManager::ResetSingletonForTesting();
}
