/*
 * Checks the lookup from file extension to MIME type against a table of pairs: mixed case, several
 * extensions sharing one type, and inputs that must fall back to application/octet-stream.
 */
#include "dlna_server/MimeTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(MimeTypesTest, ExtensionsMapIgnoringCase) {
  const struct {
    const char* extension;
    const char* expected;
  } cases[] = {
      {"htm", "text/html"},
      {"MKV", "video/x-matroska"},
      {"Jpeg", "image/jpeg"},
      {"thm", "image/jpeg"},
      {"ts", "video/MP2T"},
      {"mpegts", "video/MP2T"},
      {"m4v", "video/mp4"},
      {"divx", "video/x-msvideo"},
      {"flac", "audio/flac"},
      {"vtt", "text/vtt"},
      {"m3u8", "application/vnd.apple.mpegurl"},
      {"ppm", "image/x-portable-pixmap"},
      // Whole text only, no dot, nothing unknown.
      {"m2ts", "application/octet-stream"},
      {".mkv", "application/octet-stream"},
      {"mkv2", "application/octet-stream"},
      {"mk", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Every row shares one assertion, so the trace tells which extension failed; EXPECT_EQ is
    // non-fatal, so later rows still run.
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(MimeTypeForExtension(c.extension), c.expected);
  }
}

}  // namespace
