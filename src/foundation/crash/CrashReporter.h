// Crash-report set-up. While a CrashReporter lives, a crash of the process
// leaves a dump in "<crash reports folder>/<version>/<product key>", a copy
// of the current log beside it (the dump's name with ".log"), and, when the
// preference sendCrashReports is on and the crash-report service is
// configured (settings CrashReportServiceUrl and CrashReportServiceKey), a
// started copy of the upload program "CrashUploader" from the executable's
// folder, which sends the report.
//
// Everything the crash needs (paths, the upload program's arguments, the
// switch) is prepared beforehand and kept current through the preferences-
// changed event, because the crash runs inside a signal handler where
// nothing may be allocated, locked or logged.
//
// Threading: make one, first thing, on the main thread, and keep it for the
// life of the process; destroy it on the thread that made it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CrashDumpHandler;
class Job;
class JobRunner;

// The setting ids of the crash-report service: its ingestion URL and its
// project key. Uploads are off while either is empty.
inline constexpr const char* kCrashReportServiceUrlSetting = "CrashReportServiceUrl";
inline constexpr const char* kCrashReportServiceKeySetting = "CrashReportServiceKey";

class CrashReporter {
 public:
  explicit CrashReporter(std::string productKey);
  ~CrashReporter();
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  // Runs on the crashing thread once the dump has been written: reports the
  // crash on standard error, copies the log beside the dump and starts the
  // upload program when allowed. Returns whether it was started.
  // Async-signal-safe.
  static bool OnMinidumpWritten(const CrashDumpHandler& descriptor, void* context, bool succeeded);

  // Prepares the crash's work anew from the current settings and log file.
  void refresh();
  // True until the log's file name is known (logging not yet started).
  bool needsLogPath() const { return needsLogPath_.load(); }

 private:
  struct Prepared;

  std::string productKey_;
  std::shared_ptr<JobRunner> uploaderRunner_;
  std::shared_ptr<Job> uploaderJob_;  // guarded by refreshMutex_
  // Fixed for the life of the reporter.
  std::string logCopyPath_;
  std::vector<std::string> fixedArguments_;  // the arguments that never change, by position

  std::recursive_mutex refreshMutex_;
  // Every state prepared so far: a crash may still be reading an older one.
  std::vector<std::unique_ptr<const Prepared>> prepared_;  // guarded by refreshMutex_
  std::atomic<const Prepared*> current_{nullptr};
  std::atomic<bool> needsLogPath_{true};

  std::unique_ptr<CrashDumpHandler> handler_;
};
