/*
 * Keeps both test overrides in one static object under one mutex. Readers return copies made under
 * the lock, so a later setter call cannot change a string already handed out.
 */
#include "foundation/system/SystemRoot.h"

#include <unistd.h>

#include <mutex>

namespace {

struct Overrides {
  std::mutex mutex;
  std::string root;                     // guarded by mutex
  std::optional<std::string> hostName;  // guarded by mutex
};

Overrides& GetOverrides() {
  static Overrides overrides;
  return overrides;
}

}  // namespace

std::string SystemFilePath(std::string_view absolutePath) {
  Overrides& overrides = GetOverrides();
  std::lock_guard lock(overrides.mutex);
  // Plain joining: root "/fix" and "/proc/cpuinfo" give "/fix/proc/cpuinfo".
  std::string path = overrides.root;
  path.append(absolutePath);
  return path;
}

std::string GetSystemHostName() {
  {
    // The inner block releases the lock before the system call below.
    Overrides& overrides = GetOverrides();
    std::lock_guard lock(overrides.mutex);
    if (overrides.hostName) return *overrides.hostName;
  }
  char buffer[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if cut short.
  if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return {};
  return buffer;
}

void SetSystemRootForTesting(const std::string& root) {
  Overrides& overrides = GetOverrides();
  std::lock_guard lock(overrides.mutex);
  overrides.root = root;
}

void SetHostNameForTesting(const std::optional<std::string>& hostName) {
  Overrides& overrides = GetOverrides();
  std::lock_guard lock(overrides.mutex);
  overrides.hostName = hostName;
}
