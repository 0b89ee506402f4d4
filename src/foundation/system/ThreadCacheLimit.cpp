#include "foundation/system/ThreadCacheLimit.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kTunablesVariable = "GLIBC_TUNABLES";
constexpr std::string_view kThreadCacheMax = "glibc.malloc.tcache_max";

// Whether the colon-separated "name=value" list sets `name`.
bool SetsTunable(std::string_view tunables, std::string_view name) {
  while (!tunables.empty()) {
    const size_t end = tunables.find(':');
    const std::string_view entry = tunables.substr(0, end);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') return true;
    if (end == std::string_view::npos) break;
    tunables.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> TunablesWithThreadCacheLimit(const char* current) {
  const std::string_view existing = current != nullptr ? current : "";
  if (SetsTunable(existing, kThreadCacheMax)) return std::nullopt;
  std::string tunables(existing);
  if (!tunables.empty()) tunables += ':';
  tunables.append(kThreadCacheMax).append("=").append(std::to_string(kThreadCacheMaxBytes));
  return tunables;
}

bool RestartWithThreadCacheLimit(char** argv) {
  // A privileged start has its tunables filtered by the loader: the limit
  // would never show, and the program would start itself again forever.
  if (getauxval(AT_SECURE) != 0) return true;
  const std::string variable(kTunablesVariable);
  const std::optional<std::string> tunables = TunablesWithThreadCacheLimit(std::getenv(variable.c_str()));
  if (!tunables) return true;
  if (setenv(variable.c_str(), tunables->c_str(), 1) != 0) return false;
  execv("/proc/self/exe", argv);
  return false;
}
