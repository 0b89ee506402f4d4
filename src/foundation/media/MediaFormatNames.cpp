/*
 * Answers format-name questions by scanning small constant tables linearly, ignoring ASCII case.
 * Container names pass through unchanged when no rule matches, whereas the two audio lookups share
 * one table search and turn a miss into an empty string. Results are fresh strings, so callers
 * never hold views into the tables.
 */
#include "foundation/media/MediaFormatNames.h"

#include "foundation/text/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace {

struct ContainerAlias {
  std::string_view alias;
  std::string_view canonical;
};

constexpr ContainerAlias kContainerAliases[] = {
    {"jpeg", "jpg"},
    {"mkv", "matroska"},
    {"mka", "matroska"},
    {"mks", "matroska"},
};

constexpr std::string_view kMpeg4FamilyCodecs[] = {"mpeg4", "msmpeg4v1", "msmpeg4v2", "msmpeg4v3"};

constexpr int kVideoStreamType = 1;

struct AudioExtension {
  std::string_view extension;
  std::string_view container;
  std::string_view codec;
  std::string_view codecForVideoKind;  // empty: same as codec
};

constexpr AudioExtension kAudioExtensions[] = {
    {".mp3", "mp3", "mp3", ""},
    {".wma", "asf", "wmav2", "wmv2"},
    {".m4a", "mp4", "aac", ""},
    {".m4b", "mp4", "aac", ""},
    {".wav", "wav", "pcm", ""},
};

// Returns a pointer into the constant table, valid for the whole run, or null on a miss. The dot
// is part of the key: ".mp3" matches, "mp3" does not.
const AudioExtension* FindAudioExtension(std::string_view extension) {
  for (const AudioExtension& entry : kAudioExtensions) {
    if (EqualsIgnoringAsciiCase(entry.extension, extension)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string NormalizeContainerName(std::string_view container) {
  for (const ContainerAlias& entry : kContainerAliases) {
    if (EqualsIgnoringAsciiCase(entry.alias, container)) return std::string(entry.canonical);
  }
  return std::string(container);
}

bool IsMpeg4FamilyCodec(std::string_view codec) {
  return std::any_of(std::begin(kMpeg4FamilyCodecs), std::end(kMpeg4FamilyCodecs),
                     [codec](std::string_view name) { return EqualsIgnoringAsciiCase(name, codec); });
}

std::string ContainerToExtension(std::string_view container, std::string_view protocol) {
  // The protocol matters for "mpegts" alone. The alias table is not consulted here, so "mkv" stays
  // "mkv" although NormalizeContainerName turns it into "matroska".
  if (EqualsIgnoringAsciiCase(container, "mpegts")) return EqualsIgnoringAsciiCase(protocol, "hls") ? "m3u8" : "ts";
  if (EqualsIgnoringAsciiCase(container, "jpeg")) return "jpg";
  return std::string(container);
}

std::string AudioContainerForExtension(std::string_view extension) {
  const AudioExtension* entry = FindAudioExtension(extension);
  return entry ? std::string(entry->container) : std::string();
}

std::string AudioCodecForExtension(int streamType, std::string_view extension) {
  const AudioExtension* entry = FindAudioExtension(extension);
  if (!entry) return {};
  // For ".wma", stream type 1 gives "wmv2" and type 2 gives "wmav2"; for ".mp3" the video column
  // is empty, so type 1 still falls through to "mp3".
  if (streamType == kVideoStreamType && !entry->codecForVideoKind.empty()) {
    return std::string(entry->codecForVideoKind);
  }
  return std::string(entry->codec);
}
