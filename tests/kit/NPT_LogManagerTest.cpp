/*
 * Drives the kit's logging from a configuration text to the bytes on disk. Each test hands a text
 * to the default NPT_LogManager, writes through KitLog, flushes, and then reads the files in a
 * temporary folder. Covered are level filtering, moving a full or existing log to its ".old.log"
 * name, refused configurations, the environment variable that replaces the text, and the masking
 * of tokens. The manager and the log file are process-wide, so each test configures them before it
 * logs.
 */
#include "kit/NPT_LogManager.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kit/KitLog.h"
#include "kit/KitLogFile.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestFiles.h"

namespace {

class NptLogManagerTest : public testing::Test {
 protected:
  // The variable is unset so that a value from the developer's shell can't replace the texts under
  // test. The logs folder has to exist beforehand, since a file in a missing folder is refused
  // with NPT_ERROR_CANNOT_OPEN_FILE.
  void SetUp() override {
    environment_.set("NEPTUNE_LOG_CONFIG", std::nullopt);
    std::filesystem::create_directories(environment_.path("logs"));
  }

  std::string LogPath(const std::string& name = "Tarn DLNA Server Neptune") const {
    return environment_.path("logs/" + name + ".log");
  }
  // The old name puts ".old" before the extension: "x.log" becomes "x.old.log". Both helpers need
  // the same default name, or the rotation checks would look at unrelated files.
  std::string OldLogPath(const std::string& name = "Tarn DLNA Server Neptune") const {
    return environment_.path("logs/" + name + ".old.log");
  }
  // The recycle value is the size in bytes at which the file is moved aside; the default of 32 MiB
  // is far beyond what these tests write, so only tests passing their own value see a rotation by
  // size.
  static std::string Config(const std::string& level, const std::string& path, uint64_t recycle = 33554432) {
    return "plist:.level=" + level + ";.handlers=FileHandler;.FileHandler.recycle=" + std::to_string(recycle) +
           ";.FileHandler.flush=true;.FileHandler.filename=" + path;
  }
  static NPT_Result Configure(const std::string& text) { return NPT_LogManager::GetDefault().Configure(text); }

  TempEnvironment environment_;
};

TEST_F(NptLogManagerTest, WritesLinesAtOrAboveTheLevelWithTheLayersLevelNames) {
  ASSERT_EQ(Configure(Config("INFO", LogPath())), NPT_SUCCESS);
  EXPECT_TRUE(KitLog::IsEnabled(KitLogLevel::Info));
  EXPECT_FALSE(KitLog::IsEnabled(KitLogLevel::Fine));
  KitLog::Format(KitLogLevel::Info, "kept {}", 1);
  KitLog::Format(KitLogLevel::Fine, "dropped");
  KitLog::Format(KitLogLevel::Severe, "severe line");
  KitLog::Flush();

  const std::string text = ReadWholeFile(LogPath());
  EXPECT_NE(text.find("] INFO - kept 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] SEVERE - severe line\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
  EXPECT_EQ(KitLogFile::GetSingleton().CurrentPath(), LogPath());
}

TEST_F(NptLogManagerTest, MovesAFullFileToItsOldNameAndBeginsANewOne) {
  // Each line holds a little over 209 bytes besides its prefix. One line stays under 400, and the
  // second takes the file past it.
  ASSERT_EQ(Configure(Config("ALL", LogPath(), 400)), NPT_SUCCESS);
  const std::string filler(200, '.');
  KitLog::Format(KitLogLevel::Info, "line one {}", filler);
  KitLog::Format(KitLogLevel::Info, "line two {}", filler);  // reaches 400 bytes
  KitLog::Format(KitLogLevel::Info, "line three {}", filler);
  KitLog::Flush();

  const std::string old = ReadWholeFile(OldLogPath());
  const std::string current = ReadWholeFile(LogPath());
  EXPECT_NE(old.find("line one"), std::string::npos);
  EXPECT_NE(old.find("line two"), std::string::npos);
  EXPECT_EQ(old.find("line three"), std::string::npos);
  EXPECT_EQ(current.find("line two"), std::string::npos);
  EXPECT_NE(current.find("line three"), std::string::npos);
  EXPECT_LT(current.size(), 400u);

  // The move happens right after the write that fills the file, not before the next one. So "line
  // four" already sits in the old file beside "line three", the earlier old file is gone, and the
  // current file is empty.
  KitLog::Format(KitLogLevel::Info, "line four {}", filler);  // full again: only one old file is kept
  KitLog::Flush();
  EXPECT_NE(ReadWholeFile(OldLogPath()).find("line three"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(OldLogPath()).find("line one"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(LogPath()), "");
}

TEST_F(NptLogManagerTest, RecycleZeroNeverRotates) {
  ASSERT_EQ(Configure(Config("INFO", LogPath(), 0)), NPT_SUCCESS);
  // Twenty lines of 105 characters and a newline make at least 2120 bytes, which is why the size
  // check below can ask for more than 2000.
  for (int i = 0; i < 20; ++i) KitLog::Format(KitLogLevel::Info, "line {}", std::string(100, 'x'));
  KitLog::Flush();
  EXPECT_FALSE(std::filesystem::exists(OldLogPath()));
  EXPECT_GT(ReadWholeFile(LogPath()).size(), 2000u);
}

TEST_F(NptLogManagerTest, StartupOldFileSurvivesAndTheLogIsCreatedAfresh) {
  // The program moves the previous log to ".old.log" before configuring.
  WriteWholeFile(OldLogPath(), "previous run\n");
  // OFF silences even Fatal, yet the log file is still created, empty. With no current log to move
  // aside, the old file has to keep its text.
  ASSERT_EQ(Configure(Config("OFF", LogPath())), NPT_SUCCESS);
  EXPECT_FALSE(KitLog::IsEnabled(KitLogLevel::Fatal));
  KitLog::Write(KitLogLevel::Fatal, "not written at OFF");
  KitLog::Flush();
  EXPECT_EQ(ReadWholeFile(OldLogPath()), "previous run\n");
  EXPECT_TRUE(std::filesystem::exists(LogPath()));
  EXPECT_EQ(ReadWholeFile(LogPath()), "");
}

TEST_F(NptLogManagerTest, AnExistingLogIsMovedAsideRatherThanOverwritten) {
  WriteWholeFile(LogPath(), "earlier lines\n");
  // Configuring moves the existing file to the old name before any line is written, so restarting
  // on the same path loses nothing from the last log.
  ASSERT_EQ(Configure(Config("INFO", LogPath())), NPT_SUCCESS);
  KitLog::Format(KitLogLevel::Info, "new line");
  KitLog::Flush();
  EXPECT_EQ(ReadWholeFile(OldLogPath()), "earlier lines\n");
  EXPECT_NE(ReadWholeFile(LogPath()).find("new line"), std::string::npos);
}

TEST_F(NptLogManagerTest, AFileThatCannotBeOpenedCostsTheNextFileNothing) {
  // A link into a missing folder passes the configuration's checks, but the
  // writer cannot open it.
  const std::string unopenable = LogPath("dangling");
  std::filesystem::create_symlink(environment_.path("missing/kit.log"), unopenable);
  ASSERT_EQ(Configure(Config("INFO", unopenable)), NPT_SUCCESS);
  // Configure reported success, so the failure shows only when the writer tries to open the file.
  // The line is lost and the program carries on.
  KitLog::Format(KitLogLevel::Info, "lost line");
  KitLog::Flush();

  WriteWholeFile(LogPath(), "earlier lines\n");
  // The failed open must leave no state behind that would stop the next configuration from moving
  // the existing log aside and writing to a new one.
  ASSERT_EQ(Configure(Config("INFO", LogPath())), NPT_SUCCESS);
  KitLog::Format(KitLogLevel::Info, "new line");
  KitLog::Flush();
  EXPECT_EQ(ReadWholeFile(OldLogPath()), "earlier lines\n");
  EXPECT_NE(ReadWholeFile(LogPath()).find("new line"), std::string::npos);
}

TEST_F(NptLogManagerTest, AFolderIsNeverTakenForTheLogFile) {
  std::filesystem::create_directories(LogPath());
  // The folder must be refused before the step that moves an existing path aside; otherwise it
  // would itself be renamed to the old name.
  EXPECT_EQ(Configure(Config("INFO", LogPath())), NPT_ERROR_CANNOT_OPEN_FILE);
  EXPECT_TRUE(std::filesystem::is_directory(LogPath()));
  EXPECT_FALSE(std::filesystem::exists(OldLogPath()));
}

TEST_F(NptLogManagerTest, EnvironmentVariableReplacesTheConfiguration) {
  environment_.set("NEPTUNE_LOG_CONFIG", Config("FINEST", LogPath("from-environment")));
  // The text passed here is ignored as a whole, both level and path: FINEST lines are written, and
  // no file appears at LogPath().
  ASSERT_EQ(Configure(Config("OFF", LogPath())), NPT_SUCCESS);
  KitLog::Format(KitLogLevel::Finest, "finest line");
  KitLog::Flush();
  EXPECT_NE(ReadWholeFile(LogPath("from-environment")).find("] FINEST - finest line"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));

  // An empty variable counts as unset.
  environment_.set("NEPTUNE_LOG_CONFIG", "");
  ASSERT_EQ(Configure(Config("INFO", LogPath())), NPT_SUCCESS);
  EXPECT_EQ(KitLogFile::GetSingleton().CurrentPath(), LogPath());
}

TEST_F(NptLogManagerTest, ARefusedTextKeepsTheEarlierConfiguration) {
  // Errors about a configuration go to the program's own log, not to the kit log being configured,
  // so this capture has to exist before the refused call.
  const LogCapture programLog;
  ASSERT_EQ(Configure(Config("INFO", LogPath())), NPT_SUCCESS);
  EXPECT_EQ(Configure("plist:.level=LOUD;.handlers=FileHandler;.FileHandler.filename=" + LogPath("other")),
            NPT_ERROR_INVALID_SYNTAX);
  EXPECT_EQ(programLog.count("ERROR - NPT_LogManager::Configure - unknown level 'LOUD'"), 1u);

  // This text is well formed but names a folder that doesn't exist. It fails with a different code
  // and, like the syntax error, leaves the INFO configuration in force.
  EXPECT_EQ(Configure(Config("INFO", environment_.path("missing-folder/kit.log"))), NPT_ERROR_CANNOT_OPEN_FILE);

  KitLog::Format(KitLogLevel::Info, "still here");
  KitLog::Flush();
  EXPECT_NE(ReadWholeFile(LogPath()).find("still here"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(LogPath("other")));
}

TEST_F(NptLogManagerTest, WithoutFileHandlerNothingIsWritten) {
  ASSERT_EQ(Configure(Config("INFO", LogPath())), NPT_SUCCESS);
  // The level alone opens nothing. Without a handler even Fatal counts as disabled, and the file
  // of the earlier configuration gets no more lines.
  ASSERT_EQ(Configure("plist:.level=ALL"), NPT_SUCCESS);
  EXPECT_FALSE(KitLog::IsEnabled(KitLogLevel::Fatal));
  KitLog::Write(KitLogLevel::Fatal, "nowhere");
  KitLog::Flush();
  EXPECT_EQ(ReadWholeFile(LogPath()).find("nowhere"), std::string::npos);
}

TEST_F(NptLogManagerTest, AccessTokensAreMasked) {
  ASSERT_EQ(Configure(Config("INFO", LogPath())), NPT_SUCCESS);
  // Only the token's value is replaced, up to the next space; the parameter name and the rest of
  // the line stay readable.
  KitLog::Format(KitLogLevel::Info, "GET http://127.0.0.1:32400/library?X-Tarn-Token=abcdefghijklmnopqrst HTTP/1.1");
  KitLog::Flush();
  const std::string text = ReadWholeFile(LogPath());
  EXPECT_NE(text.find("X-Tarn-Token=xxxxxxxxxxxxxxxxxxxx HTTP/1.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("abcdefghij"), std::string::npos);
}

}  // namespace
