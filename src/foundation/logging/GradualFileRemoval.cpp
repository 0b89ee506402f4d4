#include "foundation/logging/GradualFileRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/Files.h"

GradualFileRemoval::~GradualFileRemoval() { finish(); }

void GradualFileRemoval::start(const std::string& path) {
  finish();
  // Held open, the file keeps its storage after its name is gone: the last
  // close, not the removal, gives it back. Only a regular file of one name
  // is held: shortening it must not touch what another name shows.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat status {};
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)) {
    ::close(fd);
    fd = -1;
  }
  const bool removed = RemoveFile(path);
  if (fd < 0) return;
  if (!removed) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(status.st_size);
}

bool GradualFileRemoval::step(uint64_t bytes) {
  if (fd_ < 0) return false;
  size_ = size_ > bytes ? size_ - bytes : 0;
  // Shortened from its end, the file gives back the storage past its new
  // length; a failure leaves the rest to the close.
  if (size_ == 0 || ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
    finish();
    return false;
  }
  return true;
}

void GradualFileRemoval::finish() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  size_ = 0;
}
