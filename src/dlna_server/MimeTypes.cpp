/*
 * Finds the MIME type of a file extension by walking a fixed table from the top, with a general
 * binary type as the fallback.
 */
#include "dlna_server/MimeTypes.h"

#include <utility>

#include "foundation/text/StringUtils.h"

namespace {

// Searched in order; the first match wins.
constexpr std::pair<std::string_view, std::string_view> kMimeTypesByExtension[] = {
    {"htm", "text/html"},
    {"html", "text/html"},
    {"txt", "text/plain"},
    {"xml", "text/xml"},
    {"jpg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"thm", "image/jpeg"},
    {"jp2", "image/jp2"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"aif", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"m4a", "audio/mp4"},
    {"mpa", "audio/mpeg"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"wma", "audio/x-ms-wma"},
    {"aac", "audio/x-aac"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"avi", "video/x-msvideo"},
    {"divx", "video/x-msvideo"},
    {"xvid", "video/x-msvideo"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"wmv", "video/x-ms-wmv"},
    {"wtv", "video/wtv"},
    {"asf", "video/x-ms-asf"},
    {"ts", "video/MP2T"},
    {"vtt", "text/vtt"},
    {"mpegts", "video/MP2T"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"ppm", "image/x-portable-pixmap"},
};

// The array takes its size from its rows, so adding or removing one stops the build until this
// count is changed too. It does not notice a repeated extension, whose later row would never be
// reached.
static_assert(std::size(kMimeTypesByExtension) == 48);

}  // namespace

std::string MimeTypeForExtension(std::string_view extension) {
  for (const auto& [known, mimeType] : kMimeTypesByExtension) {
    // "JPG" finds the "jpg" row, while ".jpg" with its dot matches none and gets the fallback, as
    // an empty extension does. The result is a copy the caller owns.
    if (EqualsIgnoringAsciiCase(known, extension)) return std::string(mimeType);
  }
  return "application/octet-stream";
}
