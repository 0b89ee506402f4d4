/*
 * Runs real child processes through JobRunner and checks what comes back by three routes: the
 * output descriptor, the Job's exit code and pid, and the captured log. Most tests make a job from
 * a runner, call run() and then wait on the job, since the exit is reported asynchronously. Exit
 * codes share one number range: the child's own code, a negated signal number, or kSpawnFailed
 * when no program was started. The last test feeds codes to a Job directly, with no process.
 */
#include "foundation/jobs/JobRunner.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/jobs/Job.h"
#include "foundation/jobs/JobManager.h"
#include "foundation/jobs/ServerState.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

using namespace std::chrono_literals;

// Everything the descriptor gives until its end (bounded by the child's end).
std::string ReadAll(int descriptor) {
  std::string text;
  char buffer[256];
  // Ends on 0, once every write end is closed, and also on an error, so a failed read looks like
  // the end of the output.
  for (ssize_t n; (n = ::read(descriptor, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

class JobRunnerTest : public ::testing::Test {
 protected:
  JobRunnerTest() { TestSettings::Install(); }

  // A runner of /bin/sh -c `script`, its job made.
  std::shared_ptr<Job> ShellJob(JobRunner& runner, const std::string& script) {
    std::shared_ptr<Job> job = runner.createJob();
    job->addArgument("-c");
    job->addArgument(script);
    return job;
  }

  LogCapture log_;
  TempEnvironment env_;
};

TEST_F(JobRunnerTest, CapturesOutputAndReportsTheExitCodeOnce) {
  JobRunner runner("/bin/sh");
  runner.setCaptureOutput(true);
  const std::shared_ptr<Job> job = ShellJob(runner, "printf 'hello\\n'; exit 3");
  std::atomic<bool> callbackRan{false};
  job->setOnExitCallback([&] { callbackRan = true; });

  int32_t output = -1;
  ASSERT_TRUE(runner.run(output));
  ASSERT_NE(output, -1);
  // Reading to the end comes before the wait; the text ends when the shell exits and its end of
  // the output closes.
  EXPECT_EQ(ReadAll(output), "hello\n");
  ASSERT_TRUE(job->waitForExit(10s));
  EXPECT_EQ(job->exitCode(), 3);
  EXPECT_TRUE(runner.isFinished());

  const int32_t pid = job->pid();
  // The exit code can be seen before the callback has run and the manager has dropped the job, so
  // both are polled for, up to 500 times 10 ms, or about 5 seconds.
  for (int i = 0; i < 500 && (JobManager::GetSingleton().findJob(pid) || !callbackRan); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(callbackRan);
  EXPECT_EQ(JobManager::GetSingleton().findJob(pid), nullptr);
  EXPECT_EQ(log_.count(fmt::format("Jobs: Starting child process with pid {}", pid)), 1u);
  EXPECT_EQ(log_.count(fmt::format("Jobs: '/bin/sh' exit code for process {} is 3 (failure)", pid)), 1u);
}

TEST_F(JobRunnerTest, ReportsAChildEndedByASignal) {
  JobRunner runner("/bin/sh");
  // $$ is the shell's own pid, so the shell ends itself by the signal and never returns an exit
  // code.
  const std::shared_ptr<Job> job = ShellJob(runner, "kill -TERM $$");
  ASSERT_TRUE(runner.run());
  ASSERT_TRUE(job->waitForExit(10s));
  EXPECT_EQ(job->exitCode(), -SIGTERM);
  EXPECT_EQ(log_.count(fmt::format("exit code for process {} is -15 (signal: {})", job->pid(), strsignal(SIGTERM))),
            1u);
}

TEST_F(JobRunnerTest, AMissingProgramIsAStartFailure) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer turns vfork into fork, so the child's failed exec can no
  // longer be seen through the shared memory; it shows as exit code 2 instead.
  GTEST_SKIP() << "needs a real vfork";
#endif
  JobRunner runner(env_.path("no-such-program"));
  runner.setCaptureOutput(true);
  const std::shared_ptr<Job> job = runner.createJob();
  // Starts at a value that is neither -1 nor a likely descriptor, so the check below proves that
  // run() wrote to it.
  int32_t output = 7;
  EXPECT_FALSE(runner.run(output));
  EXPECT_EQ(output, -1);
  // A failed start still counts as an exit, so the wait returns although there is no child and the
  // pid stays 0.
  ASSERT_TRUE(job->waitForExit(10s));
  EXPECT_EQ(job->exitCode(), Job::kSpawnFailed);
  EXPECT_EQ(job->pid(), 0);
  const std::string text = log_.text();
  EXPECT_NE(text.find("Jobs: failed to start child process " + env_.path("no-such-program") + ": execve: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("exit code for process 0 is 195948557 (failed to spawn child)"), std::string::npos) << text;
}

TEST_F(JobRunnerTest, LogsTheCommandQuotedWithSecretsMasked) {
  JobRunner runner("/bin/echo");
  runner.setDirectory(env_.root());
  const std::shared_ptr<Job> job = runner.createJob();
  // Set in reverse order on purpose: the logged line lists the variables sorted by name.
  job->setEnvironmentVariable("B_VAR", "two words");
  job->setEnvironmentVariable("A_VAR", "plain");
  for (const char* argument : {"--plain=1,2", "two words", "it's $HOME", ""}) job->addArgument(argument);
  job->addSecretArgument("--userId=someone@example.com");
  job->addSecretArgument("whole secret");
  ASSERT_TRUE(runner.run());
  ASSERT_TRUE(job->waitForExit(10s));
  // The empty argument is logged as nothing, which leaves two spaces before --userId. A secret
  // option keeps its name and has its value masked, while a secret without '=' is masked whole,
  // one S per character: "whole secret" gives 12.
  EXPECT_EQ(log_.count("Job running: A_VAR=plain B_VAR=\"two words\" /bin/echo --plain=1,2 \"two words\" 'it'\\''s $HOME' "
                       " --userId=SSSSSSSSSSSSSSSSSSS SSSSSSSSSSSS\n"),
            1u)
      << log_.text();
  EXPECT_EQ(log_.count("someone"), 0u);
  EXPECT_EQ(log_.count("In directory: " + env_.root()), 1u);
}

TEST_F(JobRunnerTest, ChildGetsItsEnvironmentDirectoryAndPriority) {
  env_.set("TMS_JOB_INHERITED", "kept");
  env_.set("TMS_JOB_REPLACED", "inherited");
  JobRunner runner("/bin/sh");
  runner.setCaptureOutput(true);
  runner.setDirectory(env_.root());
  // The shell splits its own stat line into positional parameters, and the 19th field is the nice
  // value. This works because the command name in field 2, "(sh)", holds no space that would shift
  // the later fields.
  const std::shared_ptr<Job> job =
      ShellJob(runner, "set -- $(cat /proc/$$/stat); echo \"$TMS_JOB_INHERITED $TMS_JOB_REPLACED $(pwd) ${19}\"");
  job->setEnvironmentVariable("TMS_JOB_REPLACED", "job");
  job->setPriority(5);
  int32_t output = -1;
  ASSERT_TRUE(runner.run(output));
  EXPECT_EQ(ReadAll(output), "kept job " + env_.root() + " 5\n");
  EXPECT_TRUE(job->waitForExit(10s));
}

TEST_F(JobRunnerTest, NothingStartsWhileShuttingDown) {
  ServerState::GetSingleton().setState(ServerState::kShuttingDown);
  JobRunner runner("/bin/true");
  runner.setCaptureOutput(true);
  const std::shared_ptr<Job> job = runner.createJob();
  int32_t output = 7;
  const bool started = runner.run(output);
  // The state is shared by the whole process, so it is restored before any check; otherwise later
  // tests could start no jobs.
  ServerState::GetSingleton().setState(ServerState::kRunning);
  EXPECT_FALSE(started);
  EXPECT_EQ(output, -1);
  EXPECT_EQ(job->pid(), 0);
  // A cancelled run records no exit, unlike a failed start, so waiting on this job would not be
  // answered by an exit code.
  EXPECT_FALSE(job->hasExited());
  EXPECT_EQ(log_.count("exec of /bin/true cancelled. In shutdown state."), 1u);
}

TEST_F(JobRunnerTest, DestroyingARunningRunnerStopsItsChildOnce) {
  // The variable counts as soon as it is set, even to an empty value: unset gives SIGKILL, ""
  // gives SIGINT.
  const struct {
    std::optional<std::string> torvel;
    int signal;
  } cases[] = {{std::nullopt, SIGKILL}, {"", SIGINT}};
  for (const auto& c : cases) {
    env_.set("TARN_MEDIA_SERVER_IS_TORVEL", c.torvel);
    // Held outside the runner's scope so that the exit code can still be read after the runner is
    // destroyed.
    std::shared_ptr<Job> job;
    {
      JobRunner runner("/bin/sh");
      // exec replaces the shell with sleep, so the signal reaches the sleeping process itself and
      // leaves no grandchild behind.
      job = ShellJob(runner, "exec sleep 30");
      ASSERT_TRUE(runner.run());
      EXPECT_FALSE(runner.isFinished());
    }
    ASSERT_TRUE(job->waitForExit(10s));
    EXPECT_EQ(job->exitCode(), -c.signal);
    EXPECT_EQ(log_.count(fmt::format("Signalling job ID {} with {}", job->pid(), c.signal)), 1u);
  }
}

TEST_F(JobRunnerTest, ASecondKillOnlyLogs) {
  JobRunner runner("/bin/sh");
  const std::shared_ptr<Job> job = ShellJob(runner, "exec sleep 30");
  ASSERT_TRUE(runner.run());
  runner.kill();
  runner.kill();
  // The runner counts as finished right after kill(), before the child's exit has been waited for.
  EXPECT_TRUE(runner.isFinished());
  ASSERT_TRUE(job->waitForExit(10s));
  EXPECT_EQ(log_.count("Killing job."), 1u);
  EXPECT_EQ(log_.count("Job was already killed, not killing again."), 1u);
  // The child has been collected: its pid may belong to someone else now.
  runner.signal(SIGTERM);
  // The single line is from the first kill(); neither the second one nor the late signal adds
  // another.
  EXPECT_EQ(log_.count("Signalling job ID"), 1u);
}

TEST_F(JobRunnerTest, DescribesExitCodes) {
  const struct {
    int32_t code;
    std::string description;
  } cases[] = {
      {0, "success"},
      {1, "failure"},
      {-9, std::string("signal: ") + strsignal(9)},
      {Job::kSpawnFailed, "failed to spawn child"},
      {42, "the answer"},
  };
  for (const auto& c : cases) {
    // A Job that was never started has pid 0, which is the process number in the expected line.
    Job job("/bin/tool", false);
    job.setExitCodeText(42, "the answer");
    job.onExit(c.code);
    EXPECT_TRUE(job.hasExited());
    EXPECT_EQ(job.exitCode(), c.code);
    EXPECT_EQ(log_.count(fmt::format("Jobs: '/bin/tool' exit code for process 0 is {} ({})\n", c.code, c.description)),
              1u)
        << c.code;
  }
}

}  // namespace
