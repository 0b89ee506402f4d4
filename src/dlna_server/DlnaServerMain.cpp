// The DLNA server's process entry; it reads no command-line arguments.
#include "dlna_server/DlnaServerProgram.h"

int main() { return RunDlnaServer(DlnaServerOptions{}); }
