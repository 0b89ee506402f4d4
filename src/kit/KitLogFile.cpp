/*
 * Adapts the program's logging engine to one configured file. Apply checks the target, stores the
 * path, size limit and threshold, and then starts the engine or has it reopen its file. The
 * overrides hand the engine the stored path, so a new path must be in place before the engine is
 * started or told to reopen. Apply calls exclude each other through one mutex, while the path has
 * a second one, held only to copy or assign it.
 */
#include "kit/KitLogFile.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/NoDestructor.h"
#include "kit/KitLog.h"

namespace {

// Below Fatal (0), so KitLog::IsEnabled is false for each level.
constexpr int32_t kOff = -1;

}  // namespace

KitLogFile& KitLogFile::GetSingleton() {
  static NoDestructor<KitLogFile> instance;
  return *instance;
}

KitLogFile::KitLogFile() {
  // Keeps lines from queuing before Apply has started a writer to take them.
  SetThreshold(kOff);
  SetSizeLimit(0);
}

NPT_Result KitLogFile::Apply(const KitLogConfig& config) {
  const std::lock_guard lock(applyMutex_);
  if (writerFailed_) return NPT_FAILURE;
  if (!config.fileHandler) {
    // Only the threshold changes: path and writer stay, so a later Apply with the same filename
    // resumes without a reopen.
    SetThreshold(kOff);
    return NPT_SUCCESS;
  }
  std::filesystem::path directory = std::filesystem::path(config.filename).parent_path();
  // A bare name such as "x.log" has no parent path, and access() on an empty string would fail.
  if (directory.empty()) directory = std::filesystem::path(".");
  // Creating and renaming files in a folder needs both write and search permission on it. This and
  // the next test come before any change, so a refusal leaves the running set-up as it was.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return NPT_ERROR_CANNOT_OPEN_FILE;
  std::error_code error;
  if (std::filesystem::exists(config.filename, error) && !std::filesystem::is_regular_file(config.filename, error)) {
    return NPT_ERROR_CANNOT_OPEN_FILE;  // a folder or device is never opened, moved or truncated
  }

  const bool pathChanged = config.filename != CurrentPath();
  // Must come before path_ changes. pathMutex_ must not be held here, since the writer takes it to
  // learn the path and the wait would never end.
  if (pathChanged && started_) Drain();  // lines logged so far belong to the old file
  {
    const std::lock_guard pathLock(pathMutex_);
    path_ = config.filename;
  }
  SetSizeLimit(config.recycle);
  SetThreshold(config.level);
  if (!started_) {
    try {
      Initialize(std::filesystem::path(config.filename).stem().string());
    } catch (const std::system_error&) {
      // The engine starts its writer once only: without it lines would
      // queue for ever, so the log stays off.
      SetThreshold(kOff);
      // Makes each later Apply fail at once, so the threshold cannot be raised again with no
      // writer to empty the queue.
      writerFailed_ = true;
      return NPT_FAILURE;
    }
    started_ = true;
  } else if (pathChanged) {
    ReopenLogFile();
  }
  return NPT_SUCCESS;
}

std::string KitLogFile::CurrentPath() const {
  const std::lock_guard lock(pathMutex_);
  // Returns a copy made under the lock, so the caller's string stays valid when Apply changes the
  // path.
  return path_;
}

std::string KitLogFile::GetName() const { return "TarnMediaServer"; }

bool KitLogFile::UseSyslog() const { return false; }

std::string KitLogFile::GetLogDirectory() const {
  const std::string path = CurrentPath();
  if (path.empty()) throw std::runtime_error("no layer log file configured");
  return std::filesystem::path(path).parent_path().string();
}

int KitLogFile::GetNumLogFiles() const { return 1; }

std::string KitLogFile::GetUserName() const { return {}; }

void KitLogFile::WriteHeader() {}

void KitLogFile::ScrubTokens(std::span<char> text) const { Log::GetSingleton().ScrubTokens(text); }

const char* KitLogFile::LevelName(int32_t level) const {
  switch (static_cast<KitLogLevel>(level)) {
    case KitLogLevel::Fatal:
      return "FATAL";
    case KitLogLevel::Severe:
      return "SEVERE";
    case KitLogLevel::Warning:
      return "WARNING";
    case KitLogLevel::Info:
      return "INFO";
    case KitLogLevel::Fine:
      return "FINE";
    case KitLogLevel::Finer:
      return "FINER";
    case KitLogLevel::Finest:
      return "FINEST";
  }
  // Reached only for a number outside the enum, such as 7.
  return "?";
}

int32_t KitLogFile::ThreadLevelBump() const { return 0; }

std::string KitLogFile::CurrentLogFilePath(const std::string& /*directory*/, const std::string& /*name*/) const {
  return CurrentPath();
}

void KitLogFile::RotateLogFiles(const std::string& /*directory*/, const std::string& /*name*/, int /*numFiles*/) {
  const std::string path = CurrentPath();
  // Only an existing regular file is moved, so the ".old" file the program
  // made at start-up survives the first open.
  std::error_code error;
  // A missing file makes is_regular_file return false through the error code instead of throwing,
  // so a first open moves nothing.
  if (!path.empty() && std::filesystem::is_regular_file(path, error)) RenamePath(path, OldKitLogPath(path), true);
}
