// Makes the sample library's files with ffmpeg (test pictures, tones, a
// subtitle, embedded cover art), skipping those that exist and showing one
// progress line per file made. A file appears under its name only once it is
// complete; a stamp in the media folder records the clip length (and whether
// placeholders were written), and a change of either remakes every file.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "sample_main_server/Catalogue.h"

struct GenerationOptions {
  std::string ffmpeg = "ffmpeg";  // the program (a path, or a name looked up in PATH)
  double seconds = 5.0;           // length of each clip
  // Testing: deterministic placeholder bytes instead of media (no ffmpeg).
  bool placeholders = false;
};

struct GenerationResult {
  bool ok = false;
  int made = 0;
  int present = 0;
  std::string error;  // when not ok: what failed, and where ffmpeg's messages are
};

// Makes the files of `catalogue` missing in `mediaFolder` (created when
// missing). ffmpeg's messages go to `logFile`.
GenerationResult GenerateMedia(const Catalogue& catalogue, const std::filesystem::path& mediaFolder,
                               const std::filesystem::path& logFile, const GenerationOptions& options,
                               std::ostream& progress);

// The placeholder bytes of catalogue file `index` (for tests that compare bodies).
std::string PlaceholderBytes(std::size_t index);
