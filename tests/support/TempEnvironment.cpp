/*
 * Points a set of environment variables into a fresh temporary folder and undoes this in the
 * destructor. Every change goes through set(), which first saves the earlier value in saved_. The
 * environment belongs to the whole process, so objects that overlap must be destroyed in reverse
 * order of creation for the first values to come back.
 */
#include "support/TempEnvironment.h"

#include <cstdlib>
#include <stdexcept>

#include <boost/filesystem.hpp>

namespace {

std::optional<std::string> CurrentValue(const std::string& name) {
  // Copied at once, since a later setenv() may invalidate this pointer; null means unset, which
  // stays distinct from empty.
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

TempEnvironment::TempEnvironment() {
  namespace fs = boost::filesystem;
  const fs::path root = fs::temp_directory_path() / fs::unique_path("tms-test-%%%%-%%%%-%%%%");
  fs::create_directories(root);
  // path() builds on root_, so this must come before the set() calls.
  root_ = root.string();

  set("HOME", path("home"));
  set("TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", path("support"));
  set("TARN_MEDIA_SERVER_CACHE_DIR", path("cache"));
  set("TARN_MEDIA_SERVER_LOG_DIR", path("logs"));
  set("TARN_MEDIA_SERVER_CODEC_DIR", path("codecs"));
  set("TARN_MEDIA_SERVER_RESOURCES", path("resources"));
  set("TARN_MEDIA_SERVER_HOME", path("server-home"));
  for (const char* name : {"TARN_MEDIA_SERVER_USE_SYSLOG", "TARN_MEDIA_SERVER_DEFAULT_PREFERENCES",
                           "TARN_MEDIA_SERVER_IS_TORVEL", "TARN_MEDIA_SERVER_INFO_PRODUCT",
                           "TARN_MEDIA_SERVER_INFO_VENDOR", "TARN_MEDIA_SERVER_INFO_DEVICE",
                           "TARN_MEDIA_SERVER_INFO_MODEL", "TARN_MEDIA_SERVER_INFO_PLATFORM_VERSION"}) {
    set(name, std::nullopt);
  }
  fs::create_directories(path("home"));
}

TempEnvironment::~TempEnvironment() {
  for (const auto& [name, value] : saved_) Apply(name, value);
  boost::system::error_code ignored;
  boost::filesystem::remove_all(root_, ignored);
}

std::string TempEnvironment::path(const std::string& relative) const { return root_ + "/" + relative; }

void TempEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
  // try_emplace keeps the first saved value: after unset, "a", then "b", the destructor still
  // unsets the variable.
  saved_.try_emplace(name, CurrentValue(name));
  Apply(name, value);
}
