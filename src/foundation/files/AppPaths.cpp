/*
 * Builds the server's folder paths from environment variables, falling back from the most specific
 * variable to more general ones. The databases, diagnostics and crash report folders hang off
 * GetApplicationDataDirectory and return their path whether or not creation worked. The cache and
 * log getters go through CreatedOrThrow, so there a failure reaches the caller as an exception.
 * Resource, library and executable paths are only computed, and the executable's folder is the one
 * value kept between calls.
 */
#include "foundation/files/AppPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <boost/filesystem.hpp>

#include "foundation/files/Files.h"
#include "foundation/system/Version.h"

namespace fs = boost::filesystem;

namespace {

constexpr const char* kProductFolder = "Tarn Media Server";
// Used only for the cache folder under HOME; the cache folder under the support directory uses
// kProductFolder, with its spaces.
constexpr const char* kCacheProductFolder = "TarnMediaServer";
constexpr std::size_t kExecutablePathBufferSize = 4096;

// A variable's value, read anew at every call (tests and the main server
// change them while the process runs).
std::optional<fs::path> Env(const char* name) {
  // A variable that is set but empty still yields a value, an empty path, so it wins over the
  // fallbacks; only an unset one is skipped.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return fs::path(value);
}

std::string DataFolder() { return GetApplicationDataDirectory(true); }

std::string CreatedOrThrow(const fs::path& path) {
  // This overload throws on failure, while a directory that already exists is not an error.
  fs::create_directories(path);
  return path.string();
}

}  // namespace

std::string GetApplicationDataDirectory(bool withProductFolder) {
  fs::path base;
  if (auto support = Env("TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR")) {
    base = *support;
  } else if (auto home = Env("HOME")) {
    base = *home / "Library" / "Application Support";
  }
  // With the support variable set to /srv/data this gives /srv/data/Tarn Media Server. With
  // neither variable set the base is empty, so the result is relative to the working directory.
  if (withProductFolder) base /= kProductFolder;
  CreateDirectories(base.string(), false);
  return base.string();
}

std::string GetDatabasesDirectory() {
  const std::string path = (fs::path(DataFolder()) / "Plug-in Support" / "Databases").string();
  CreateDirectories(path, false);
  return path;
}

std::string GetDiagnosticsDirectory() {
  const std::string path = (fs::path(DataFolder()) / "Diagnostics").string();
  CreateDirectories(path, false);
  return path;
}

std::string GetCrashReportsDirectory(const std::string& sub) {
  fs::path path = fs::path(DataFolder()) / "Crash Reports" / GetAppVersion();
  if (!sub.empty()) path /= sub;
  CreateDirectories(path.string(), true);
  return path.string();
}

std::string GetCacheDirectory() {
  // The dedicated variable is used as it stands, without a product folder. The support directory
  // is shared, so /srv/data becomes /srv/data/Tarn Media Server/Cache.
  if (auto cache = Env("TARN_MEDIA_SERVER_CACHE_DIR")) return CreatedOrThrow(*cache);
  if (auto support = Env("TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR")) {
    return CreatedOrThrow(*support / kProductFolder / "Cache");
  }
  if (auto home = Env("HOME")) return CreatedOrThrow(*home / "Library" / "Caches" / kCacheProductFolder);
  return CreatedOrThrow(fs::path());
}

std::string GetLogDirectory() {
  if (auto logs = Env("TARN_MEDIA_SERVER_LOG_DIR")) return CreatedOrThrow(*logs);
  if (auto support = Env("TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR")) {
    return CreatedOrThrow(*support / kProductFolder / "Logs");
  }
  // Here the product folder comes after Logs, as in /home/u/Library/Logs/Tarn Media Server; under
  // the support directory it comes before.
  if (auto home = Env("HOME")) return CreatedOrThrow(*home / "Library" / "Logs" / kProductFolder);
  return CreatedOrThrow(fs::path(kProductFolder) / "Logs");
}

std::string GetCodecsDirectory(bool withProductFolder) {
  fs::path path;
  if (auto codecs = Env("TARN_MEDIA_SERVER_CODEC_DIR")) {
    path = *codecs;
  } else {
    path = GetApplicationDataDirectory(false);
  }
  // Unlike the cache and log overrides, the codec override also gets the product folder:
  // /opt/codecs becomes /opt/codecs/Tarn Media Server. The fallback root is requested without it
  // so that it is not added twice.
  if (withProductFolder) path /= kProductFolder;
  CreateDirectories(path.string(), false);
  return path.string();
}

std::string GetResourcesDirectory() {
  if (auto resources = Env("TARN_MEDIA_SERVER_RESOURCES")) return resources->string();
  if (auto home = Env("TARN_MEDIA_SERVER_HOME")) return (*home / "Resources").string();
  return GetExecutableDirectory("Resources");
}

std::string GetResourceFile(const std::string& name) { return (fs::path(GetResourcesDirectory()) / name).string(); }

std::string GetExecutableDirectory(const std::string& sub) {
  // The running program's file does not change for the life of the process;
  // every HTTP request asks for it (through the certificate bundle's path).
  static const fs::path executableDirectory = [] {
    char buffer[kExecutablePathBufferSize];
    // readlink writes no terminator, so the string below is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length < 0) length = 0;
    // A return of 4096 means the buffer is full and the path may be cut; the length is then
    // limited to 4095.
    if (static_cast<std::size_t>(length) >= sizeof buffer) length = sizeof buffer - 1;
    return fs::path(std::string(buffer, static_cast<std::size_t>(length))).parent_path();
  }();
  return (executableDirectory / sub).string();
}

// The lib folder sits beside the program file: for /opt/tarn/server, the name x.so gives
// /opt/tarn/lib/x.so.
std::string GetLibraryFile(const std::string& name) { return (fs::path(GetExecutableDirectory("lib")) / name).string(); }

// An empty path is left alone because a lone "/" would name the filesystem root.
std::string WithTrailingSeparator(const std::string& path) { return path.empty() ? path : path + "/"; }
