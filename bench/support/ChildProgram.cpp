/*
 * Starts a program with its output sent to a file, then follows it by polling. The constructor
 * spawns it, waitForOutput() rereads the file until a text appears, and waitForExit() collects the
 * end with waitpid. The status is kept in status_, which the other methods consult before they
 * touch the pid. Two free functions read memory and CPU figures of a process from /proc.
 */
#include "bench/support/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

ChildProgram::ChildProgram(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, std::filesystem::path outputFile)
    : outputFile_(std::move(outputFile)) {
  // Keyed by name so that an addition replaces an inherited variable instead of appearing beside
  // it.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr) merged[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> environmentText;
  for (const auto& [name, value] : merged) environmentText.push_back(name + "=" + value);

  // The pointers borrow the strings' own buffers, so both string vectors must be complete and stay
  // unchanged until the spawn. Each array ends with a null pointer.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environmentText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the opening of stdout, so that stderr joins the same file and shares its write
  // offset.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // posix_spawn returns the error number itself and does not search PATH.
  const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
}

ChildProgram::~ChildProgram() {
  // Once the child is reaped its pid may belong to another process, so it is signalled only while
  // no status is recorded.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ChildProgram::output() const {
  std::ifstream file(outputFile_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool ChildProgram::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    // A zero limit polls once, and records the status if the program has ended.
    if (waitForExit(std::chrono::milliseconds(0))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void ChildProgram::signal(int number) const {
  if (!status_) ::kill(pid_, number);
}

std::optional<int> ChildProgram::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Exit code 3 is stored as 3, an end by SIGKILL as -9.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

long ProcessStatusKb(pid_t pid, const std::string& field, const std::string& file) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the name directly, so "Pss" does not match "Pss_Anon:".
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

double ProcessCpuMillis(pid_t pid) {
  double nanoseconds = 0;
  std::error_code error;
  // With the error code given, a missing process yields an empty listing, hence 0, rather than an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double onCpu = 0;
    // The first number in schedstat is nanoseconds on the CPU; a thread that ends before the read
    // is skipped.
    if (schedstat >> onCpu) nanoseconds += onCpu;
  }
  return nanoseconds / 1e6;
}
