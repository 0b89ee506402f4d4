// The sample library as the server answers it: the catalogue's items with the
// facts of their generated files (sizes), the clip length they were made
// with, and the playback state that timeline reports leave.
//
// Threading: the catalogue facts never change after construction; the
// playback state is guarded by a mutex, so any thread may use the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sample_main_server/Catalogue.h"

struct PlaybackState {
  std::int64_t viewOffset = 0;  // milliseconds; 0 when not resumed
  int viewCount = 0;
  std::int64_t lastViewedAt = 0;
};

class Library {
 public:
  // `mediaFolder` holds the catalogue's files; `clipMilliseconds` is the
  // length each video and audio file was made with; `addedAt` (seconds since
  // the epoch) stamps every item.
  Library(const Catalogue& catalogue, std::filesystem::path mediaFolder, std::int64_t clipMilliseconds,
          std::int64_t addedAt);

  const Catalogue& catalogue() const { return catalogue_; }
  const std::filesystem::path& mediaFolder() const { return mediaFolder_; }
  std::int64_t clipMilliseconds() const { return clipMilliseconds_; }
  std::int64_t addedAt() const { return addedAt_; }

  const LibrarySection* section(int id) const;
  const LibraryNode* node(int ratingKey) const;
  // Nodes directly below `ratingKey`, in catalogue order.
  std::vector<const LibraryNode*> children(int ratingKey) const;
  // Nodes of the section of `kind`, in catalogue order.
  std::vector<const LibraryNode*> nodesOfKind(int section, NodeKind kind) const;
  // The kind a section lists at its top ("movie": movies, "show": shows, ...).
  static NodeKind TopKind(const LibrarySection& section);

  // The file a playable node plays, or none.
  const MediaFile* mediaOf(const LibraryNode& node) const;
  std::filesystem::path pathOf(const std::string& relative) const { return mediaFolder_ / relative; }
  // Size in bytes of a catalogue file at construction; 0 when it was missing.
  std::uint64_t sizeOf(const std::string& relative) const;

  // Records a timeline report: position `offsetMilliseconds` of the item;
  // a stop near the end counts one view and clears the position.
  void reportPlayback(int ratingKey, std::int64_t offsetMilliseconds, bool stopped, std::int64_t now);
  PlaybackState playback(int ratingKey) const;

 private:
  const Catalogue& catalogue_;
  const std::filesystem::path mediaFolder_;
  const std::int64_t clipMilliseconds_;
  const std::int64_t addedAt_;
  std::map<std::string, std::uint64_t> sizes_;

  mutable std::mutex mutex_;
  std::map<int, PlaybackState> playback_;  // guarded by mutex_
};
