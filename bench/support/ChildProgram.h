// A program a benchmark starts: its own environment additions, its output
// (stdout and stderr) in a file, and its end. A program still running when
// the object goes is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ChildProgram {
 public:
  // Starts `arguments` (the first is the program's path) with this process's
  // environment plus `environment`; output goes to `outputFile`.
  ChildProgram(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
               std::filesystem::path outputFile);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t pid() const { return pid_; }
  // True once `text` is in the output within `limit`; false when the program
  // ends or the time runs out first.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
  std::string output() const;
  void signal(int number) const;
  // The exit status once the program ends within `limit` (a signal's end is
  // minus its number); none when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::filesystem::path outputFile_;
  std::optional<int> status_;
};

// A field in kB of /proc/<pid>/status ("VmRSS", "VmHWM") or of another file
// of that form ("smaps_rollup": "Pss"); -1 when absent.
long ProcessStatusKb(pid_t pid, const std::string& field, const std::string& file = "status");

// The CPU time the threads of `pid` have run so far, in milliseconds (threads
// that have ended are not counted).
double ProcessCpuMillis(pid_t pid);
