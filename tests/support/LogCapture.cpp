/*
 * Notes the log file's size when a capture is made and later reads from that offset to the end, so
 * captures share one file without clearing it. The counting methods build on text(), which flushes
 * and rereads the file on every call.
 */
#include "support/LogCapture.h"

#include <fstream>
#include <iterator>

#include <boost/filesystem.hpp>

#include "foundation/files/AppPaths.h"
#include "foundation/logging/Log.h"
#include "support/TempEnvironment.h"

namespace {

constexpr const char* kLogName = "TestCapture";

std::uintmax_t FileSize(const std::string& path) {
  boost::system::error_code error;
  const std::uintmax_t size = boost::filesystem::file_size(path, error);
  // A file that does not exist yet counts as empty.
  return error ? 0 : size;
}

// The log file of this process, made on first use.
const std::string& LogFilePath() {
  static const std::string path = [] {
    static TempEnvironment environment;
    InitializeLogging(kLogName);
    return GetLogDirectory() + "/" + kLogName + ".log";
  }();
  return path;
}

}  // namespace

LogCapture::LogCapture() : path_(LogFilePath()) {
  // Without this flush, lines queued earlier would be written after start_ and count as this
  // capture's own.
  Log::Flush();
  start_ = FileSize(path_);
}

std::string LogCapture::text() const {
  Log::Flush();
  std::ifstream file(path_, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(start_));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::size_t LogCapture::count(std::string_view needle) const {
  const std::string all = text();
  std::size_t found = 0;
  for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++found;
  return found;
}

std::size_t LogCapture::errorCount(std::string_view message) const {
  return count("ERROR - " + std::string(message));
}
