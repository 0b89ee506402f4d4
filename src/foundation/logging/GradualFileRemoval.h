// A file taken out of its folder at once whose storage is given back a piece
// at a time. Dropping the cached pages and blocks of a large file that was
// just written takes milliseconds: the log's writer, rotating its files,
// would take no lines meanwhile, and every thread logging at full speed
// would wait for room.
//
// Threading: used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

class GradualFileRemoval {
 public:
  GradualFileRemoval() = default;
  GradualFileRemoval(const GradualFileRemoval&) = delete;
  GradualFileRemoval& operator=(const GradualFileRemoval&) = delete;
  // Gives back what is left at once.
  ~GradualFileRemoval();

  // Finishes a removal still under way, then removes `path` from its folder
  // as RemoveFile does (a missing file is no error); the storage of a regular
  // file of one name stays held until step() or finish() give it back.
  void start(const std::string& path);
  // Gives back up to `bytes` more of the storage; true while some is held.
  bool step(uint64_t bytes);
  // Gives back all that is left.
  void finish();

  bool pending() const { return fd_ >= 0; }
  // What is still held, in bytes of the file's length.
  uint64_t heldBytes() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};
