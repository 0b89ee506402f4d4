// The file behind the layer's log (kit/KitLog.h): the program's logging
// engine (BaseLog: queue, writer thread, rotation, reopen) writing to the
// configured file with the layer's level names. A file that reaches the
// configured size is moved to its ".old" name (OldKitLogPath), replacing the
// previous one, and a new file begun; so at most two files exist.
//
// Threading: every operation may be called from any thread. Apply calls are
// serialised by their own mutex; the path has a mutex of its own, which the
// writer thread takes briefly, so Apply can wait for the writer while
// serialised.
#pragma once

#include <mutex>
#include <string>

#include "foundation/logging/BaseLog.h"
#include "kit/KitLogConfig.h"
#include "kit/NptTypes.h"

template <typename T>
class NoDestructor;

class KitLogFile final : public BaseLog {
 public:
  // The one layer log, made on first use and never destroyed (its writer
  // thread outlives every caller).
  static KitLogFile& GetSingleton();

  // Makes `config` the layer's log set-up. With FileHandler: the folder of
  // the filename must exist and be writable and the filename must not name
  // anything but a regular file (else NPT_ERROR_CANNOT_OPEN_FILE and nothing
  // changes); the first file is opened by the writer thread,
  // which starts on the first such call; a different filename later closes
  // the current file and opens the new one (the new path's earlier file
  // moved to its ".old" name first). Without FileHandler nothing is written.
  // NPT_FAILURE, for good, when the writer thread cannot be started.
  NPT_Result Apply(const KitLogConfig& config);

  // The configured file, "" before any Apply with FileHandler.
  std::string CurrentPath() const;

  // BaseLog
  std::string GetName() const override;
  bool UseSyslog() const override;
  std::string GetLogDirectory() const override;
  int GetNumLogFiles() const override;
  std::string GetUserName() const override;
  void WriteHeader() override;
  // The program log's masking (Log::ScrubTokens): URLs the layer logs may
  // carry access tokens.
  void ScrubTokens(std::span<char> text) const override;

 protected:
  const char* LevelName(int32_t level) const override;
  int32_t ThreadLevelBump() const override;
  std::string CurrentLogFilePath(const std::string& directory, const std::string& name) const override;
  void RotateLogFiles(const std::string& directory, const std::string& name, int numFiles) override;

 private:
  friend class NoDestructor<KitLogFile>;
  KitLogFile();

  std::mutex applyMutex_;
  bool started_ = false;       // guarded by applyMutex_
  bool writerFailed_ = false;  // guarded by applyMutex_
  mutable std::mutex pathMutex_;
  std::string path_;  // guarded by pathMutex_
};
