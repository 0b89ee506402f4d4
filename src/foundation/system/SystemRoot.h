// Where the system-information code finds the machine's own files ("/sys",
// "/proc", "/tmp/sysinfo") and its host name. The process reads the real ones;
// tests point them at fixtures through the ...ForTesting hooks.
//
// Threading: all functions may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The path under which the machine file `absolutePath` (starting with "/") is
// read: the path itself, or the test root followed by it.
std::string SystemFilePath(std::string_view absolutePath);

// The machine's host name (gethostname into a 256-byte buffer); "" when it
// cannot be had.
std::string GetSystemHostName();

// Test-only: read machine files below `root` ("" puts back the real files).
void SetSystemRootForTesting(const std::string& root);

// Test-only: answer `hostName` from GetSystemHostName (std::nullopt puts back
// the real host name).
void SetHostNameForTesting(const std::optional<std::string>& hostName);
