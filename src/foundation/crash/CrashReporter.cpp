/*
 * Prepares everything a crash will need and publishes it as one immutable state, which the signal
 * handler later reads through an atomic pointer. refresh() builds a new state at construction,
 * when a watched setting changes, and when the log file's name becomes known. Those events arrive
 * through a process-wide sink that forwards them to the attached reporter. On a crash,
 * CrashDumpHandler writes the dump and calls OnMinidumpWritten, which copies the log and starts
 * the upload program from the prepared state. Locks are taken in one order: the sink's mutex, then
 * refreshMutex_.
 */
#include "foundation/crash/CrashReporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "foundation/crash/CrashDumpHandler.h"
#include "foundation/files/AppPaths.h"
#include "foundation/jobs/ChildProcess.h"
#include "foundation/jobs/Job.h"
#include "foundation/jobs/JobRunner.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/ServerEvents.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/system/SystemInfo.h"
#include "foundation/system/Version.h"
#include "foundation/text/SignalSafeText.h"
#include "foundation/threads/NoDestructor.h"

// What a crash does, made ahead of time. Immutable once published.
struct CrashReporter::Prepared {
  std::string logPath;  // the live log file ("" while unknown)
  // Kept apart from `upload` so that the crash message can tell reporting switched off from a
  // service that is not configured.
  bool sendReports = false;
  // The upload program with its arguments; empty when nothing is uploaded.
  std::unique_ptr<PreparedCommand> upload;
};

namespace {

// The preferences and settings the prepared state depends on.
const std::set<std::string, std::less<>> kWatchedSettings = {
    "sendCrashReports", "ProcessedMachineIdentifier", "TarnOnlineMail", kCrashReportServiceUrlSetting,
    kCrashReportServiceKeySetting};

// Forwards the events to the living reporter. The event manager has no
// unsubscribe, so the sink lives for the whole process and reporters come
// and go behind it.
class CrashReportEvents final : public IServerEventSink {
 public:
  // The static initializer subscribes exactly once, on first use, even when several threads arrive
  // together. NoDestructor keeps the sink alive, since the event manager holds on to it until the
  // process ends.
  static CrashReportEvents& Get() {
    static CrashReportEvents& instance = []() -> CrashReportEvents& {
      const ScopedLogContext empty({});
      static NoDestructor<CrashReportEvents> storage;
      ServerEventManager::GetSingleton().subscribe(kPreferencesModifiedEvent, *storage);
      ServerEventManager::GetSingleton().subscribe(kLogSentEvent, *storage);
      return *storage;
    }();
    return instance;
  }

  // Expects refresh() to have run on the reporter, because needsLogPath() starts out true and only
  // refresh() settles it.
  void attach(CrashReporter* reporter) {
    const std::lock_guard lock(mutex_);
    reporter_ = reporter;
    waitingForLog_ = reporter->needsLogPath();
  }
  // Taking the mutex waits for a forwarded refresh that is still running, so the reporter can be
  // destroyed once this returns. A reporter that a later one has replaced leaves the newer
  // attachment alone.
  void detach(CrashReporter* reporter) {
    const std::lock_guard lock(mutex_);
    if (reporter_ != reporter) return;
    reporter_ = nullptr;
    waitingForLog_ = false;
  }

  void onPreferencesModified(const std::string& id) override {
    // Filters before locking: changes to other preferences neither wait for a refresh nor cause
    // one.
    if (kWatchedSettings.count(id) == 0) return;
    const std::lock_guard lock(mutex_);
    if (reporter_ != nullptr) reporter_->refresh();
  }
  // The log's file is known once logging writes its first line.
  void onLogSent() override {
    // This check takes no lock, which keeps logged lines cheap once the file name is known. The
    // condition is tested again under the mutex, because another thread may have refreshed or
    // detached the reporter in between.
    if (!waitingForLog_.load()) return;
    const std::lock_guard lock(mutex_);
    if (reporter_ == nullptr || !reporter_->needsLogPath()) return;
    reporter_->refresh();
    waitingForLog_ = reporter_->needsLogPath();
  }

 private:
  friend class NoDestructor<CrashReportEvents>;
  CrashReportEvents() = default;

  std::recursive_mutex mutex_;
  CrashReporter* reporter_ = nullptr;  // guarded by mutex_
  // Set while the attached reporter waits for the log's file name; every
  // logged line reads it.
  std::atomic<bool> waitingForLog_{false};
};

// CopyFileTo for a signal handler: plain descriptors, no overwriting.
bool CopyFileSignalSafe(const char* from, const char* to) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  // Small on purpose of its place: it lives on the alternate signal stack together with the rest
  // of the crash handling.
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file and counts as success; a negative result is a read error.
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than asked, so the rest of the block is offered again until all
    // of it is out.
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out, buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      written += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // close comes first in the expression so that it runs even after a failed copy; its own failure
  // also counts.
  return ::close(out) == 0 && ok;
}

// Gives "" both when logging has no name yet and when the path lookup throws; refresh() treats
// either as still unknown, and a later logged line tries again.
std::string CurrentLogPath() {
  const std::string name = Log::GetSingleton().GetLogName();
  if (name.empty()) return {};
  try {
    return Log::GetSingleton().GetLogFilePath(name, 0);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

CrashReporter::CrashReporter(std::string productKey)
    : productKey_(std::move(productKey)),
      uploaderRunner_(std::make_shared<JobRunner>(GetExecutableDirectory("CrashUploader"))) {
  // Neither the runner's end stops the upload program nor its job's end waits for it.
  uploaderRunner_->setDetached(true);

  std::string vendor;
  std::string device;
  std::string model;
  GetDeviceInfo(vendor, device, model);
  // refresh() picks these by position, so entries must not be reordered or inserted without
  // changing the indexes there.
  fixedArguments_ = {
      "--directory=" + GetCrashReportsDirectory(),
      std::string("--version=") + GetAppVersion(),
      "--platform=" + GetPlatformName(),
      "--platformVersion=" + GetPlatformVersion(),
      "--vendor=" + vendor,
      "--model=" + model,
      "--device=" + device,
  };

  const std::string directory = GetCrashReportsDirectory(productKey_);
  // From here on a crash is caught. Until refresh() below publishes a state, current_ is null and
  // OnMinidumpWritten stops after its message, so it does not touch the log path still to be set.
  handler_ = std::make_unique<CrashDumpHandler>(directory, &CrashReporter::OnMinidumpWritten, this);
  // Derived from the handler's random dump name, so dump and log pair up: "<uuid>.dmp" and
  // "<uuid>.log".
  logCopyPath_ = std::filesystem::path(handler_->dumpPath()).replace_extension(".log").string();

  refresh();
  CrashReportEvents::Get().attach(this);
}

CrashReporter::~CrashReporter() {
  // First no crash and no event may reach this reporter any more.
  handler_.reset();
  CrashReportEvents::Get().detach(this);
}

void CrashReporter::refresh() {
  const std::lock_guard lock(refreshMutex_);
  const SettingsSource& settings = GetSettings();
  auto prepared = std::make_unique<Prepared>();
  prepared->logPath = CurrentLogPath();
  prepared->sendReports = settings.getBool("sendCrashReports");
  const std::string serviceUrl = settings.getString(kCrashReportServiceUrlSetting);
  const std::string serviceKey = settings.getString(kCrashReportServiceKeySetting);

  // Without the switch, the URL and the key together, `upload` stays null and a crash starts no
  // program.
  if (prepared->sendReports && !serviceUrl.empty() && !serviceKey.empty()) {
    std::string userId = settings.getString("TarnOnlineMail");
    if (userId.empty()) userId = "NOUSERID";
    uploaderJob_ = uploaderRunner_->createJob();
    uploaderJob_->setDetached(true);
    uploaderJob_->addArgument(fixedArguments_[0]);
    uploaderJob_->addArgument(fixedArguments_[1]);
    uploaderJob_->addArgument(fixedArguments_[2]);
    uploaderJob_->addArgument(fixedArguments_[3]);
    uploaderJob_->addArgument("--serverUuid=" + settings.getString("ProcessedMachineIdentifier"));
    uploaderJob_->addSecretArgument("--userId=" + userId);
    uploaderJob_->addArgument("--sentryUrl=" + serviceUrl);
    uploaderJob_->addSecretArgument("--sentryKey=" + serviceKey);
    // Entries 4 to 6 are the vendor, model and device; the first four went in ahead of the server
    // and user arguments.
    uploaderJob_->addArgument(fixedArguments_[4]);
    uploaderJob_->addArgument(fixedArguments_[5]);
    uploaderJob_->addArgument(fixedArguments_[6]);

    // By convention a program's first argument is its own path, so that goes in front of the job's
    // arguments.
    std::vector<std::string> arguments = {uploaderJob_->path()};
    arguments.insert(arguments.end(), uploaderJob_->arguments().begin(), uploaderJob_->arguments().end());
    prepared->upload =
        std::make_unique<PreparedCommand>(uploaderJob_->path(), std::move(arguments), BuildChildEnvironment({}));
  }

  needsLogPath_ = prepared->logPath.empty();
  // A single pointer store publishes the finished state, so a crash sees either the old one or the
  // new one, never a mixture. Moving the unique_ptr into prepared_ leaves the object's address
  // unchanged. Older states stay there until the reporter is destroyed, so each refresh adds one.
  current_.store(prepared.get());
  prepared_.push_back(std::move(prepared));
}

bool CrashReporter::OnMinidumpWritten(const CrashDumpHandler& descriptor, void* context, bool succeeded) {
  if (context == nullptr) return false;
  const auto* self = static_cast<const CrashReporter*>(context);
  SignalSafeText()
      .text("****** ")
      .text(self->productKey_.c_str())
      .text(" CRASHED, CRASH REPORT WRITTEN: ")
      .text(descriptor.dumpPath().c_str())
      .text("\n")
      .writeTo(STDERR_FILENO);

  // Loaded once, so that every step below works on the same state even if another thread refreshes
  // meanwhile.
  const Prepared* prepared = self->current_.load();
  if (prepared == nullptr) return false;
  // Copied before the switch is checked: the log lies beside the dump even when nothing is sent.
  if (!prepared->logPath.empty()) CopyFileSignalSafe(prepared->logPath.c_str(), self->logCopyPath_.c_str());
  if (!prepared->sendReports) {
    SignalSafeText().text("Crash: Crash reporting disabled\n").writeTo(STDERR_FILENO);
    return false;
  }
  if (!prepared->upload) {
    SignalSafeText().text("Crash: no crash-report service configured, nothing uploaded\n").writeTo(STDERR_FILENO);
    return false;
  }
  ChildProcessSetup setup;
  setup.command = prepared->upload.get();
  setup.copyMemory = true;
  const SpawnResult started = SpawnChildProcess(setup);
  // A negative pid means that no program was started; the failing call and its errno go to
  // standard error, since logging is off limits here.
  if (started.pid < 0) {
    SignalSafeText()
        .text("Jobs: failed to start child process ")
        .text(prepared->upload->path())
        .text(": ")
        .text(started.failedCall)
        .text(" errno=")
        .number(started.error)
        .text("\n")
        .writeTo(STDERR_FILENO);
    return false;
  }
  // True says only that the program was started, not that a report arrived.
  return true;
}
