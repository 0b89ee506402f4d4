/*
 * Crashes a helper program on purpose and checks what it leaves behind: a dump, a copy of the log,
 * a message on stderr and, where settings allow it, a started upload program. Each case passes a
 * crash mode and settings on the command line; the helper runs in a temporary environment with its
 * stderr sent to a file. The upload program finds its output path in an environment variable and
 * writes its arguments there, where the test polls for them.
 */
#include "foundation/crash/CrashReporter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/AppPaths.h"
#include "foundation/system/SystemInfo.h"
#include "foundation/system/Version.h"
#include "support/TempEnvironment.h"

// Declared outside the unnamed namespace so that it names the C library's variable. Handing it to
// posix_spawn lets the child see what env_ has set.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// ExpectedArguments repeats the part after the equals sign of this and the next constant, so they
// have to change together.
constexpr const char* kServiceUrl = "CrashReportServiceUrl=https://crashes.example.invalid/api/42/";
constexpr const char* kServiceKey = "CrashReportServiceKey=0123456789abcdef0123456789abcdef";

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct CrashCase {
  const char* name;
  std::vector<std::string> arguments;  // mode and settings of the crashing program
  int signal;
  bool uploads;
  std::string userId;  // expected "--userId=" value when it uploads
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class CrashReporterTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  CrashReporterTest() { env_.set("TMS_FAKE_UPLOADER_OUTPUT", uploaderOutput_); }

  // Runs the crashing program to its end (at most 30 s); its wait status.
  int RunChild(const std::vector<std::string>& arguments) {
    std::vector<std::string> texts = {TMS_CRASH_REPORTER_CHILD};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of texts, so texts must be complete before this loop and must
    // outlive the spawn call.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    // posix_spawn returns its error number directly and does not search PATH, so the first
    // argument has to be a usable path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return -1;
    }
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs. The call that ends the loop also
    // collects the child and fills in status.
    for (auto deadline = std::chrono::steady_clock::now() + 30s; waitpid(pid, &status, WNOHANG) == 0;) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the crashing program did not end";
        kill(pid, SIGKILL);
        // Collects the killed child so that no zombie remains. status then reports SIGKILL, which
        // the caller's signal check rejects too.
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return status;
  }

  std::vector<std::string> Dumps() const {
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(GetCrashReportsDirectory("TARN DLNA SERVER"))) {
      if (entry.path().extension() == ".dmp") dumps.push_back(entry.path().string());
    }
    return dumps;
  }

  // The upload program's arguments, once it has written them (waits up to
  // `limit`); empty when it never ran.
  std::optional<std::vector<std::string>> UploaderArguments(std::chrono::milliseconds limit) const {
    // Returns as soon as the file is there, so the limit is spent in full only when no upload
    // comes.
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      if (std::filesystem::exists(uploaderOutput_)) {
        std::vector<std::string> lines;
        std::istringstream text(ReadText(uploaderOutput_));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // The whole list is compared, so order and number of arguments matter. Device data comes from
  // the running machine. GetDeviceInfo fills vendor, device, model, whereas the arguments go
  // vendor, model, device.
  static std::vector<std::string> ExpectedArguments(const std::string& userId) {
    std::string vendor;
    std::string device;
    std::string model;
    GetDeviceInfo(vendor, device, model);
    return {
        "--directory=" + GetCrashReportsDirectory(),
        std::string("--version=") + GetAppVersion(),
        "--platform=" + GetPlatformName(),
        "--platformVersion=" + GetPlatformVersion(),
        "--serverUuid=machine-1",
        "--userId=" + userId,
        "--sentryUrl=https://crashes.example.invalid/api/42/",
        "--sentryKey=0123456789abcdef0123456789abcdef",
        "--vendor=" + vendor,
        "--model=" + model,
        "--device=" + device,
    };
  }

  // Must stay the first member: the two paths below are built from it, and the constructor body
  // uses one of them.
  TempEnvironment env_;
  const std::string uploaderOutput_ = env_.path("uploader-arguments");
  const std::string stderrPath_ = env_.path("child-stderr");
};

TEST_P(CrashReporterTest, LeavesADumpAndTheLogAndUploadsWhenAllowed) {
  const CrashCase& c = GetParam();
  const int status = RunChild(c.arguments);
  // The program has to die from the signal itself; a normal exit after writing the report would
  // fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << ReadText(stderrPath_);
  EXPECT_EQ(WTERMSIG(status), c.signal);

  const std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  const std::string dump = ReadText(dumps[0]);
  // The name is picked from two signals, so a case with a third signal needs this expression
  // extended.
  EXPECT_NE(dump.find("signal: " + std::to_string(c.signal) + " (" + (c.signal == SIGSEGV ? "SIGSEGV" : "SIGABRT") +
                      ")"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("registers:\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("stack:\n"), std::string::npos) << dump;
  const std::string logCopy = std::filesystem::path(dumps[0]).replace_extension(".log").string();
  EXPECT_NE(ReadText(logCopy).find("INFO - before the crash"), std::string::npos);
  const std::string errors = ReadText(stderrPath_);
  EXPECT_NE(errors.find("****** TARN DLNA SERVER CRASHED, CRASH REPORT WRITTEN: " + dumps[0] + "\n"),
            std::string::npos)
      << errors;

  if (c.uploads) {
    const std::optional<std::vector<std::string>> arguments = UploaderArguments(30s);
    ASSERT_TRUE(arguments) << errors;
    EXPECT_EQ(*arguments, ExpectedArguments(c.userId));
  } else {
    EXPECT_FALSE(UploaderArguments(500ms));
  }
  const bool reportsOff = errors.find("Crash: Crash reporting disabled\n") != std::string::npos;
  // The case name decides the expectation: the "disabled" message must appear exactly when the
  // name contains "Off". TurnedOnLater starts with reports off and still must not show it, so
  // renaming a case can change what is tested.
  EXPECT_EQ(reportsOff, std::string(c.name).find("Off") != std::string::npos) << errors;
}

// The "later:" cases show that the last value of the setting counts, not the one at start.
// NoServiceConfigured allows reports but gives no service, so nothing is uploaded. NOUSERID is
// expected when no mail setting is passed.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashReporterTest,
    ::testing::Values(
        CrashCase{"ReportsOff", {"segv", "sendCrashReports=0", kServiceUrl, kServiceKey}, SIGSEGV, false, ""},
        CrashCase{"ReportsOn",
                  {"segv", "sendCrashReports=1", kServiceUrl, kServiceKey, "ProcessedMachineIdentifier=machine-1"},
                  SIGSEGV,
                  true,
                  "NOUSERID"},
        CrashCase{"AbortWithUserMail",
                  {"abort", "sendCrashReports=1", kServiceUrl, kServiceKey, "ProcessedMachineIdentifier=machine-1",
                   "TarnOnlineMail=someone@example.com"},
                  SIGABRT,
                  true,
                  "someone@example.com"},
        CrashCase{"NoServiceConfigured", {"segv", "sendCrashReports=1"}, SIGSEGV, false, ""},
        CrashCase{"TurnedOnLater",
                  {"segv", "sendCrashReports=0", kServiceUrl, kServiceKey, "ProcessedMachineIdentifier=machine-1",
                   "later:sendCrashReports=1"},
                  SIGSEGV,
                  true,
                  "NOUSERID"},
        CrashCase{"TurnedOffLater",
                  {"segv", "sendCrashReports=1", kServiceUrl, kServiceKey, "later:sendCrashReports=0"},
                  SIGSEGV,
                  false,
                  ""}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

}  // namespace
