// What the sample library holds: its sections, its items (movies, a show with
// two seasons, artists with albums and tracks, photos) and how each media file
// is made. A fixed table; the files themselves are generated at first start
// (MediaGenerator) and described to clients by the Library.
#pragma once

#include <string>
#include <vector>

// How a file of the library is made.
enum class MediaRecipe {
  kH264Mp4,  // H.264 High video with AAC stereo audio in MP4
  kHevcMkv,  // HEVC Main 10 video, DTS 5.1 audio and an English SubRip subtitle in Matroska
  kMp3,      // MP3 stereo with the album's cover embedded
  kFlac,     // FLAC stereo with the album's cover embedded
  kJpeg,     // one JPEG picture
  kPng,      // one PNG picture
  kSubRip,   // a subtitle text (written directly, no encoder)
};

struct MediaFile {
  MediaRecipe recipe = MediaRecipe::kH264Mp4;
  std::string path;          // relative to the media folder
  int width = 0;             // video and pictures
  int height = 0;
  std::string pattern;       // the test picture that the video or picture shows
  int tone = 440;            // audio: the tone's frequency in Hz
  std::string cover;         // audio: the picture embedded as cover art (a path of this table)
  std::string subtitle;      // kHevcMkv: the subtitle file muxed in (a path of this table)
};

enum class NodeKind { kMovie, kShow, kSeason, kEpisode, kArtist, kAlbum, kTrack, kPhoto };

struct LibraryNode {
  int ratingKey = 0;
  int parent = 0;       // rating key of the show, season, artist or album above; 0 at the top of a section
  int section = 0;
  NodeKind kind = NodeKind::kMovie;
  std::string title;
  int index = 0;        // season, episode or track number
  int year = 0;
  std::string genre;
  std::string summary;
  int media = -1;       // playable items: index into Catalogue::files
  std::string picture;  // the item's picture (a path of the file table), or ""
};

struct LibrarySection {
  int id = 0;
  std::string type;   // "movie", "show", "artist" or "photo"
  std::string title;
  std::string uuid;
};

struct Catalogue {
  std::vector<LibrarySection> sections;
  std::vector<LibraryNode> nodes;   // parents before their children
  std::vector<MediaFile> files;     // in the order they are generated (a file's inputs come first)
};

// The sample library. Built once; never changes.
const Catalogue& SampleCatalogue();

// The picture files of the server's own resources ("/:/resources/<name>").
inline constexpr const char* kResourcesFolder = "Resources";
