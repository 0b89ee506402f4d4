/*
 * Checks the lookups that turn container names, file extensions and codec names into the names
 * used elsewhere. The tests are tables of inputs and expected answers, with near misses beside the
 * matches. Across them matching ignores case but takes the whole text, with no trimming and no
 * prefix match.
 */
#include "foundation/media/MediaFormatNames.h"

#include <gtest/gtest.h>

// An alias is replaced whatever its case, while other text comes back exactly as given: "MKV"
// becomes "matroska", but "MP4" keeps its capitals. "mkv2" and " mkv" show that neither a prefix
// nor a padded alias counts.
TEST(MediaFormatNamesTest, NormalizeContainerNameMapsOnlyWholeAliases) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"jpeg", "jpg"},      {"JPEG", "jpg"},          {"mkv", "matroska"}, {"MKV", "matroska"},
      {"mka", "matroska"},  {"Mks", "matroska"},      {"mkv2", "mkv2"},    {"jpeg2", "jpeg2"},
      {"jpg", "jpg"},       {"MP4", "MP4"},           {"", ""},            {"matroska", "matroska"},
      {" mkv", " mkv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeContainerName(c.input), c.expected) << "'" << c.input << "'";
  }
}

// The stream type matters only for ".wma" here: 1 gives "wmv2" and 2 gives "wmav2", both in "asf".
// The dot is part of the extension, so "m4a" without it yields empty text, as unknown extensions
// do.
TEST(MediaFormatNamesTest, AudioExtensionsGiveContainerAndCodec) {
  struct Case {
    int streamType;
    const char* extension;
    const char* container;
    const char* codec;
  };
  const Case cases[] = {
      {2, ".mp3", "mp3", "mp3"},   {2, ".MP3", "mp3", "mp3"},     {2, ".wma", "asf", "wmav2"},
      {1, ".wma", "asf", "wmv2"},  {1, ".WMA", "asf", "wmv2"},    {2, ".m4a", "mp4", "aac"},
      {2, ".M4B", "mp4", "aac"},   {1, ".m4b", "mp4", "aac"},     {2, ".wav", "wav", "pcm"},
      {2, "m4a", "", ""},          {2, ".flac", "", ""},          {2, "", "", ""},
      {2, ".mp3x", "", ""},        {2, ".mp", "", ""},            {0, ".mp3", "mp3", "mp3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioContainerForExtension(c.extension), c.container) << "'" << c.extension << "'";
    EXPECT_EQ(AudioCodecForExtension(c.streamType, c.extension), c.codec)
        << "'" << c.extension << "' kind " << c.streamType;
  }
}

// The microsoft variants need a version from 1 to 3: bare "msmpeg4" and "msmpeg4v4" are refused,
// and so is "mpeg4 " with its trailing space.
TEST(MediaFormatNamesTest, Mpeg4FamilyIsTheFourPartTwoCodecs) {
  struct Case {
    const char* codec;
    bool family;
  };
  const Case cases[] = {
      {"mpeg4", true},      {"MPEG4", true},       {"msmpeg4v1", true}, {"msmpeg4v2", true},
      {"MSMPEG4V3", true},  {"msmpeg4", false},    {"msmpeg4v4", false}, {"h264", false},
      {"mpeg4v3", false},   {"mpeg2video", false}, {"h263", false},      {"", false},
      {"mpeg4 ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMpeg4FamilyCodec(c.codec), c.family) << "'" << c.codec << "'";
  }
}

// The protocol counts only for "mpegts": "hls" gives the playlist extension "m3u8", and any other
// tried here, even an empty one, gives "ts". "jpeg" is shortened to "jpg", and other containers
// are returned unchanged, capitals included.
TEST(MediaFormatNamesTest, ContainerToExtensionNamesTheOfferedFile) {
  struct Case {
    const char* container;
    const char* protocol;
    const char* extension;
  };
  const Case cases[] = {
      {"mpegts", "hls", "m3u8"}, {"MPEGTS", "HLS", "m3u8"}, {"mpegts", "http", "ts"},
      {"MpegTS", "", "ts"},      {"mpegts", "hls2", "ts"},  {"mp4", "hls", "mp4"},
      {"jpeg", "http", "jpg"},   {"JPEG", "hls", "jpg"},    {"jpg", "http", "jpg"},
      {"MKV", "http", "MKV"},    {"", "http", ""},          {"mpegts2", "hls", "mpegts2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContainerToExtension(c.container, c.protocol), c.extension)
        << "'" << c.container << "' over '" << c.protocol << "'";
  }
}
