/*
 * Exercises a mutex built on a named POSIX semaphore, where count 1 means free and 0 means taken.
 * The tests open it in each mode, then look at the same semaphore through separate handles to see
 * what really happened. Waits run on another thread with a time limit, so that a Lock that never
 * returns can be noticed. The last tests start a second program that holds the semaphore, and
 * check that Lock returns only after that program releases it.
 */
#include "foundation/system/NamedMutex.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kPromptly = 10s;  // bound for waits that should end at once

// A fresh semaphore name per test, removed again afterwards.
class NamedMutexTest : public testing::Test {
 protected:
  // The process id keeps test processes running side by side apart, and the counter keeps the
  // tests within one process apart.
  NamedMutexTest() {
    static std::atomic<int> counter{0};
    name_ = "tms-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  }
  // Unlinking a name that was never created only fails, and the result is ignored, so tests need
  // not create one.
  ~NamedMutexTest() override { sem_unlink(path().c_str()); }

  std::string path() const { return "/" + name_; }

  // The semaphore's current count, seen through a handle of our own.
  int count() const {
    // Opened without O_CREAT, so looking never makes the semaphore; -1 means it could not be
    // opened.
    sem_t* semaphore = sem_open(path().c_str(), 0);
    if (semaphore == SEM_FAILED) return -1;
    int value = -1;
    sem_getvalue(semaphore, &value);
    sem_close(semaphore);
    return value;
  }

  // Posts through a handle of our own: lets a stuck waiter go.
  void post() const {
    sem_t* semaphore = sem_open(path().c_str(), 0);
    if (semaphore == SEM_FAILED) return;
    sem_post(semaphore);
    sem_close(semaphore);
  }

  // Creates the semaphore as the other process would, taken (count 0).
  sem_t* createHeld() {
    // O_EXCL makes this fail if the name already exists, so the count is surely the 0 given here.
    // The caller closes the handle.
    sem_t* semaphore = sem_open(path().c_str(), O_CREAT | O_EXCL, 0600, 0U);
    EXPECT_NE(semaphore, SEM_FAILED);
    return semaphore;
  }

  std::string name_;
};

// Runs Lock on another thread so that a test can bound the wait.
std::future<bool> LockAsync(NamedMutex& mutex) {
  // The future of std::async waits in its destructor for the thread to end. A Lock that is stuck
  // must therefore be let go with post() before the test returns, and the mutex must outlive the
  // future.
  return std::async(std::launch::async, [&mutex] { return mutex.Lock(); });
}

TEST_F(NamedMutexTest, OpenOrCreateMakesAFreeSemaphore) {
  // A fixed umask makes the mode checked below independent of the caller's shell. It applies to
  // the whole process, so it is put back at once.
  const mode_t mask = umask(022);
  NamedMutex mutex = NamedMutex::Open(name_, NamedMutex::kOpenOrCreate);
  umask(mask);
  ASSERT_TRUE(mutex.isOpen());
  EXPECT_EQ(mutex.name(), name_);
  EXPECT_EQ(count(), 1);

  struct stat info {};
  // On Linux the C library keeps a named semaphore as a file here, which lets the test read its
  // permissions.
  ASSERT_EQ(stat(("/dev/shm/sem." + name_).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644U);

  std::future<bool> locked = LockAsync(mutex);
  if (locked.wait_for(kPromptly) != std::future_status::ready) post();
  ASSERT_EQ(locked.wait_for(0s), std::future_status::ready) << "the first Lock blocked";
  EXPECT_TRUE(locked.get());
  EXPECT_EQ(count(), 0);

  // Opening again finds the same, now taken, semaphore.
  const NamedMutex again = NamedMutex::Open("/" + name_, NamedMutex::kOpenOrCreate);
  ASSERT_TRUE(again.isOpen());
  // The leading slash is accepted but is not part of the name reported.
  EXPECT_EQ(again.name(), name_);
  EXPECT_EQ(count(), 0);
}

TEST_F(NamedMutexTest, ReplaceStartsAFreshSemaphore) {
  // This handle stays usable after its name is replaced, as a semaphore lives until its last
  // handle is closed.
  sem_t* old = createHeld();
  NamedMutex mutex = NamedMutex::Open(name_, NamedMutex::kReplace);
  ASSERT_TRUE(mutex.isOpen());
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(mutex.Lock());
  int oldValue = -1;
  sem_getvalue(old, &oldValue);
  EXPECT_EQ(oldValue, 0);  // the replaced one is a different semaphore
  sem_close(old);
}

TEST_F(NamedMutexTest, FailuresAreLoggedAndLockGivesFalse) {
  LogCapture log;
  NamedMutex missing = NamedMutex::Open(name_, NamedMutex::kOpenOnly);
  EXPECT_FALSE(missing.isOpen());
  EXPECT_FALSE(missing.Lock());
  EXPECT_EQ(log.errorCount("Unable to open named mutex " + name_ + " with option 0: No such file or directory"),
            1U);

  // Closing the handle leaves the name in place, so the next Open finds an existing semaphore and
  // can fail only because of its option.
  sem_close(createHeld());
  const NamedMutex exists = NamedMutex::Open(name_, 3);  // no such option: nothing, silently
  EXPECT_FALSE(exists.isOpen());
  const NamedMutex badName = NamedMutex::Open("a/b", NamedMutex::kOpenOrCreate);
  EXPECT_FALSE(badName.isOpen());
  EXPECT_EQ(log.errorCount("Unable to open named mutex a/b with option 2: "), 1U);
  EXPECT_EQ(log.count("with option 3"), 0U);
  // Lock on a mutex that is not open gives false without a log line of its own.
  EXPECT_EQ(log.count("Unable to lock"), 0U);
}

TEST_F(NamedMutexTest, MovedMutexKeepsItsSemaphore) {
  NamedMutex first = NamedMutex::Open(name_, NamedMutex::kOpenOrCreate);
  NamedMutex second = std::move(first);
  EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the subject
  EXPECT_FALSE(first.Lock());
  ASSERT_TRUE(second.isOpen());
  EXPECT_TRUE(second.Lock());
  EXPECT_EQ(count(), 0);
}

// Records that the handler ran; installed without SA_RESTART, although
// sem_wait is never restarted by the kernel anyway.
std::atomic<int> gInterruptions{0};
void CountInterruption(int) { gInterruptions.fetch_add(1); }

// 'S' while a thread sleeps in the kernel (here: in sem_wait).
char ThreadState(pid_t tid) {
  // The line reads like "42 (a) b) S 1": the command name may itself hold parentheses, so the last
  // one is sought. Here it is at index 8, and the state two further on at index 10. A thread that
  // has ended gives no content and so '?'.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = content.rfind(')');
  return close == std::string::npos || close + 2 >= content.size() ? '?' : content[close + 2];
}

TEST_F(NamedMutexTest, SignalsDoNotEndTheWait) {
  LogCapture log;
  sem_t* other = createHeld();
  NamedMutex mutex = NamedMutex::Open(name_, NamedMutex::kOpenOnly);
  ASSERT_TRUE(mutex.isOpen());

  struct sigaction action {};
  action.sa_handler = CountInterruption;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

  std::atomic<pid_t> waiterTid{0};
  std::atomic<pthread_t> waiterThread{};
  // A promise with a plain thread instead of LockAsync, because the test needs the ids of the
  // waiting thread.
  std::promise<bool> result;
  std::thread waiter([&] {
    // Stored before the thread id, so once waiterTid is not zero the handle that pthread_kill uses
    // is valid too.
    waiterThread = pthread_self();
    waiterTid = gettid();
    result.set_value(mutex.Lock());
  });
  std::future<bool> locked = result.get_future();

  // Interrupt the wait several times, each time once the waiter sleeps.
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  for (int sent = 0; sent < 3 && std::chrono::steady_clock::now() < deadline;) {
    if (waiterTid == 0 || ThreadState(waiterTid) != 'S') {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // Taken before the signal goes out, so the loop below can tell when this very signal was
    // handled. Signals sent faster could merge into one.
    const int before = gInterruptions;
    pthread_kill(waiterThread, SIGUSR2);
    while (gInterruptions == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ++sent;
  }
  EXPECT_GE(gInterruptions.load(), 3);
  EXPECT_EQ(locked.wait_for(200ms), std::future_status::timeout) << "a signal ended the wait";

  // The one post raises the count to 1, which the waiting Lock takes.
  sem_post(other);
  ASSERT_EQ(locked.wait_for(kPromptly), std::future_status::ready);
  EXPECT_TRUE(locked.get());
  waiter.join();
  sigaction(SIGUSR2, &previous, nullptr);
  sem_close(other);
  EXPECT_EQ(log.count("Unable to lock"), 0U);
}

// The stop_semaphore_holder program, with pipes to its stdin and stdout.
class Holder {
 public:
  explicit Holder(const std::string& name) {
    int input[2];
    int output[2];
    // The child keeps only the copies made by dup2 below, which do not carry the close-on-exec
    // flag; the original ends close when the program starts.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Held in strings because argv needs pointers to characters that are not const.
    std::string program = TMS_STOP_SEMAPHORE_HOLDER;
    std::string nameOption = "--name";
    std::string nameValue = name;
    char* argv[] = {program.data(), nameOption.data(), nameValue.data(), nullptr};
    // posix_spawn returns an error number and may leave pid_ without a usable value, so a failure
    // sets it to -1 for the destructor.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // While this end stayed open here, readLine would never see the end of the output after the
    // program ended.
    close(output[1]);
    stdin_ = input[1];
    stdout_ = output[0];
  }
  // Ends a program that a failed test left running and collects its status, so no zombie stays
  // behind.
  ~Holder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }
  // A copy would kill the same process and close the same descriptors a second time.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  pid_t pid() const { return pid_; }

  // Waits (bounded) for the next line the program prints.
  std::string readLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char c = 0;
      // Reading one byte at a time leaves what follows the newline in the pipe for the next call.
      // At the end of the output, or at the deadline, the part read so far is returned.
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  void sendLine() { EXPECT_EQ(write(stdin_, "\n", 1), 1); }

  // The exit status, or -1 when the program does not end in time.
  int waitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is collected and its id may be reused, so the destructor must not send a
        // signal to it.
        pid_ = -1;
        // Death by a signal gives -1 as well, so a status of 0 proves that the program ended by
        // itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

struct ReleaseCase {
  const char* label;
  int option;
  int signal;  // 0: release with a line on stdin
};

// GoogleTest prints the parameter with this when a case fails.
std::ostream& operator<<(std::ostream& out, const ReleaseCase& c) { return out << c.label; }

class NamedMutexHolderTest : public NamedMutexTest, public testing::WithParamInterface<ReleaseCase> {};

TEST_P(NamedMutexHolderTest, LockWaitsForTheOtherProcessToRelease) {
  const ReleaseCase& c = GetParam();
  Holder holder(name_);
  ASSERT_GT(holder.pid(), 0);
  // Waiting for this line ensures that the semaphore exists and is taken before Open; otherwise
  // kOpenOrCreate could make a free one and Lock would return at once.
  ASSERT_EQ(holder.readLine(), "holding " + path());

  NamedMutex mutex = NamedMutex::Open(name_, c.option);
  ASSERT_TRUE(mutex.isOpen());
  std::future<bool> locked = LockAsync(mutex);
  EXPECT_EQ(locked.wait_for(300ms), std::future_status::timeout) << "Lock returned while the semaphore was held";

  if (c.signal == 0) {
    holder.sendLine();
  } else {
    kill(holder.pid(), c.signal);
  }
  const bool released = locked.wait_for(kPromptly) == std::future_status::ready;
  if (!released) post();  // let the waiter go before failing
  ASSERT_TRUE(released);
  EXPECT_TRUE(locked.get());
  EXPECT_EQ(holder.readLine(), "released " + path());
  // In the signal cases this shows that the program handled the signal and left normally.
  EXPECT_EQ(holder.waitForExit(), 0);
  // One release raised the count from 0 to 1 and Lock took it back to 0; a second release would
  // leave 1.
  EXPECT_EQ(count(), 0);
}

// The label becomes the end of the test's name, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Releases, NamedMutexHolderTest,
                         testing::Values(ReleaseCase{"LineOnStdin", NamedMutex::kOpenOnly, 0},
                                         ReleaseCase{"Sigterm", NamedMutex::kOpenOrCreate, SIGTERM},
                                         ReleaseCase{"Sigusr1", NamedMutex::kOpenOrCreate, SIGUSR1}),
                         [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.label; });

}  // namespace
