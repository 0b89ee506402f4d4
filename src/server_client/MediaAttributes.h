// What the system knows about the main server's media attributes: the kind of
// the attributes of items, media, parts and streams, and the bandwidth table
// that deep analysis stores on a part.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "server_client/AttributeType.h"

// Attribute name (compared byte by byte) to its kind.
using AttributeTypeMap = std::map<std::string, AttributeType, std::less<>>;

// The catalogue's four maps. The object classes add the map of their kind to
// their own attribute-type tables, naming it by its number.
struct MediaAttributeMaps {
  static constexpr int32_t kItemMap = 1;
  static constexpr int32_t kMediaMap = 3;
  static constexpr int32_t kPartMap = 5;
  static constexpr int32_t kStreamMap = 8;

  AttributeTypeMap item;
  AttributeTypeMap media;
  AttributeTypeMap part;
  AttributeTypeMap stream;

  // The map with the given number. REQUIRES: number is one of the k...Map
  // constants (any other number throws std::out_of_range).
  const AttributeTypeMap& map(int32_t number) const;
};

// The process-wide catalogue, built on the first call (thread-safe) and never
// changed afterwards.
const MediaAttributeMaps& MediaAttributeCatalogue();

// The window sizes of a "requiredBandwidths" list, smallest first: entry i of
// the list is the bandwidth needed over window i.
inline constexpr int32_t kBandwidthWindows[] = {5000, 10000, 25000, 50000, 75000, 100000, 250000, 500000};

// The answer of LookupRequiredBandwidth when the table cannot give one.
inline constexpr int32_t kUnknownRequiredBandwidth = 2147483647;

// The bandwidth a part needs over `window`, read from its "requiredBandwidths"
// text (numbers separated by white space or punctuation) stored by deep
// analysis `version`. Answers the entry of the largest window size not above
// `window` for movies, episodes, tracks and clips (metadata types 1, 4, 10,
// 12) analysed by versions 1 to 6; kUnknownRequiredBandwidth in every other
// case, including a list with an entry that is not a 32-bit integer.
int32_t LookupRequiredBandwidth(int32_t metadataType, std::string_view requiredBandwidths, int32_t version,
                                int32_t window);
