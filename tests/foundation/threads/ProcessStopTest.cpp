/*
 * Checks the shutdown of a whole process from inside a death test, because a stopped process
 * cannot go back to running other tests. The child starts HTTP transfers, pool tasks, a timer and
 * log lines, calls StopProcessThreads and then looks for leftover threads, lost work and wrong
 * order. Failures gathers the problems and turns them into the exit code and text that the parent
 * test checks.
 */
#include "foundation/threads/ProcessStop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/HttpClient.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/GlobalThreadPool.h"
#include "foundation/threads/Promise.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// Names of the process's threads that belong to the program ("TMS ...").
std::vector<std::string> ProgramThreads() {
  // On Linux this directory has one entry per thread, with the thread's name in comm. A thread
  // that ends between the listing and the read leaves the name empty and is skipped.
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("TMS ", 0) == 0) names.push_back(name);
  }
  return names;
}

// Collects what went wrong in a child process that must end on its own.
struct Failures {
  std::string text;
  void check(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
  // _Exit skips static destructors and atexit handlers, so the result depends only on the checks
  // and not on normal process teardown.
  [[noreturn]] void exit() const {
    std::fputs(text.empty() ? "stopped cleanly\n" : text.c_str(), stderr);
    std::_Exit(text.empty() ? 0 : 1);
  }
};

// The whole stop, in a fresh process: every kind of thread is running, a
// transfer is in flight and a delayed task waits when the stop comes.
void StopWithEverythingRunning() {
  Failures failures;
  const LogCapture log;
  HttpTestServer server;
  server.route("GET", "/quick", HttpTestResponse::Text(200, "quick"));
  HttpTestResponse never;
  never.mode = HttpTestResponse::Mode::kNoReply;
  server.route("GET", "/never", never);

  int64_t status = 0;
  failures.check(HttpClient::Get(server.url("/quick"), 10, {}, &status) == "quick" && status == 200,
                 "the GET before the stop failed");
  PromisePtr<HttpGetResult> hanging = HttpClient::GetAsync(server.url("/never"), 60, {});
  // The server has already counted the quick request, so a count of two means that the hanging one
  // is in flight.
  failures.check(server.waitForRequests(2, 5s), "the hanging request never arrived");

  std::atomic<bool> delayedRan{false};
  std::atomic<bool> postedRan{false};
  GlobalThreadPool& pool = GlobalThreadPool::GetSingleton();
  // One hour in microseconds, so it cannot come due during the test.
  const auto timer = pool.PostDelayed([&delayedRan] { delayedRan = true; }, 3'600'000'000);
  // The sleep makes it likely that the task is still running when the stop begins, which then has
  // to wait for it.
  pool.Post([&postedRan] {
    std::this_thread::sleep_for(50ms);
    postedRan = true;
  });
  // Registered by a pool above the foundation: stopped before the ones below.
  std::vector<std::string> order;
  // A positive thread count shows that the global pool had not been stopped yet when this step
  // ran.
  RegisterProcessStop(ProcessStopStage::kSubsystemPools, [&order] {
    order.push_back(GlobalThreadPool::GetSingleton().threadCount() > 0 ? "subsystem before global pool" : "late");
  });
  RegisterProcessStop(ProcessStopStage::kLogger, [&order] { order.push_back("logger"); });
  Log::Printf(LogLevel::Info, "line before the stop");

  const auto began = std::chrono::steady_clock::now();
  StopProcessThreads();
  // The hanging request has a timeout of 60 s, so finishing within 10 s means the transfer was
  // aborted rather than waited out.
  failures.check(std::chrono::steady_clock::now() - began < 10s, "the stop waited for the transfer's timeout");
  failures.check(ProgramThreads().empty(), "program threads still run after the stop");
  failures.check(postedRan.load(), "a task posted before the stop did not run");
  failures.check(!delayedRan.load(), "a delayed task that was not due ran");
  failures.check(order == std::vector<std::string>{"subsystem before global pool", "logger"},
                 "the steps ran out of order");
  // Checking isResolved first keeps wait from blocking for good on a transfer that was never
  // completed.
  failures.check(hanging->isResolved() && hanging->wait().status == -42,
                 "the transfer in flight was not completed as aborted");
  failures.check(log.count("line before the stop") == 1, "a line queued before the stop was lost");

  // What still works afterwards, without starting a thread.
  failures.check(HttpClient::Get(server.url("/quick"), 10, {}, &status).empty() && status == -42,
                 "a GET after the stop did not fail at once");
  Log::Printf(LogLevel::Info, "line after the stop");
  failures.check(log.count("line after the stop") == 1, "a line after the stop was not written");
  bool ranAtOnce = false;
  RegisterProcessStop(ProcessStopStage::kSubsystemPools, [&ranAtOnce] { ranAtOnce = true; });
  failures.check(ranAtOnce, "a step registered after the stop did not run at once");
  failures.check(ProgramThreads().empty(), "using the program after the stop started threads");
  StopProcessThreads();  // a second call does nothing
  failures.exit();
}

}  // namespace

TEST(ProcessStopDeathTest, StopsEveryThreadInOrderAndWhatFollowsStillWorks) {
  // This style starts the test binary afresh for the child, which therefore has no pools or
  // threads left over from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StopWithEverythingRunning(), testing::ExitedWithCode(0), "stopped cleanly");
}
