/*
 * Builds loopback URLs and hands out an admin token read from disk once.
 */
#include "foundation/system/LocalServer.h"

#include <mutex>

#include <fmt/format.h>

#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"

std::string LocalServerUrl(const std::string& path, int port) {
  if (path.empty()) return fmt::format("http://127.0.0.1:{}/", port);
  // The path is appended as is, so it must bring its own leading slash.
  return fmt::format("http://127.0.0.1:{}{}", port, path);
}

const std::string& GetLocalAdminToken() {
  static std::once_flag once;
  static std::string token;
  std::call_once(once, [] { token = ReadFileContents(GetApplicationDataDirectory(true) + "/.LocalAdminToken"); });
  return token;
}
