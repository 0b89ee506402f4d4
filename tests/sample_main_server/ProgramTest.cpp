// The program itself: its command line, its start, and its stop on SIGINT
// with the stop semaphore released.
#include "sample_main_server/Options.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "foundation/system/NamedMutex.h"
#include "sample_main_server/ChildProcess.h"
#include "sample_main_server/SampleServerTestSupport.h"
#include "support/TempEnvironment.h"

namespace {

using namespace std::chrono_literals;

// Waits on the stop semaphore on a thread of its own, as the DLNA server's
// entry does (open or create, then one wait).
class StopSemaphoreWaiter {
 public:
  explicit StopSemaphoreWaiter(const std::string& name)
      : name_(name), mutex_(NamedMutex::Open(name, NamedMutex::kOpenOrCreate)) {
    waited_ = std::async(std::launch::async, [this] { return mutex_.Lock(); });
  }
  // A wait that never returned is ended by a post, so the thread can be joined.
  ~StopSemaphoreWaiter() {
    if (!waited_.valid() || waited_.wait_for(0s) == std::future_status::ready) return;
    sem_t* semaphore = sem_open(("/" + name_).c_str(), 0);
    if (semaphore != SEM_FAILED) {
      sem_post(semaphore);
      sem_close(semaphore);
    }
  }
  bool open() const { return mutex_.isOpen(); }
  bool waiting() { return waited_.wait_for(200ms) == std::future_status::timeout; }
  // True once the wait returned successfully within `limit`.
  bool releasedWithin(std::chrono::seconds limit) {
    return waited_.wait_for(limit) == std::future_status::ready && waited_.get();
  }

 private:
  const std::string name_;
  NamedMutex mutex_;
  std::future<bool> waited_;
};

class SampleProgramTest : public ::testing::Test {
 protected:
  ~SampleProgramTest() override { sem_unlink(("/" + semaphore_).c_str()); }

  std::vector<std::string> arguments() const {
    return RunningSampleProgram::PlaceholderArguments(environment_.root(), semaphore_);
  }

  TempEnvironment environment_;
  const std::string semaphore_ = UniqueSemaphoreName();
};

// The DLNA server waits on the semaphore (as its entry does) while the
// sample runs; SIGINT releases it and the sample ends with status 0.
TEST_F(SampleProgramTest, SigintReleasesTheStopSemaphoreAndExitsWithZero) {
  RunningSampleProgram program(arguments(), environment_.path("stderr"));
  ASSERT_TRUE(program.waitForLine("listening on port")) << program.output();
  ASSERT_NE(program.port(), 0);
  EXPECT_EQ(SemaphoreCount(semaphore_), 0);  // held
  EXPECT_EQ(SampleHttpExchange(program.port(), "/library/sections").status, 401);

  StopSemaphoreWaiter dlnaServer(semaphore_);
  ASSERT_TRUE(dlnaServer.open());
  EXPECT_TRUE(dlnaServer.waiting());

  const auto status = program.stopWith(SIGINT);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status);
  EXPECT_TRUE(dlnaServer.releasedWithin(10s));
  EXPECT_NE(program.output().find("the stop semaphore is released"), std::string::npos) << program.output();
}

// A run after a DLNA server took the released count finds the semaphore at 0
// with nobody holding it, replaces it and holds the new one; SIGTERM stops it.
TEST_F(SampleProgramTest, SemaphoreLeftTakenIsReplacedAndSigtermStops) {
  {
    RunningSampleProgram first(arguments(), environment_.path("stderr"));
    ASSERT_TRUE(first.waitForLine("listening on port")) << first.output();
    StopSemaphoreWaiter dlnaServer(semaphore_);
    // At once: a signal right after the ready line stops the program cleanly too.
    const auto status = first.stopWith(SIGINT);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status);
    ASSERT_TRUE(dlnaServer.releasedWithin(10s));
  }
  EXPECT_EQ(SemaphoreCount(semaphore_), 0);

  RunningSampleProgram second(arguments(), environment_.path("stderr"));
  ASSERT_TRUE(second.waitForLine("listening on port")) << second.output();
  EXPECT_NE(second.output().find("left taken by an earlier run"), std::string::npos) << second.output();
  EXPECT_EQ(SemaphoreCount(semaphore_), 0);
  // Same token as the first run: it was kept in the data folder, and written for the DLNA server.
  const std::string token = ReadWholeFile(environment_.path("data/access-token"));
  EXPECT_EQ(ReadWholeFile(environment_.path("admin-token")), token);
  EXPECT_EQ(SampleHttpExchange(second.port(), "/library/sections", {{"X-Tarn-Token", token}}).status, 200);

  const auto status = second.stopWith(SIGTERM);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status);
  EXPECT_EQ(SemaphoreCount(semaphore_), 1);  // released, nobody waiting
}

TEST_F(SampleProgramTest, TokenFromTheEnvironmentIsUsed) {
  environment_.set("TARN_SAMPLE_MAIN_SERVER_TOKEN", "from-the-environment");
  RunningSampleProgram program(arguments(), environment_.path("stderr"));
  ASSERT_TRUE(program.waitForLine("listening on port")) << program.output();
  EXPECT_EQ(SampleHttpExchange(program.port(), "/", {{"X-Tarn-Token", "from-the-environment"}}).status, 200);
  EXPECT_EQ(program.output().find("from-the-environment"), std::string::npos);  // never shown
  EXPECT_TRUE(program.stopWith(SIGINT));
}

TEST_F(SampleProgramTest, CommandLineErrorsEndWithoutServing) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;  // in the standard error
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, ""},
      {{"--port", "70000"}, 2, "--port takes a number"},
      {{"--frobnicate"}, 2, "unknown argument: --frobnicate"},
      {{"--media-seconds", "0"}, 2, "--media-seconds takes"},
      {{"--delay-ms", "-1"}, 2, "--delay-ms takes"},
      {{"--data", environment_.path("d"), "--ffmpeg", "/nonexistent/ffmpeg", "--stop-semaphore", semaphore_},
       1,
       "ffmpeg was not found"},
  };
  for (const Case& c : cases) {
    const std::string errors = environment_.path("errors-" + std::to_string(&c - cases.data()));
    ChildProcess program(TMS_SAMPLE_MAIN_SERVER, c.arguments, ChildProcessOptions{false, errors});
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
        << c.arguments[0] << ": " << DescribeStatus(status);
    EXPECT_NE(ReadWholeFile(errors).find(c.message), std::string::npos) << ReadWholeFile(errors);
  }
  EXPECT_EQ(SemaphoreCount(semaphore_), -1);  // never made
}

// A slow server: every answer waits the delay, but a waiting answer holds
// no other connection back.
TEST_F(SampleProgramTest, DelayHoldsEachAnswerWithoutBlockingOthers) {
  std::vector<std::string> arguments = this->arguments();
  arguments.insert(arguments.end(), {"--delay-ms", "1000", "--token", kSampleToken});
  RunningSampleProgram program(arguments, environment_.path("errors"));
  ASSERT_TRUE(program.waitForLine("listening on port")) << program.output();
  const auto started = std::chrono::steady_clock::now();
  auto other = std::async(std::launch::async, [&] { return SampleGet(program.port(), "/library/sections").status; });
  EXPECT_EQ(SampleGet(program.port(), "/").status, 200);
  EXPECT_EQ(other.get(), 200);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 1900ms);  // the two waited at the same time
  EXPECT_TRUE(program.stopWith(SIGINT));
}

TEST(SampleOptionsTest, DefaultsFollowTheEnvironment) {
  TempEnvironment environment;
  environment.set("XDG_DATA_HOME", std::nullopt);
  environment.set("TARN_SAMPLE_MAIN_SERVER_TOKEN", std::nullopt);
  const ParsedOptions parsed = ParseOptions({});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->port, 32400);
  EXPECT_EQ(parsed.options->addresses, std::vector<std::string>{"0.0.0.0"});
  EXPECT_EQ(parsed.options->dataFolder, environment.path("home") + "/.local/share/tarn-sample-main-server");
  EXPECT_EQ(parsed.options->stopSemaphore, "9334581e-7251-4ef7-a8ec-5bfe8e89ff68");
  EXPECT_EQ(parsed.options->adminTokenFile, environment.path("support") + "/Tarn Media Server/.LocalAdminToken");

  environment.set("XDG_DATA_HOME", environment.path("xdg"));
  const ParsedOptions xdg = ParseOptions({"--listen", "127.0.0.1", "--listen", "::1", "--admin-token-file", "none"});
  ASSERT_TRUE(xdg.options) << xdg.error;
  EXPECT_EQ(xdg.options->dataFolder, environment.path("xdg") + "/tarn-sample-main-server");
  EXPECT_EQ(xdg.options->addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_FALSE(xdg.options->writeAdminTokenFile);
}

}  // namespace
