#include "dlna_server/HashedTextMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct MappedNumber {
  int64_t number = 0;
};

std::string MappedText(int index) { return index == 0 ? std::string() : "text " + std::to_string(index); }

// Many texts share each hash (a hash of eight values): a text is found only
// under its own hash and its own text, through growth and through sweeps
// that drop some entries and move the rest and their texts.
TEST(HashedTextMapTest, TextsSharingHashesStayApartThroughGrowthAndSweeps) {
  HashedTextMap<MappedNumber> map;
  constexpr int kCount = 3000;
  const auto hashOf = [](int index) { return static_cast<uint64_t>(index % 8) * 0x9E3779B97F4A7C15ULL; };
  for (int index = 0; index < kCount; ++index) {
    ASSERT_TRUE(map.insertOrAssign(hashOf(index), MappedText(index), {index}));
  }
  // Written again: the value changes, the entry is the same.
  for (int index = 0; index < kCount; index += 3) {
    ASSERT_TRUE(map.insertOrAssign(hashOf(index), MappedText(index), {index + kCount}));
  }
  EXPECT_EQ(map.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(map.eraseIf([](const MappedNumber& value) { return value.number % 2 == 1; }),
            static_cast<std::size_t>(kCount / 2));
  EXPECT_EQ(map.eraseIf([](const MappedNumber&) { return false; }), 0U);
  for (int index = 0; index < kCount; ++index) {
    SCOPED_TRACE("text " + std::to_string(index));
    const int64_t expected = index % 3 == 0 ? index + kCount : index;
    const MappedNumber* found = map.find(hashOf(index), MappedText(index));
    if (expected % 2 == 1) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->number, expected);
    }
    // The same text under another hash, and a text that only begins the same.
    EXPECT_EQ(map.find(hashOf(index + 1), MappedText(index)), nullptr);
    EXPECT_EQ(map.find(hashOf(index), MappedText(index) + "x"), nullptr);
  }
  EXPECT_EQ(map.eraseIf([](const MappedNumber&) { return true; }), kCount / 2U);
  EXPECT_EQ(map.size(), 0U);
  EXPECT_EQ(map.find(hashOf(2), MappedText(2)), nullptr);
}

}  // namespace
