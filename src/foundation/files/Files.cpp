#include "foundation/files/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <locale>
#include <new>
#include <stdexcept>
#include <system_error>

#include <boost/filesystem.hpp>
#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>

#include "foundation/files/TimeUtils.h"
#include "foundation/logging/Log.h"

namespace fs = boost::filesystem;

namespace {

std::string ErrnoText(const char* operation, int error) {
  return std::string(operation) + ": " + std::strerror(error);
}

// Boost.Filesystem converts paths with the environment's default locale. When
// that locale cannot be made, every conversion would fail, so the classic
// locale with UTF-8 conversion takes its place. Runs once at process start.
void ProbeDefaultLocale() {
  try {
    std::locale probe("");
    (void)probe;
  } catch (const std::exception&) {
    Log::Printf(LogLevel::Warn, "Default locale is invalid; falling back on classic+UTF-8");
    // The locale takes ownership of the facet (reference-counted by std::locale).
    fs::path::imbue(std::locale(std::locale::classic(), new fs::detail::utf8_codecvt_facet));
  }
}

const bool kLocaleProbed = (ProbeDefaultLocale(), true);

// File copies go through the standard library: Boost 1.74's copy_file fails
// with EXDEV between file systems on current kernels (its in-kernel copy has
// no fallback), which is exactly where MovePath needs to copy.
bool CopyRegularFile(const std::string& from, const std::string& to, bool overwrite, std::string& message) {
  std::error_code error;
  std::filesystem::copy_file(from, to,
                             overwrite ? std::filesystem::copy_options::overwrite_existing
                                       : std::filesystem::copy_options::none,
                             error);
  if (error) message = error.message();
  return !error;
}

// A missing path (or a path through a non-directory) is an answer, not a
// failure; the library reports it with an error code all the same.
bool IsNotFound(const fs::file_status& status) { return status.type() == fs::file_not_found; }

}  // namespace

void FileCloser::operator()(std::FILE* file) const noexcept {
  if (file) std::fclose(file);
}

std::FILE* safe_fopen(const std::string& path, const char* mode, mode_t permissions) {
  int flags = O_RDONLY;
  switch (mode[0]) {
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      break;
  }
  if (mode[0] != '\0') {
    for (const char* letter = mode + 1; *letter != '\0'; ++letter) {
      switch (*letter) {
        case '+':
          flags = (flags & ~O_ACCMODE) | O_RDWR;
          break;
        case 'x':
          flags |= O_EXCL;
          break;
        case 'e':
          flags |= O_CLOEXEC;
          break;
        default:
          break;
      }
    }
  }
  // Child processes must never inherit the server's files.
  flags |= O_CLOEXEC;

  const int fd = (flags & O_CREAT) ? ::open(path.c_str(), flags, permissions) : ::open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    const int error = errno;
    Log::Printf(LogLevel::Error, "safe_fopen: fdopen failed with errno %d: %s", error, std::strerror(error));
    ::close(fd);
  }
  return file;
}

bool SafelyWriteFile(const std::string& path, const void* data, std::size_t length, mode_t permissions) {
  std::string temporary;
  try {
    temporary = path + ".tmp." + RandomUuidString();
  } catch (const std::exception& e) {
    Log::Format(LogLevel::Error, "SafelyWriteFile: failed to write over {}: {}", path, e.what());
    return false;
  }

  UniqueFile file(safe_fopen(temporary, "wb", permissions));
  if (!file) {
    const std::error_code error(errno, std::generic_category());
    // The error code as category and number, e.g. "generic:13".
    Log::Format(LogLevel::Error, "SafelyWriteFile: failed to create {}: {}", temporary,
                fmt::format("{}:{}", error.category().name(), error.value()));
    return false;
  }

  std::string failure;
  if (std::fwrite(data, 1, length, file.get()) != length) {
    failure = ErrnoText("fwrite", errno);
  } else if (std::fflush(file.get()) != 0) {
    failure = ErrnoText("fflush", errno);
  } else if (::fsync(::fileno(file.get())) != 0) {
    // The rename below must never expose a file whose bytes are not yet on
    // the device.
    failure = ErrnoText("fsync", errno);
  } else {
    const int closed = std::fclose(file.release());
    if (closed != 0) {
      failure = ErrnoText("fclose", errno);
    } else if (!RenamePath(temporary, path, false)) {
      failure = "Rename failed";
    }
  }
  if (failure.empty()) return true;

  Log::Format(LogLevel::Error, "SafelyWriteFile: failed to write over {}: {}", path, failure);
  file.reset();
  RemoveFile(temporary, false);
  return false;
}

bool RenamePath(const std::string& from, const std::string& to, bool quiet) {
  boost::system::error_code error;
  fs::rename(from, to, error);
  if (!error) return true;
  if (!quiet) Log::Format(LogLevel::Warn, "Failed to rename {} to {}: {}", from, to, error.message());
  return false;
}

bool MovePath(const std::string& from, const std::string& to, bool quiet) {
  boost::system::error_code error;
  fs::rename(from, to, error);
  if (!error) return true;

  // Reported when the copy fails too: the rename's reason for a directory,
  // the copy's for a file.
  std::string message = error.message();
  if (IsDirectory(from)) {
    if (CopyDirectory(from, to)) {
      RemoveAll(from);
      return true;
    }
  } else if (CopyRegularFile(from, to, true, message)) {
    RemoveFile(from, quiet);
    return true;
  }
  if (!quiet) {
    Log::Printf(LogLevel::Error, "Couldn't rename file %s to %s: %s", from.c_str(), to.c_str(), message.c_str());
  }
  return false;
}

bool RemoveFile(const std::string& path, bool quiet) {
  boost::system::error_code error;
  fs::remove(path, error);
  if (!error) return true;
  if (!quiet) Log::Printf(LogLevel::Error, "Couldn't delete the file %s: %s", path.c_str(), error.message().c_str());
  return false;
}

bool RemoveAll(const std::string& path) {
  boost::system::error_code error;
  fs::remove_all(path, error);
  return !error;
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  std::string message;
  if (CopyRegularFile(from, to, false, message)) return true;
  Log::Printf(LogLevel::Error, "Couldn't copy file %s to %s: %s", from.c_str(), to.c_str(), message.c_str());
  return false;
}

bool CopyDirectory(const std::string& from, const std::string& to) {
  try {
    const fs::file_status status = fs::status(from);
    if (!fs::is_directory(status)) {
      if (fs::is_regular_file(status)) return CopyFileTo(from, to);
      if (!fs::exists(status)) {
        // Nothing to copy is a failure: a caller would otherwise go on to
        // delete or replace what it believes was copied.
        Log::Printf(LogLevel::Error, "Error copying directory recursively: %s",
                    fs::filesystem_error("boost::filesystem::copy", from,
                                         boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory))
                        .what());
        return false;
      }
      return true;
    }

    CreateDirectories(to, false);
    bool ok = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
      if (ok) ok = CopyDirectory(entry.path().string(), (fs::path(to) / entry.path().filename()).string());
    }
    return ok;
  } catch (const fs::filesystem_error& e) {
    Log::Printf(LogLevel::Error, "Error copying directory recursively: %s", e.what());
    return false;
  }
}

bool CreateDirectories(const std::string& path, bool quiet) {
  if (IsDirectory(path)) return true;
  boost::system::error_code error;
  fs::create_directories(path, error);
  if (!error) return true;
  if (!quiet) {
    Log::Printf(LogLevel::Error, "Error creating directory %s: %s", path.c_str(), error.message().c_str());
  }
  return false;
}

bool FileExists(const std::string& path) {
  boost::system::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error && !IsNotFound(status)) {
    Log::Printf(LogLevel::Error, "Couldn't check for the existence of file %s: %s", path.c_str(),
                error.message().c_str());
    return false;
  }
  return fs::exists(status);
}

bool IsDirectory(const std::string& path) {
  boost::system::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error && !IsNotFound(status)) {
    Log::Printf(LogLevel::Error, "IsDirectory failed %s", fs::filesystem_error("boost::filesystem::status", path, error).what());
    return false;
  }
  return fs::is_directory(status);
}

int64_t GetFileSize(const std::string& path) {
  boost::system::error_code error;
  const boost::uintmax_t size = fs::file_size(path, error);
  if (error) {
    Log::Printf(LogLevel::Error, "Couldn't get size of file %s: %s", path.c_str(), error.message().c_str());
    return -1;
  }
  return static_cast<int64_t>(size);
}

std::string ReadFileContents(const std::string& path) {
  boost::system::error_code error;
  const boost::uintmax_t size = fs::file_size(path, error);
  if (error) return {};

  UniqueFile file(safe_fopen(path, "rb", 0));
  if (!file) {
    Log::Printf(LogLevel::Error, "Error reading file [%s].", path.c_str());
    return {};
  }
  try {
    std::string contents(static_cast<std::size_t>(size), '\0');
    // The size may have changed since it was asked: keep only what was read.
    contents.resize(std::fread(contents.data(), 1, contents.size(), file.get()));
    return contents;
  } catch (const std::bad_alloc&) {
    Log::Printf(LogLevel::Error, "Error reading file [%s].", path.c_str());
    return {};
  } catch (const std::length_error&) {
    Log::Printf(LogLevel::Error, "Error reading file [%s].", path.c_str());
    return {};
  }
}
