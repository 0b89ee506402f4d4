// The DLNA server program: start-up in its fixed order, the wait for the stop
// signal, and the stop. The program's main runs it with the default options.
//
// Threading: runs on the main thread, which starts no thread of its own;
// once the engine runs every request is handled on the UPnP layer's threads.
#pragma once

#include <string>
#include <string_view>

struct DlnaServerOptions {
  // The named semaphore the main media server holds while this server is to
  // run.
  std::string stopSemaphoreName = "9334581e-7251-4ef7-a8ec-5bfe8e89ff68";
};

// The unique device name formed from the machine identifier: its first 32
// characters in groups of 8, 4, 4, 4 and 12 joined by "-", taken as they
// are; "" when it has fewer than 32 characters.
std::string UniqueDeviceName(std::string_view machineIdentifier);

// The online service's base URL from the preference text, ending in "/".
std::string OnlineServiceUrl(std::string text);

// The line that heads every log file, then the platform and processor lines.
void LogStartupBanner();

// Tunes the allocator and starts the return of freed memory when idle
// (foundation/system), starts the server and serves until the stop semaphore
// can be taken; then stops the engine and the process's threads and ends the
// process with status 0 (no destructor runs). Returns -1 when start-up fails;
// a logger or libcurl that cannot start ends the process through an
// exception.
int RunDlnaServer(const DlnaServerOptions& options);
