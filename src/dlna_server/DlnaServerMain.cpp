// The DLNA server's process entry; it reads no command-line arguments.
#include <cerrno>

#include "dlna_server/DlnaServerProgram.h"
#include "foundation/system/ThreadCacheLimit.h"

int main(int /*argc*/, char** argv) {
  DlnaServerOptions options;
  if (!RestartWithThreadCacheLimit(argv)) options.threadCacheRestartError = errno;
  return RunDlnaServer(options);
}
