/*
 * Answers lookups by scanning the catalogue and returning pointers into it, so the catalogue must
 * outlive this object and stay unmodified. File sizes are read once, in the constructor, and later
 * served from a map without touching the disk. Playback state is separate: reports and reads meet
 * in one map under the mutex.
 */
#include "sample_main_server/Library.h"

namespace fs = std::filesystem;

Library::Library(const Catalogue& catalogue, fs::path mediaFolder, std::int64_t clipMilliseconds,
                 std::int64_t addedAt)
    : catalogue_(catalogue),
      mediaFolder_(std::move(mediaFolder)),
      clipMilliseconds_(clipMilliseconds),
      addedAt_(addedAt) {
  for (const MediaFile& file : catalogue_.files) {
    std::error_code error;
    // On failure file_size returns the largest value of its type, so the error code decides and a
    // missing file is stored as 0.
    const auto size = fs::file_size(pathOf(file.path), error);
    sizes_[file.path] = error ? 0 : static_cast<std::uint64_t>(size);
  }
}

const LibrarySection* Library::section(int id) const {
  for (const LibrarySection& section : catalogue_.sections) {
    if (section.id == id) return &section;
  }
  return nullptr;
}

const LibraryNode* Library::node(int ratingKey) const {
  for (const LibraryNode& node : catalogue_.nodes) {
    if (node.ratingKey == ratingKey) return &node;
  }
  return nullptr;
}

std::vector<const LibraryNode*> Library::children(int ratingKey) const {
  std::vector<const LibraryNode*> found;
  for (const LibraryNode& node : catalogue_.nodes) {
    if (node.parent == ratingKey) found.push_back(&node);
  }
  return found;
}

std::vector<const LibraryNode*> Library::nodesOfKind(int section, NodeKind kind) const {
  std::vector<const LibraryNode*> found;
  for (const LibraryNode& node : catalogue_.nodes) {
    if (node.section == section && node.kind == kind) found.push_back(&node);
  }
  return found;
}

NodeKind Library::TopKind(const LibrarySection& section) {
  if (section.type == "show") return NodeKind::kShow;
  if (section.type == "artist") return NodeKind::kArtist;
  if (section.type == "photo") return NodeKind::kPhoto;
  return NodeKind::kMovie;
}

const MediaFile* Library::mediaOf(const LibraryNode& node) const {
  if (node.media < 0 || static_cast<std::size_t>(node.media) >= catalogue_.files.size()) return nullptr;
  return &catalogue_.files[static_cast<std::size_t>(node.media)];
}

// An unknown path gives 0 too, the same as a missing file.
std::uint64_t Library::sizeOf(const std::string& relative) const {
  const auto found = sizes_.find(relative);
  return found == sizes_.end() ? 0 : found->second;
}

// The first report for a key creates its entry. With 5000 ms clips the threshold is 4500: a stop
// at 4500 adds a view, while one at 4499 is kept as the resume position.
void Library::reportPlayback(int ratingKey, std::int64_t offsetMilliseconds, bool stopped, std::int64_t now) {
  const std::lock_guard lock(mutex_);
  PlaybackState& state = playback_[ratingKey];
  state.lastViewedAt = now;
  // Watched: stopped within the last tenth.
  if (stopped && offsetMilliseconds >= clipMilliseconds_ * 9 / 10) {
    ++state.viewCount;
    state.viewOffset = 0;
  } else {
    state.viewOffset = offsetMilliseconds;
  }
}

// Returns a copy made under the lock; an item without reports yields the defaults and gains no
// entry.
PlaybackState Library::playback(int ratingKey) const {
  const std::lock_guard lock(mutex_);
  const auto found = playback_.find(ratingKey);
  return found == playback_.end() ? PlaybackState{} : found->second;
}
