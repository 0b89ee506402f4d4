// The ffmpeg command lines of the conversions the sample main server runs.
// Input files are always library files found by lookup, never text taken
// from a request; every number comes in already checked against its bounds.
#pragma once

#include <string>
#include <vector>

struct MediaFile;

// A video converted to an MPEG transport stream: H.264 video (copied when
// the source is H.264 and `directStream` allows it and no size or bitrate
// limit applies) and AAC audio (copied when the source is AAC and
// `directStreamAudio` allows it).
struct VideoConversion {
  std::string input;           // the library file
  const MediaFile* file = nullptr;
  int offsetSeconds = 0;       // start position
  int maxWidth = 0;            // 0: no size limit
  int maxHeight = 0;
  int videoBitrateKbps = 0;    // 0: no limit (constant quality)
  int videoQuality = -1;       // 0..100, -1: default quality
  int audioChannels = 0;       // 0: as the source, at most 2
  bool directStream = true;
  bool directStreamAudio = true;
};
std::vector<std::string> VideoConversionArguments(const VideoConversion& conversion);

// An audio track converted to MP3 (copied when the source is MP3 and
// `directStreamAudio` allows it).
struct MusicConversion {
  std::string input;
  const MediaFile* file = nullptr;
  int offsetSeconds = 0;
  int bitrateKbps = 192;
  bool directStreamAudio = true;
};
std::vector<std::string> MusicConversionArguments(const MusicConversion& conversion);

// A picture scaled to fit `width` x `height` (0: that side follows the
// other, or the original size when both are 0), never enlarged, written as
// one JPEG (with `chromaSubsampling` "4:1:1", "4:2:0", "4:2:2", or "" for
// full 4:4:4) or PNG.
struct PictureConversion {
  std::string input;
  int width = 0;
  int height = 0;
  bool png = false;
  std::string chromaSubsampling;
};
std::vector<std::string> PictureConversionArguments(const PictureConversion& conversion);

// The arguments that make `file` (a catalogue entry) at `output`, with clips
// of `seconds` length; `mediaFolder` holds the inputs it names (cover,
// subtitle). Not for kSubRip, which is written as text.
std::vector<std::string> GenerationArguments(const MediaFile& file, double seconds, const std::string& mediaFolder,
                                             const std::string& output);
