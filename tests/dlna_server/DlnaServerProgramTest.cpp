/*
 * Tests the server program from outside, as a child process, through its exit status, log file,
 * HTTP description and /proc entries. A test sets preferences in the environment, lets a second
 * child hold the named stop semaphore, and then spawns the server, which inherits that
 * environment. The order matters: a semaphore nobody holds makes the server stop as soon as it has
 * started. Start failures are provoked by a short machine identifier or by occupying one of the
 * ports beforehand. The pure name and URL helpers are tested in-process at the end.
 */
#include "dlna_server/DlnaServerProgram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/HttpClient.h"
#include "support/Eventually.h"
#include "support/TempEnvironment.h"

// Handed to each spawned child, which is how preferences set by the fixture reach the server.
extern char** environ;

// Runs inside a private network namespace: the server under test binds the
// SSDP port 1900 and its HTTP port 32469. It runs as a child process (it ends
// the process when it stops); a second child holds the stop semaphore.
namespace {

using namespace std::chrono_literals;

// 42 characters, of which the device name uses the first 32; the trailing "0123456789" must not
// show up in it.
constexpr const char* kProgramMachineId = "0123456789abcdef0123456789abcdef0123456789";

// Starts arguments[0] as a path, without a PATH search. A stream is piped only when its pointer is
// given and is inherited otherwise; the caller then owns the returned pipe end and has to close
// it.
pid_t Spawn(const std::vector<std::string>& arguments, int* stdinWrite = nullptr, int* stdoutRead = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (stdinWrite != nullptr) {
    EXPECT_EQ(pipe(in), 0);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    // Without this the child would hold the write end of its own standard input and never see it
    // end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  if (stdoutRead != nullptr) {
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which outlive the spawn call; the list has
  // to end with a null pointer.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  if (stdinWrite != nullptr) {
    close(in[0]);
    *stdinWrite = in[1];
  }
  if (stdoutRead != nullptr) {
    // While the parent kept this write end open, reading the pipe would not end when the child
    // exits.
    close(out[1]);
    *stdoutRead = out[0];
  }
  return pid;
}

// The exit status of `pid` once it ends within `limit`; none (and the child
// killed) otherwise.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit = 20s) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Death by a signal is returned as a negative number, for example -9 for SIGKILL, so it
      // can't be taken for an exit status, which lies between 0 and 255.
      return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-WTERMSIG(status));
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  // Reaps the killed child, so that it is really gone, with its ports, before the next test
  // starts.
  waitpid(pid, &status, 0);
  return std::nullopt;
}

// Holds the stop semaphore in a child process until released.
class SemaphoreHolder {
 public:
  // Returns only after the child has written something or closed its output, so a server started
  // afterwards meets a semaphore whose state holding() already tells.
  explicit SemaphoreHolder(const std::string& name) {
    // A holder that has already gone must not end the test through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int output = -1;
    pid_ = Spawn({TMS_STOP_SEMAPHORE_HOLDER, "--name", name, "--unlink"}, &input_, &output);
    char buffer[128] = {};
    // One byte less than the zeroed buffer is read, which keeps the text terminated. End of output
    // or an error leaves holding_ false.
    const ssize_t got = read(output, buffer, sizeof buffer - 1);
    close(output);
    holding_ = got > 0 && std::string(buffer).find("holding") != std::string::npos;
  }
  ~SemaphoreHolder() {
    release();
    WaitForExit(pid_, 5s);
  }
  bool holding() const { return holding_; }
  void release() {
    // A negative descriptor marks the holder as released, so the destructor may call this again
    // after a test has done so.
    if (input_ < 0) return;
    (void)!write(input_, "\n", 1);
    close(input_);
    input_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool holding_ = false;
};

class DlnaServerProgramTest : public ::testing::Test {
 protected:
  // Interval 0 turns device discovery off, which the first test checks in the log. Tests may
  // replace these preferences until they start the server.
  DlnaServerProgramTest() {
    preferences("ProcessedMachineIdentifier=" + std::string(kProgramMachineId) +
                "&FriendlyName=Den&DlnaDeviceDiscoveryInterval=0&logDebug=1");
  }

  // Each call replaces the whole query, so a test that sets its own has to repeat the machine
  // identifier.
  void preferences(const std::string& query) { environment_.set("TARN_MEDIA_SERVER_DEFAULT_PREFERENCES", query); }
  std::string semaphoreName() const {
    // The process id keeps parallel runs apart and the test name keeps tests apart.
    std::string name = "tms-dlna-test-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterized tests contain a slash, as in
    // "EndsWithMinusOneAndSaysWhy/SsdpPortInUse", which a semaphore name may have only at its
    // front.
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
  }
  pid_t startServer(const std::string& semaphore) { return Spawn({TMS_DLNA_SERVER_CHILD, semaphore}); }
  // Reads the file anew on each call; a log that does not exist yet gives the empty text, so
  // polling can begin before the server has written anything.
  std::string log() const {
    std::ifstream file(environment_.path("logs") + "/Tarn DLNA Server.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  bool logged(const std::string& line) const {
    return Eventually([&] { return log().find(line) != std::string::npos; }, 15s);
  }

  TempEnvironment environment_;
};

TEST_F(DlnaServerProgramTest, ServesItsDescriptionUntilTheSemaphoreIsReleased) {
  const std::string name = semaphoreName();
  // Has to hold the semaphore before the server starts, or the server would stop before it could
  // be asked for anything.
  SemaphoreHolder holder(name);
  ASSERT_TRUE(holder.holding());
  const pid_t server = startServer(name);
  ASSERT_TRUE(logged("Initialization complete")) << log();

  int64_t status = 0;
  const std::string description =
      HttpClient::Get("http://127.0.0.1:32469/description.xml", 10, {}, &status, nullptr, false);
  EXPECT_EQ(status, 200);
  EXPECT_NE(description.find("<friendlyName>Tarn Media Server: Den</friendlyName>"), std::string::npos)
      << description;
  // The first 32 digits of the machine identifier, grouped 8-4-4-4-12.
  EXPECT_NE(description.find("<UDN>uuid:01234567-89ab-cdef-0123-456789abcdef</UDN>"), std::string::npos)
      << description;
  EXPECT_NE(description.find("<modelNumber>9.4.1.21783</modelNumber>"), std::string::npos);

  // Started once, with the environment it was given, and without libavcodec
  // and the libraries it brings: a codec test loads it when first needed.
  std::ifstream environment("/proc/" + std::to_string(server) + "/environ");
  const std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
  // The child inherits this process's environment, so the variable's absence means something only
  // if the test itself runs without it.
  if (std::getenv("GLIBC_TUNABLES") == nullptr) {
    EXPECT_EQ(variables.find("GLIBC_TUNABLES="), std::string::npos);
  }
  std::ifstream maps("/proc/" + std::to_string(server) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // A library that must be mapped shows that the list was really read, which gives the missing
  // libavcodec below its meaning.
  EXPECT_NE(mapped.find("/libavutil.so."), std::string::npos);
  EXPECT_EQ(mapped.find("/libavcodec.so."), std::string::npos);

  const std::string text = log();
  EXPECT_NE(text.find("Unique device name = 01234567-89ab-cdef-0123-456789abcdef"), std::string::npos);
  EXPECT_NE(text.find("DLNA device discovery disabled"), std::string::npos);
  EXPECT_NE(text.find("Tarn DLNA Server v"), std::string::npos);
  EXPECT_EQ(text.find("Stopping UPNP server"), std::string::npos);

  holder.release();
  EXPECT_EQ(WaitForExit(server), 0);
  // The last line reaches the file: the logger is flushed before the process ends.
  const std::string stopped = log();
  EXPECT_NE(stopped.find("Stopping UPNP server"), std::string::npos) << stopped;
  EXPECT_NE(stopped.find("Stopped UPNP server"), std::string::npos) << stopped;
}

TEST_F(DlnaServerProgramTest, StopsRightAfterStartWhenNobodyHoldsTheSemaphore) {
  preferences("ProcessedMachineIdentifier=" + std::string(kProgramMachineId) + "&DlnaDeviceDiscoveryInterval=1");
  const std::string name = semaphoreName();
  const pid_t server = startServer(name);
  EXPECT_EQ(WaitForExit(server), 0);
  // No holder runs in this test to unlink the name, so it is removed here.
  sem_unlink(("/" + name).c_str());
  const std::string text = log();
  EXPECT_NE(text.find("DLNA device discovery enabled every 1 seconds"), std::string::npos) << text;
  const std::size_t complete = text.find("Initialization complete");
  ASSERT_NE(complete, std::string::npos) << text;
  // Searching from the completion line onwards proves the order: the server finished starting
  // before it stopped.
  EXPECT_NE(text.find("Stopped UPNP server", complete), std::string::npos) << text;
}

// A socket holding a port for the length of a test.
class PortHolder {
 public:
  PortHolder(int type, uint16_t port) : fd_(socket(AF_INET, type, 0)) {
    // A listening TCP socket keeps the port from every other listener even so;
    // the option only lets it past connections of earlier tests in TIME_WAIT.
    if (type == SOCK_STREAM) {
      const int on = 1;
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // A bound UDP socket occupies its port by itself; a TCP socket also has to listen.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             (type != SOCK_STREAM || listen(fd_, 1) == 0);
  }
  ~PortHolder() { close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// One way to make the start fail: an unusable identifier or an occupied port, with the log lines
// that have to explain it.
struct StartFailureCase {
  const char* name;
  std::string machineId;
  int heldSocketType;  // 0: none
  uint16_t heldPort;
  std::vector<std::string> lines;
};

class DlnaServerStartFailureTest : public DlnaServerProgramTest,
                                   public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(DlnaServerStartFailureTest, EndsWithMinusOneAndSaysWhy) {
  const StartFailureCase& c = GetParam();
  preferences("ProcessedMachineIdentifier=" + c.machineId);
  // Stays empty when no port is to be held; otherwise the socket keeps the port until the test
  // ends, beyond the server's attempt to bind it.
  std::optional<PortHolder> held;
  if (c.heldSocketType != 0) {
    held.emplace(c.heldSocketType, c.heldPort);
    ASSERT_TRUE(held->bound());
  }
  const std::string name = semaphoreName();
  // With the semaphore held, the server can't end because of a stop request, so its exit is due to
  // the failed start.
  SemaphoreHolder holder(name);
  ASSERT_TRUE(holder.holding());
  const pid_t server = startServer(name);
  // An exit status keeps only the low eight bits, so -1 arrives as 255.
  EXPECT_EQ(WaitForExit(server), 255);
  const std::string text = log();
  for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("Initialization complete"), std::string::npos);
}

const std::string kPortHint = "Please make sure port 1900 is not in use by another application on the system";

INSTANTIATE_TEST_SUITE_P(
    Table, DlnaServerStartFailureTest,
    ::testing::Values(StartFailureCase{"ShortMachineIdentifier", std::string(31, 'a'), 0, 0,
                                       {"Unable to obtain valid unique device name"}},
                      StartFailureCase{"SsdpPortInUse", kProgramMachineId, SOCK_DGRAM, 1900,
                                       {"Unable to start UPNP server: -20412", kPortHint}},
                      StartFailureCase{"HttpPortInUse", kProgramMachineId, SOCK_STREAM, 32469,
                                       {"Unable to start UPNP server: -20412", kPortHint}}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

// The device name takes the first 32 characters with their case kept, so "XYZ" is dropped, and 31
// characters give the empty text. The URL gains a final slash only if it has none, which turns the
// empty text into "/".
TEST(DlnaServerNamesTest, UniqueDeviceNameAndOnlineUrl) {
  EXPECT_EQ(UniqueDeviceName("0123456789abcdef0123456789abcdef"), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(UniqueDeviceName("0123456789ABCDEF0123456789abcdefXYZ"), "01234567-89AB-CDEF-0123-456789abcdef");
  EXPECT_EQ(UniqueDeviceName(std::string(31, 'a')), "");
  EXPECT_EQ(OnlineServiceUrl("https://online.example.com/"), "https://online.example.com/");
  EXPECT_EQ(OnlineServiceUrl("https://online.example.com"), "https://online.example.com/");
  EXPECT_EQ(OnlineServiceUrl(""), "/");
}

}  // namespace
