/*
 * Replaces the process by a fresh run of the same executable, started through the netns script,
 * unshare and a shell, with an environment variable marking the second run. The function is thus
 * entered twice: first up to execv, then in the new run, where it returns at once.
 */
#include "bench/support/PrivateNamespaces.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr const char* kInsideVariable = "TMS_BENCH_IN_PRIVATE_NAMESPACES";
}  // namespace

void RunInPrivateNamespaces(int argc, char** argv) {
  const char* inside = std::getenv(kInsideVariable);
  if (inside != nullptr && std::strcmp(inside, "1") == 0) return;
  ::setenv(kInsideVariable, "1", 1);
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    std::perror("readlink /proc/self/exe");
    std::exit(1);
  }
  // The second "sh" becomes the shell's $0, so "$@" expands to this program's path and its own
  // arguments.
  std::vector<std::string> arguments{
      TMS_NETNS_RUN, "unshare", "--mount", "--", "sh", "-c", "mount -t tmpfs tmpfs /dev/shm && exec \"$@\"",
      "sh",          self};
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  ::execv(TMS_NETNS_RUN, pointers.data());
  std::perror("cannot run " TMS_NETNS_RUN);
  std::exit(1);
}
