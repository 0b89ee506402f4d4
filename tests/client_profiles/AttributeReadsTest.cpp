#include "client_profiles/AttributeReads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server_client/PropertyContainer.h"

namespace {

TEST(AttributeReadSlots, OneCodePerNameByteForByte) {
  const uint8_t codec = AttributeReadSlotOf("codec");
  ASSERT_NE(codec, kNoAttributeReadSlot);
  EXPECT_LT(codec, kAttributeReadSlots);
  EXPECT_EQ(AttributeReadSlotOf(std::string("codec")), codec);
  // Names differing in case, or only in the middle, are different names.
  EXPECT_NE(AttributeReadSlotOf("Codec"), codec);
  EXPECT_NE(AttributeReadSlotOf("height"), AttributeReadSlotOf("heyght"));
  EXPECT_EQ(AttributeReadSlotOf(""), kNoAttributeReadSlot);
}

// Each object keeps its own values, also past the objects it has rows for,
// and an absent or empty attribute reads as "".
TEST(AttributeReads, EachObjectReadsItsOwnValues) {
  const uint8_t width = AttributeReadSlotOf("width");
  const uint8_t height = AttributeReadSlotOf("height");
  std::vector<std::unique_ptr<PropertyContainer>> objects;
  for (int i = 0; i < 12; ++i) {
    auto object = std::make_unique<PropertyContainer>();
    object->set("width", std::to_string(100 + i));
    if (i % 3 != 0) object->set("height", i % 3 == 1 ? std::to_string(200 + i) : std::string());
    objects.push_back(std::move(object));
  }
  AttributeReads reads;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 12; ++i) {
      SCOPED_TRACE("object " + std::to_string(i) + ", round " + std::to_string(round));
      const PropertyContainer& object = *objects[static_cast<size_t>(i)];
      EXPECT_EQ(reads.read(object, width, "width"), std::to_string(100 + i));
      EXPECT_EQ(reads.read(object, height, "height"), i % 3 == 1 ? std::to_string(200 + i) : std::string());
    }
  }
}

}  // namespace
