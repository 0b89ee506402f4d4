// Test program: the DLNA server as its program runs it, with the stop
// semaphore's name from the command line so that tests never meet the
// system's own.
//
//   dlna_server_child SEMAPHORE_NAME
#include "dlna_server/DlnaServerProgram.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DlnaServerOptions options;
  options.stopSemaphoreName = argv[1];
  return RunDlnaServer(options);
}
