/*
 * Builds the fixed table of sections, items and media files that the sample server offers. Build
 * appends each file through fileIndex and stores the returned position in the item that plays it,
 * while items name their parents by rating key and their pictures by path. These links are plain
 * numbers and strings that nothing here checks, so a changed key or path must be changed wherever
 * it is used. SampleCatalogue runs Build on its first call and hands out the same object from then
 * on.
 */
#include "sample_main_server/Catalogue.h"

namespace {

MediaFile Video(MediaRecipe recipe, std::string path, int width, int height, std::string pattern, int tone,
                std::string subtitle = {}) {
  MediaFile file;
  file.recipe = recipe;
  file.path = std::move(path);
  file.width = width;
  file.height = height;
  file.pattern = std::move(pattern);
  file.tone = tone;
  file.subtitle = std::move(subtitle);
  return file;
}

MediaFile Audio(MediaRecipe recipe, std::string path, int tone, std::string cover) {
  MediaFile file;
  file.recipe = recipe;
  file.path = std::move(path);
  file.tone = tone;
  file.cover = std::move(cover);
  return file;
}

// The tone keeps its default of 440, which has no meaning for a picture.
MediaFile Picture(MediaRecipe recipe, std::string path, int width, int height, std::string pattern) {
  MediaFile file;
  file.recipe = recipe;
  file.path = std::move(path);
  file.width = width;
  file.height = height;
  file.pattern = std::move(pattern);
  return file;
}

Catalogue Build() {
  Catalogue catalogue;
  catalogue.sections = {
      {1, "movie", "Movies", "6f1c2a70-5b3e-4d8a-9c41-2e7b0d9a1f01"},
      {2, "show", "TV Shows", "6f1c2a70-5b3e-4d8a-9c41-2e7b0d9a1f02"},
      {3, "artist", "Music", "6f1c2a70-5b3e-4d8a-9c41-2e7b0d9a1f03"},
      {4, "photo", "Photos", "6f1c2a70-5b3e-4d8a-9c41-2e7b0d9a1f04"},
  };

  auto& files = catalogue.files;
  const auto fileIndex = [&files](MediaFile file) {
    files.push_back(std::move(file));
    // The position stays valid only because files are appended and never inserted, removed or
    // sorted. The five support files below take 0 to 4, so the first movie gets 5.
    return static_cast<int>(files.size() - 1);
  };
  // Inputs of other files first: the subtitle, the covers, the server's icons.
  const std::string subtitle = "Subtitles/The Glass Current (2021).en.srt";
  // The index is dropped for these support files because other entries find them by path instead.
  fileIndex(Video(MediaRecipe::kSubRip, subtitle, 0, 0, {}, 0));
  // The same string goes into the file table, the tracks' cover field and the items' picture
  // field, so the three cannot drift apart.
  const std::string tideCover = "Covers/Tide Tables.jpg";
  const std::string pierCover = "Covers/North Pier Sessions.jpg";
  fileIndex(Picture(MediaRecipe::kJpeg, tideCover, 500, 500, "rgbtestsrc"));
  fileIndex(Picture(MediaRecipe::kJpeg, pierCover, 500, 500, "smptehdbars"));
  fileIndex(Picture(MediaRecipe::kJpeg, std::string(kResourcesFolder) + "/dlna-icon-260.jpg", 260, 260, "smptebars"));
  fileIndex(Picture(MediaRecipe::kPng, std::string(kResourcesFolder) + "/dlna-icon-260.png", 260, 260, "smptebars"));

  auto& nodes = catalogue.nodes;
  const auto add = [&nodes](LibraryNode node) { nodes.push_back(std::move(node)); };

  // Movies
  add({101, 0, 1, NodeKind::kMovie, "Harbour Lights", 0, 2019, "Drama",
       "A ferry captain keeps the harbour lights burning through one long winter.",
       fileIndex(Video(MediaRecipe::kH264Mp4, "Movies/Harbour Lights (2019).mp4", 1280, 720, "testsrc2", 440)), {}});
  add({102, 0, 1, NodeKind::kMovie, "The Glass Current", 0, 2021, "Science Fiction",
       "An undersea survey finds a current that runs backwards in time.",
       fileIndex(Video(MediaRecipe::kHevcMkv, "Movies/The Glass Current (2021).mkv", 1920, 1080, "testsrc2", 330,
                       subtitle)),
       {}});

  // A show with two seasons
  add({201, 0, 2, NodeKind::kShow, "Tidewater", 0, 2018, "Documentary",
       "A year in the life of a small tidal harbour.", -1, {}});
  // The keys 211 and 212 are repeated in the episode helper below; renumber both places together.
  add({211, 201, 2, NodeKind::kSeason, "Season 1", 1, 2018, {}, {}, -1, {}});
  add({212, 201, 2, NodeKind::kSeason, "Season 2", 2, 2019, {}, {}, -1, {}});
  const auto episode = [&](int key, int season, int number, const char* title, int tone) {
    // The "0" is a literal prefix, not padding, so it suits single digits only. Season 1, number 2
    // gives "Season 01/Tidewater - S01E02 - Slack Water.mp4"; number 10 would give "E010".
    const std::string file = "TV Shows/Tidewater/Season 0" + std::to_string(season) + "/Tidewater - S0" +
                             std::to_string(season) + "E0" + std::to_string(number) + " - " + title + ".mp4";
    // Any season other than 1 is attached to 212, so a third season needs a new case here. The
    // year follows from the season: 2017 + 1 is 2018, the same as the season's own entry.
    add({key, season == 1 ? 211 : 212, 2, NodeKind::kEpisode, title, number, 2017 + season, {}, {},
         fileIndex(Video(MediaRecipe::kH264Mp4, file, 640, 360, "smptehdbars", tone)), {}});
  };
  episode(221, 1, 1, "Low Tide", 392);
  episode(222, 1, 2, "Slack Water", 415);
  episode(223, 2, 1, "Spring Tide", 466);

  // Music: two artists with an album each, MP3 and FLAC, with cover art
  add({301, 0, 3, NodeKind::kArtist, "Marin Vale", 0, 0, "Ambient", {}, -1, tideCover});
  add({311, 301, 3, NodeKind::kAlbum, "Tide Tables", 0, 2020, "Ambient", {}, -1, tideCover});
  add({321, 311, 3, NodeKind::kTrack, "Low Water", 1, 2020, "Ambient", {},
       fileIndex(Audio(MediaRecipe::kMp3, "Music/Marin Vale/Tide Tables/01 - Low Water.mp3", 262, tideCover)),
       tideCover});
  add({322, 311, 3, NodeKind::kTrack, "High Water", 2, 2020, "Ambient", {},
       fileIndex(Audio(MediaRecipe::kMp3, "Music/Marin Vale/Tide Tables/02 - High Water.mp3", 294, tideCover)),
       tideCover});
  add({302, 0, 3, NodeKind::kArtist, "The Quay Quartet", 0, 0, "Jazz", {}, -1, pierCover});
  add({312, 302, 3, NodeKind::kAlbum, "North Pier Sessions", 0, 2017, "Jazz", {}, -1, pierCover});
  // Track numbers restart at 1 in each album, while rating keys keep counting across albums.
  add({323, 312, 3, NodeKind::kTrack, "Fog Horn", 1, 2017, "Jazz", {},
       fileIndex(Audio(MediaRecipe::kFlac, "Music/The Quay Quartet/North Pier Sessions/01 - Fog Horn.flac", 330,
                       pierCover)),
       pierCover});
  add({324, 312, 3, NodeKind::kTrack, "Mooring Lines", 2, 2017, "Jazz", {},
       fileIndex(Audio(MediaRecipe::kFlac, "Music/The Quay Quartet/North Pier Sessions/02 - Mooring Lines.flac", 349,
                       pierCover)),
       pierCover});

  // Photos: JPEG and PNG, landscape and portrait
  const auto photo = [&](int key, const char* title, MediaRecipe recipe, const char* extension, int width,
                         int height, const char* pattern) {
    const std::string file = std::string("Photos/") + title + extension;
    // A photo is its own picture: the path names both the playable file and the image shown for
    // the item.
    add({key, 0, 4, NodeKind::kPhoto, title, 0, 2022, {}, {}, fileIndex(Picture(recipe, file, width, height, pattern)),
         file});
  };
  photo(401, "Harbour at Dawn", MediaRecipe::kJpeg, ".jpg", 1600, 1200, "testsrc2");
  photo(402, "Lighthouse Study", MediaRecipe::kPng, ".png", 800, 600, "mandelbrot");
  photo(403, "Quay Colours", MediaRecipe::kJpeg, ".jpg", 1200, 1600, "rgbtestsrc");
  return catalogue;
}

}  // namespace

const Catalogue& SampleCatalogue() {
  // The language makes this initialisation run once even with concurrent first calls, and the
  // reference stays valid until static objects are destroyed at exit.
  static const Catalogue catalogue = Build();
  return catalogue;
}
