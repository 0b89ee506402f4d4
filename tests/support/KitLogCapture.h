// Test helper: reads back what the UPnP layer's own log (kit/KitLog.h) wrote.
// The first capture configures that log at level ALL into a temporary folder
// that lives until the process ends; each capture sees only the text written
// after it was made. Header-only, so that only programs of the layer's tests
// link the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/filesystem.hpp>

#include "kit/KitLog.h"
#include "kit/NPT_LogManager.h"
#include "support/TempEnvironment.h"

class KitLogCapture {
 public:
  KitLogCapture() : path_(LogFilePath()) {
    KitLog::Flush();
    start_ = FileSize(path_);
  }

  // Waits for the queued lines, then returns the text written since this
  // capture was made.
  std::string text() const {
    KitLog::Flush();
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(start_));
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // How often `needle` occurs in text().
  std::size_t count(std::string_view needle) const {
    const std::string all = text();
    std::size_t found = 0;
    for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) {
      ++found;
    }
    return found;
  }

 private:
  static std::uintmax_t FileSize(const std::string& path) {
    boost::system::error_code error;
    const std::uintmax_t size = boost::filesystem::file_size(path, error);
    return error ? 0 : size;
  }
  static const std::string& LogFilePath() {
    static const std::string path = [] {
      static TempEnvironment environment;
      const std::string file = environment.path("kit-capture.log");
      const std::string config = "plist:.level=ALL;.handlers=FileHandler;.FileHandler.filename=" + file;
      if (NPT_LogManager::GetDefault().Configure(config) != NPT_SUCCESS) {
        throw std::runtime_error("cannot configure the layer's log");
      }
      return file;
    }();
    return path;
  }

  std::string path_;
  std::uintmax_t start_ = 0;
};
