/*
 * Checks which folders the path getters return for given environment variables, and whether asking
 * for a folder creates it. The fixture tests go through Only(), which clears the known variables
 * before setting a few below a temporary root, so settings of the machine can't leak in. A shared
 * table of expected suffixes runs once below the support variable and once below HOME, since only
 * the base differs there.
 */
#include "foundation/files/AppPaths.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/TempEnvironment.h"

namespace {

namespace fs = boost::filesystem;

constexpr const char* kSupportVar = "TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR";
constexpr const char* kCacheVar = "TARN_MEDIA_SERVER_CACHE_DIR";
constexpr const char* kLogVar = "TARN_MEDIA_SERVER_LOG_DIR";
constexpr const char* kCodecVar = "TARN_MEDIA_SERVER_CODEC_DIR";
constexpr const char* kResourcesVar = "TARN_MEDIA_SERVER_RESOURCES";
constexpr const char* kHomeVar = "TARN_MEDIA_SERVER_HOME";

class AppPathsTest : public ::testing::Test {
 protected:
  // Leaves only the named variables set (to root/<value>).
  void Only(const std::vector<std::pair<const char*, const char*>>& values) {
    // Clearing comes before setting, so nothing survives from an earlier call in the same test.
    // After Only({{kLogVar, "l"}}), the log variable holds <root>/l and the other six are unset.
    for (const char* name : {kSupportVar, kCacheVar, kLogVar, kCodecVar, kResourcesVar, kHomeVar, "HOME"}) {
      env_.set(name, std::nullopt);
    }
    for (const auto& [name, value] : values) env_.set(name, env_.path(value));
  }

  TempEnvironment env_;
};

struct Expectation {
  const char* getter;
  // Called inside the test loop, not when the table is built, so it sees the environment which
  // that test has set.
  std::function<std::string()> get;
  // Appended as plain text to the base, hence the leading slash. An empty value means the getter
  // returns the base itself.
  const char* relative;  // below the temporary root
};

const Expectation kDataFolders[] = {
    {"data", [] { return GetApplicationDataDirectory(true); }, "/Tarn Media Server"},
    {"data root", [] { return GetApplicationDataDirectory(false); }, ""},
    {"databases", [] { return GetDatabasesDirectory(); }, "/Tarn Media Server/Plug-in Support/Databases"},
    {"diagnostics", [] { return GetDiagnosticsDirectory(); }, "/Tarn Media Server/Diagnostics"},
    {"crash reports", [] { return GetCrashReportsDirectory(); }, "/Tarn Media Server/Crash Reports/9.4.1.21783-0d5e6f7a8"},
    {"crash reports sub", [] { return GetCrashReportsDirectory("pending"); },
     "/Tarn Media Server/Crash Reports/9.4.1.21783-0d5e6f7a8/pending"},
    {"codecs root", [] { return GetCodecsDirectory(false); }, ""},
    {"codecs", [] { return GetCodecsDirectory(true); }, "/Tarn Media Server"},
};

TEST_F(AppPathsTest, DataFoldersBelowTheSupportVariable) {
  // HOME is set as well, to prove that the support variable wins over it.
  Only({{kSupportVar, "x"}, {"HOME", "h"}});
  for (const Expectation& e : kDataFolders) {
    const std::string expected = env_.path("x") + e.relative;
    EXPECT_EQ(e.get(), expected) << e.getter;
    // The test makes none of these folders itself, so their existence shows that the getter
    // created them.
    EXPECT_TRUE(fs::is_directory(expected)) << e.getter;
  }
  // Cache and logs are not in the table because they follow the data folder only here; below HOME
  // they have places of their own under Library.
  EXPECT_EQ(GetCacheDirectory(), env_.path("x/Tarn Media Server/Cache"));
  EXPECT_EQ(GetLogDirectory(), env_.path("x/Tarn Media Server/Logs"));
  EXPECT_TRUE(fs::is_directory(env_.path("x/Tarn Media Server/Cache")));
  EXPECT_TRUE(fs::is_directory(env_.path("x/Tarn Media Server/Logs")));
}

TEST_F(AppPathsTest, DataFoldersBelowHome) {
  Only({{"HOME", "h"}});
  for (const Expectation& e : kDataFolders) {
    // With HOME at <root>/h, the "data" row expects <root>/h/Library/Application Support/Tarn
    // Media Server.
    const std::string expected = env_.path("h/Library/Application Support") + e.relative;
    EXPECT_EQ(e.get(), expected) << e.getter;
    EXPECT_TRUE(fs::is_directory(expected)) << e.getter;
  }
  EXPECT_EQ(GetCacheDirectory(), env_.path("h/Library/Caches/TarnMediaServer"));
  EXPECT_EQ(GetLogDirectory(), env_.path("h/Library/Logs/Tarn Media Server"));
  EXPECT_TRUE(fs::is_directory(env_.path("h/Library/Caches/TarnMediaServer")));
  EXPECT_TRUE(fs::is_directory(env_.path("h/Library/Logs/Tarn Media Server")));
}

TEST_F(AppPathsTest, ExplicitVariablesAreTakenUnchanged) {
  // The support variable and HOME are set too, so this also shows that the specific variables take
  // precedence.
  Only({{kSupportVar, "x"}, {"HOME", "h"}, {kCacheVar, "c"}, {kLogVar, "l"}, {kCodecVar, "k"}});
  EXPECT_EQ(GetCacheDirectory(), env_.path("c"));
  EXPECT_EQ(GetLogDirectory(), env_.path("l"));
  // The flag decides whether the application folder is added: false gives <root>/k as set, true
  // gives <root>/k/Tarn Media Server.
  EXPECT_EQ(GetCodecsDirectory(false), env_.path("k"));
  EXPECT_EQ(GetCodecsDirectory(true), env_.path("k/Tarn Media Server"));
  for (const char* folder : {"c", "l", "k/Tarn Media Server"}) EXPECT_TRUE(fs::is_directory(env_.path(folder)));
}

// A getter that remembered its first result would still return "first" after the change.
TEST_F(AppPathsTest, VariablesAreReadAtEveryCall) {
  Only({{kLogVar, "first"}});
  EXPECT_EQ(GetLogDirectory(), env_.path("first"));
  env_.set(kLogVar, env_.path("second"));
  EXPECT_EQ(GetLogDirectory(), env_.path("second"));
}

TEST_F(AppPathsTest, LogsWithoutAnyVariableGoBelowTheWorkingFolder) {
  Only({});
  const fs::path saved = fs::current_path();
  // The fallback is a relative path, so the test moves into the temporary root to have the folder
  // made there. The working folder belongs to the whole process and is put back before the checks.
  fs::current_path(env_.root());
  const std::string logs = GetLogDirectory();
  fs::current_path(saved);
  // The result is compared in its relative form, but the folder is looked up by its full path
  // because the working folder has been restored by now.
  EXPECT_EQ(logs, "Tarn Media Server/Logs");
  EXPECT_TRUE(fs::is_directory(env_.path("Tarn Media Server/Logs")));
}

TEST_F(AppPathsTest, CacheAndLogFoldersRaiseWhenTheyCannotBeMade) {
  Only({});
  // No folder can be made below a regular file, whatever rights the user has, so this fails even
  // for root, unlike a read-only folder.
  const std::string blocker = env_.path("blocker");
  { std::ofstream(blocker) << "a file where a folder should be"; }
  env_.set(kCacheVar, blocker + "/cache");
  env_.set(kLogVar, blocker + "/logs");
  EXPECT_THROW(GetCacheDirectory(), fs::filesystem_error);
  EXPECT_THROW(GetLogDirectory(), fs::filesystem_error);
}

TEST_F(AppPathsTest, ResourcesFolderIsNeverCreated) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    // A function, because the expected path depends on the temporary root or on where the program
    // runs.
    std::function<std::string(const TempEnvironment&)> expected;
  };
  // The cases go down the order of precedence: the resources variable beats the server home, and
  // without either the folder beside the executable is used.
  const Case cases[] = {
      {"resources variable", {{kResourcesVar, "res"}, {kHomeVar, "home"}},
       [](const TempEnvironment& env) { return env.path("res"); }},
      {"server home", {{kHomeVar, "home"}}, [](const TempEnvironment& env) { return env.path("home/Resources"); }},
      {"executable folder", {}, [](const TempEnvironment&) { return GetExecutableDirectory() + "/Resources"; }},
  };
  for (const Case& c : cases) {
    Only(c.variables);
    const std::string expected = c.expected(env_);
    EXPECT_EQ(GetResourcesDirectory(), expected) << c.name;
    EXPECT_EQ(GetResourceFile("cacert.pem"), expected + "/cacert.pem") << c.name;
    // The executable's folder lies outside the temporary root and may really hold a Resources
    // folder, so only the other cases can demand that nothing exists.
    if (!c.variables.empty()) {
      EXPECT_FALSE(fs::exists(expected)) << c.name;
    }
  }
}

TEST(ExecutableDirectoryTest, IsTheFolderOfThisTestProgram) {
  const std::string folder = GetExecutableDirectory();
  EXPECT_TRUE(fs::path(folder).is_absolute());
  // Ties the test to the program's file name: renaming the test binary breaks this check.
  EXPECT_TRUE(fs::exists(fs::path(folder) / "foundation_tests"));
  EXPECT_EQ(GetExecutableDirectory("sub"), folder + "/sub");
  EXPECT_EQ(GetLibraryFile("libx.so"), folder + "/lib/libx.so");
}

TEST(WithTrailingSeparatorTest, AlwaysAddsOneSeparator) {
  // An empty path stays empty, since a lone separator would turn it into the root folder. Other
  // input gets a separator without a look at its end, which is why "/data/" becomes "/data//".
  EXPECT_EQ(WithTrailingSeparator(""), "");
  EXPECT_EQ(WithTrailingSeparator("/data"), "/data/");
  EXPECT_EQ(WithTrailingSeparator("/data/"), "/data//");
  EXPECT_EQ(WithTrailingSeparator("relative"), "relative/");
}

}  // namespace
