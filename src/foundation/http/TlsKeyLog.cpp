/*
 * Opens one append-only file per process and has OpenSSL pass key lines to it. InstallTlsKeyLog
 * reads the preference on its first call and registers KeyLogLine on each context it is given
 * while the file is open. That callback goes through WriteTlsKeyLogLine, which takes the same
 * mutex, so lines from several threads do not mix.
 */
#include "foundation/http/TlsKeyLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/threads/NoDestructor.h"

namespace {

struct KeyLog {
  std::mutex mutex;
  bool opened = false;  // guarded by mutex: the preference has been read
  UniqueFile file;      // guarded by mutex
};

// Never destroyed: the transfer thread outlives main().
KeyLog& KeyLogState() {
  static NoDestructor<KeyLog> state;
  return *state;
}

void KeyLogLine(const SSL* /*ssl*/, const char* line) { WriteTlsKeyLogLine(line); }

}  // namespace

UniqueFile OpenTlsKeyLogFile(const std::string& path) {
  // No link is followed, and O_NONBLOCK keeps a FIFO from blocking the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    // Saved first, because the logging call may change errno.
    const int error = errno;
    Log::Printf(LogLevel::Error, "TLS key log %s cannot be opened: %s", path.c_str(), std::strerror(error));
    return nullptr;
  }
  struct stat status {};
  const char* refusal = nullptr;
  // The checks use the open descriptor, not the path, so they describe the very file that will be
  // written even if the path is renamed meanwhile.
  if (::fstat(fd, &status) != 0) {
    refusal = "cannot be inspected";
  } else if (!S_ISREG(status.st_mode)) {
    refusal = "is not a regular file";
  } else if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    // Mode 0640 has the group read bit and is refused; 0600 passes.
    refusal = "is readable by other users";
  }
  if (refusal) {
    ::close(fd);
    Log::Printf(LogLevel::Error, "TLS key log %s refused: it %s", path.c_str(), refusal);
    return nullptr;
  }
  // On success the stream owns the descriptor, so only the failure branch closes it by hand.
  UniqueFile file(::fdopen(fd, "ab"));
  if (!file) {
    ::close(fd);
    Log::Printf(LogLevel::Error, "TLS key log %s cannot be opened: %s", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

void InstallTlsKeyLog(void* tlsContext) {
  KeyLog& state = KeyLogState();
  std::lock_guard lock(state.mutex);
  if (!state.opened) {
    // Set before the open is tried, so an empty or refused path is not tried again by later calls.
    state.opened = true;
    const std::string path = GetSettings().getString("TLSKeyLogPath");
    if (!path.empty()) {
      state.file = OpenTlsKeyLogFile(path);
      if (state.file) {
        Log::Printf(LogLevel::Warn, "TLS key logging is on: the secrets of every TLS session are written to %s",
                    path.c_str());
      }
    }
  }
  if (state.file && tlsContext) SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(tlsContext), KeyLogLine);
}

void WriteTlsKeyLogLine(const char* line) {
  KeyLog& state = KeyLogState();
  std::lock_guard lock(state.mutex);
  if (state.file) std::fprintf(state.file.get(), "%s\n", line);
}

void ResetTlsKeyLogForTesting() {
  KeyLog& state = KeyLogState();
  std::lock_guard lock(state.mutex);
  state.opened = false;
  state.file.reset();
}
