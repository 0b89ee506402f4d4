// Test program: the DLNA server as its program runs it (restarted once
// with the allocator's thread-cache limit), with the stop
// semaphore's name from the command line so that tests never meet the
// system's own.
//
//   dlna_server_child SEMAPHORE_NAME
#include <cerrno>

#include "dlna_server/DlnaServerProgram.h"
#include "foundation/system/ThreadCacheLimit.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DlnaServerOptions options;
  if (!RestartWithThreadCacheLimit(argv)) options.threadCacheRestartError = errno;
  options.stopSemaphoreName = argv[1];
  return RunDlnaServer(options);
}
