/*
 * Checks two lookups on media names: container aliases folded into one spelling, and a file
 * extension turned into its container and audio codec, each row printing its input on failure.
 */
#include "media_decisions/MediaFormatNames.h"

#include <gtest/gtest.h>

TEST(MediaFormatNamesTest, NormalizeContainerNameMapsOnlyWholeAliases) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Aliases match in any letter case, but a name that is no alias comes back untouched, so MP4
  // keeps its capitals and the leading space in " mkv" is not trimmed.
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

TEST(MediaFormatNamesTest, AudioExtensionsGiveContainerAndCodec) {
  struct Case {
    int streamType;
    const char* extension;
    const char* container;
    const char* codec;
  };
  // An extension needs its dot and must match whole, so .mp and .mp3x give empty strings. The
  // codec of .wma depends on the stream type, that of .m4b does not.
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
