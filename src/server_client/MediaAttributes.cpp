/*
 * Serves two separate needs. Constant name tables are loaded once into four maps, which callers
 * reach through MediaAttributeCatalogue and select by number with map(). LookupRequiredBandwidth
 * does not use those maps: it parses the list it is given on each call and picks the entry that
 * fits the window. Once the maps are built, nothing here changes.
 */
#include "server_client/MediaAttributes.h"

#include <stdexcept>
#include <vector>

#include "foundation/media/NumberParsing.h"

namespace {

// A table row that carries its own kind. The stream names are grouped by kind instead and need no
// rows.
struct CatalogueEntry {
  const char* name;
  AttributeType type;
};

constexpr AttributeType kText = AttributeType::Text;
constexpr AttributeType kInteger = AttributeType::Integer;
constexpr AttributeType kReal = AttributeType::Real;
constexpr AttributeType kBoolean = AttributeType::Boolean;

constexpr CatalogueEntry kItemEntries[] = {
    {"parentIndex", kInteger}, {"chapterSource", kText}, {"viewOffset", kInteger}, {"viewCount", kInteger},
    {"leafCount", kInteger},   {"viewedLeafCount", kInteger}, {"preview", kBoolean}, {"extraType", kInteger},
};

constexpr CatalogueEntry kMediaEntries[] = {
    {"protocol", kText},
    {"has64bitOffsets", kBoolean},
    {"indirect", kBoolean},
};

// Names such as "protocol" and "orientation" also stand in the media or stream tables. Each map is
// filled on its own, so changing a kind in one table leaves the others as they were.
constexpr CatalogueEntry kPartEntries[] = {
    {"container", kText},
    {"has64bitOffsets", kBoolean},
    {"hasChapterAudioStream", kBoolean},
    {"hasChapterTextStream", kBoolean},
    {"hasChapterVideoStream", kBoolean},
    {"optimizedForStreaming", kBoolean},
    {"orientation", kInteger},
    {"packetLength", kInteger},
    {"protocol", kText},
    {"timeStamp", kBoolean},
};

constexpr const char* kStreamBooleans[] = {
    "anamorphic", "bvop", "cabac", "default", "attachedPic", "captions", "cleanEffects", "comment",
    "dependent", "descriptions", "dub", "hearingImpaired", "karaoke", "lyrics", "metadata", "original",
    "stillImage", "timedThumbnails", "visualImpaired", "DOVIPresent", "DOVIRPUPresent", "DOVIBLPresent",
    "DOVIELPresent", "forced", "hasScalingMatrix", "closedCaptions", "headerCompression", "headerStripping",
    "qpel", "separateFields",
};
constexpr const char* kStreamIntegers[] = {
    "bitDepth", "codedHeight", "codedWidth", "DOVIProfile", "DOVILevel", "DOVIBLCompatID", "duration", "gmc",
    "height", "index", "level", "orientation", "refFrames", "samplingRate", "width",
};
constexpr const char* kStreamReals[] = {"dialogNorm", "frameRate"};
constexpr const char* kStreamTexts[] = {
    "audioChannelLayout", "bitrateMode", "chromaLocation", "chromaSubsampling", "pixelFormat", "colorRange",
    "codecID", "colorPrimaries", "colorSpace", "colorTrc", "DOVIVersion", "format", "frameRateMode",
    "pixelAspectRatio", "profile", "scanType", "streamIdentifier", "title",
};

// The array size is deduced, so a new row is picked up without a count to update.
template <size_t N>
void AddEntries(AttributeTypeMap& map, const CatalogueEntry (&entries)[N]) {
  for (const CatalogueEntry& entry : entries) map.emplace(entry.name, entry.type);
}

template <size_t N>
void AddNames(AttributeTypeMap& map, const char* const (&names)[N], AttributeType type) {
  for (const char* name : names) map.emplace(name, type);
}

MediaAttributeMaps BuildCatalogue() {
  MediaAttributeMaps maps;
  AddEntries(maps.item, kItemEntries);
  AddEntries(maps.media, kMediaEntries);
  AddEntries(maps.part, kPartEntries);
  // The four stream lists share one map, and emplace keeps the first entry of a name. A name put
  // in two lists would silently take the kind of the list added first.
  AddNames(maps.stream, kStreamBooleans, kBoolean);
  AddNames(maps.stream, kStreamIntegers, kInteger);
  AddNames(maps.stream, kStreamReals, kReal);
  AddNames(maps.stream, kStreamTexts, kText);
  return maps;
}

// White space or punctuation in the classic locale.
bool IsListSeparator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Signs and the decimal point fall in these ranges, so "-5" yields 5 and "1.5" yields 1 and 5.
  // Bytes from 0x80 up are no separators; they stay in their piece and make it fail to parse.
  return (byte >= 0x09 && byte <= 0x0d) || byte == ' ' || (byte >= 0x21 && byte <= 0x2f) ||
         (byte >= 0x3a && byte <= 0x40) || (byte >= 0x5b && byte <= 0x60) || (byte >= 0x7b && byte <= 0x7e);
}

// The numbers of a "requiredBandwidths" text in order; false when a piece is
// not a whole 32-bit integer.
bool SplitBandwidths(std::string_view text, std::vector<int32_t>& numbers) {
  size_t start = 0;
  while (start < text.size()) {
    // Runs of separators are skipped whole, so "100,,200" gives two numbers and no empty piece. A
    // text of separators alone succeeds with an empty list.
    if (IsListSeparator(text[start])) {
      ++start;
      continue;
    }
    size_t end = start;
    while (end < text.size() && !IsListSeparator(text[end])) ++end;
    int32_t number = 0;
    // Numbers found earlier stay in the vector: "100,2x" stores 100 and then fails, so the result
    // must be checked before the list is used. "3000000000" fails too, being above 2147483647.
    if (!ParseWholeInt32(text.substr(start, end - start), number)) return false;
    numbers.push_back(number);
    start = end;
  }
  return true;
}

bool HasBandwidthTable(int32_t metadataType) {
  return metadataType == 1 || metadataType == 4 || metadataType == 10 || metadataType == 12;
}

}  // namespace

const AttributeTypeMap& MediaAttributeMaps::map(int32_t number) const {
  // The numbers have gaps: 2 or 4 throws just as 99 does. The reference points into this object
  // and lives no longer than it.
  switch (number) {
    case kItemMap:
      return item;
    case kMediaMap:
      return media;
    case kPartMap:
      return part;
    case kStreamMap:
      return stream;
    default:
      throw std::out_of_range("no media attribute map " + std::to_string(number));
  }
}

const MediaAttributeMaps& MediaAttributeCatalogue() {
  // Built once under the static-initialisation guard.
  static const MediaAttributeMaps catalogue = BuildCatalogue();
  return catalogue;
}

int32_t LookupRequiredBandwidth(int32_t metadataType, std::string_view requiredBandwidths, int32_t version,
                                int32_t window) {
  // Tested before the parse, so a part without an analysis costs nothing. The unknown answer is
  // the largest 32-bit integer and so compares at or above every real entry.
  if (version <= 0 || requiredBandwidths.empty()) return kUnknownRequiredBandwidth;
  // The text comes from the main server: a malformed list cannot answer,
  // whatever the type and version.
  std::vector<int32_t> bandwidths;
  if (!SplitBandwidths(requiredBandwidths, bandwidths)) return kUnknownRequiredBandwidth;
  if (!HasBandwidthTable(metadataType) || version > 6) return kUnknownRequiredBandwidth;
  // Ends as the index of the last window size not above the requested one, which relies on the
  // sizes rising. Window 30000 covers 5000, 10000 and 25000, so position goes from -1 to 2; window
  // 4999 leaves it at -1.
  ptrdiff_t position = -1;
  for (const int32_t size : kBandwidthWindows) {
    if (size <= window) ++position;
  }
  // A list may be shorter than the table of sizes. With three entries and window 60000 the
  // position is 3, and the answer is unknown rather than the last entry.
  if (position < 0 || static_cast<size_t>(position) >= bandwidths.size()) return kUnknownRequiredBandwidth;
  return bandwidths[static_cast<size_t>(position)];
}
