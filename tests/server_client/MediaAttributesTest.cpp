/*
 * Checks the catalogue that gives the AttributeType of a named attribute in its item, media, part
 * and stream maps, and LookupRequiredBandwidth, which picks one number from a list held as text.
 * The catalogue is tested first by the sizes of its maps and then by sample entries, so adding or
 * removing an attribute means changing the counts here.
 */
#include "server_client/MediaAttributes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(MediaAttributesTest, CatalogueMapsHoldTheirEntries) {
  const MediaAttributeMaps& catalogue = MediaAttributeCatalogue();
  EXPECT_EQ(&catalogue, &MediaAttributeCatalogue());  // one process-wide catalogue
  EXPECT_EQ(catalogue.item.size(), 8u);
  EXPECT_EQ(catalogue.media.size(), 3u);
  EXPECT_EQ(catalogue.part.size(), 10u);
  // 65 distinct names: none of the stream lists repeats a name.
  EXPECT_EQ(catalogue.stream.size(), 65u);

  // The enum value serves as the index, so the array relies on the types being numbered 0 to 3.
  // The four expected counts add up to the size checked above: 30 + 15 + 2 + 18 = 65.
  size_t counts[4] = {};
  for (const auto& [name, type] : catalogue.stream) ++counts[static_cast<int>(type)];
  EXPECT_EQ(counts[static_cast<int>(AttributeType::Boolean)], 30u);
  EXPECT_EQ(counts[static_cast<int>(AttributeType::Integer)], 15u);
  EXPECT_EQ(counts[static_cast<int>(AttributeType::Real)], 2u);
  EXPECT_EQ(counts[static_cast<int>(AttributeType::Text)], 18u);
}

TEST(MediaAttributesTest, CatalogueAnswersByMapNumberAndName) {
  struct Case {
    int32_t map;
    const char* name;
    AttributeType expected;
  };
  const Case cases[] = {
      {MediaAttributeMaps::kStreamMap, "forced", AttributeType::Boolean},
      {MediaAttributeMaps::kStreamMap, "frameRate", AttributeType::Real},
      {MediaAttributeMaps::kStreamMap, "codecID", AttributeType::Text},
      {MediaAttributeMaps::kStreamMap, "chromaLocation", AttributeType::Text},
      {MediaAttributeMaps::kStreamMap, "colorRange", AttributeType::Text},
      {MediaAttributeMaps::kStreamMap, "DOVIProfile", AttributeType::Integer},
      {MediaAttributeMaps::kItemMap, "preview", AttributeType::Boolean},
      {MediaAttributeMaps::kItemMap, "chapterSource", AttributeType::Text},
      {MediaAttributeMaps::kItemMap, "viewOffset", AttributeType::Integer},
      {MediaAttributeMaps::kMediaMap, "indirect", AttributeType::Boolean},
      {MediaAttributeMaps::kPartMap, "packetLength", AttributeType::Integer},
      {MediaAttributeMaps::kPartMap, "timeStamp", AttributeType::Boolean},
  };
  const MediaAttributeMaps& catalogue = MediaAttributeCatalogue();
  for (const Case& c : cases) {
    const AttributeTypeMap& map = catalogue.map(c.map);
    const auto it = map.find(c.name);
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(it, map.end()) << c.map << " " << c.name;
    EXPECT_EQ(it->second, c.expected) << c.map << " " << c.name;
  }
  // Names are compared byte by byte.
  EXPECT_EQ(catalogue.stream.count("Forced"), 0u);
  // The stored name is DOVIProfile, as the table above shows.
  EXPECT_EQ(catalogue.stream.count("doviprofile"), 0u);
  // A number that belongs to no map throws instead of giving an empty map.
  EXPECT_THROW(catalogue.map(2), std::out_of_range);
}

TEST(MediaAttributesTest, LookupRequiredBandwidth) {
  // Stands for no answer; it is the largest int32_t, so callers cannot test for zero or a negative
  // number.
  constexpr int32_t kNone = 2147483647;
  struct Case {
    int32_t metadataType;
    const char* list;
    int32_t version;
    int32_t window;
    int32_t expected;
  };
  // Counting from 0, windows of 5000 and 9999 pick position 0, 10000 picks 1, 25000 and 30000 pick
  // 2, 75000 picks 4 and 1000000 picks 7. A list too short for its position gives kNone, not its
  // last entry. Runs of separators count as one, so " ,900\t\n800.." has 800 at position 1. One
  // bad entry spoils the whole list: "900,4294967296" fails at window 5000 although 900 itself is
  // fine, because the second number does not fit.
  const Case cases[] = {
      // The largest window not above the asked one picks the entry.
      {1, "900,800,700,600,500", 3, 30000, 700},
      {1, "900,800,700,600,500", 3, 4999, kNone},
      {1, "900,800,700,600,500", 3, 5000, 900},
      {1, "900,800,700,600,500", 3, 9999, 900},
      {1, "900,800,700,600,500", 3, 75000, 500},
      {1, "900,800,700,600,500", 3, 1000000, kNone},  // position 7 is beyond the list
      {1, "1,2,3,4,5,6,7,8", 3, 1000000, 8},
      {1, "1,2,3,4,5,6,7,8", 3, -1, kNone},
      // Only movies, episodes, tracks and clips, analysed by versions 1 to 6.
      {4, "900,800", 1, 10000, 800},
      {10, "900,800", 6, 10000, 800},
      {12, "900,800", 6, 10000, 800},
      {2, "900,800", 3, 10000, kNone},
      {1, "900,800", 7, 10000, kNone},
      {1, "900,800", 0, 10000, kNone},
      {1, "900,800", -1, 10000, kNone},
      {1, "", 3, 10000, kNone},
      // Any white space or punctuation separates; a minus sign too.
      {1, "900;800 700", 3, 25000, 700},
      {1, "4523,3900, 3200", 3, 25000, 3200},
      {1, " ,900\t\n800..", 3, 10000, 800},
      {1, "900,-800", 3, 10000, 800},
      {1, ",,,", 3, 5000, kNone},
      // A malformed list cannot answer, whatever the type and version.
      {1, "900,abc", 3, 5000, kNone},
      {1, "900,4294967296", 3, 5000, kNone},
      {1, "900,80x0", 3, 5000, kNone},
      {2, "900,abc", 3, 5000, kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupRequiredBandwidth(c.metadataType, c.list, c.version, c.window), c.expected)
        << "type " << c.metadataType << " list '" << c.list << "' version " << c.version << " window "
        << c.window;
  }
}

}  // namespace
