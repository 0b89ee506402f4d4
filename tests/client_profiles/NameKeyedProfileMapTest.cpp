/*
 * Checks a map from codec names to shared records, and the two lookups that fall back to the
 * record filed under "*". FilledTable builds a table of a chosen size, and the parameterized tests
 * run over it at several sizes, adding the star record themselves. One lookup gives a plain
 * pointer and the other a shared one, so results are compared by identity, not by content.
 */
#include "client_profiles/NameKeyedProfileMap.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/CodecProfile.h"

namespace {

using CodecTable = NameKeyedProfileMap<CodecProfile>;

// A table of `count` names ("c00", "c01", ...) filed in reverse order, each
// with a record of its own, and "H264" and "h264" told apart by case.
struct FilledTable {
  explicit FilledTable(int count) {
    // Counting down files the names against their sorted order, so the byte order checked later
    // cannot come from insertion.
    for (int i = count - 1; i >= 0; --i) {
      const std::string name = (i < 10 ? "c0" : "c") + std::to_string(i);
      table[name] = std::make_shared<CodecProfile>();
    }
    table["h264"] = lower;
    table["H264"] = upper;
  }
  CodecTable table;
  std::shared_ptr<const CodecProfile> lower = std::make_shared<CodecProfile>();
  std::shared_ptr<const CodecProfile> upper = std::make_shared<CodecProfile>();
  // Left out of the table here, so that a test can look up missing names both before and after
  // filing it.
  std::shared_ptr<const CodecProfile> star = std::make_shared<CodecProfile>();
};

// Both ways of searching: a table of a few entries, and a larger one.
class NameKeyedProfileMapTest : public testing::TestWithParam<int> {};

TEST_P(NameKeyedProfileMapTest, FindsExactNamesThenTheStarRecord) {
  FilledTable filled(GetParam());
  CodecTable& table = filled.table;
  EXPECT_EQ(FindProfileRecordByName(table, "h264"), filled.lower.get());
  EXPECT_EQ(FindProfileRecordByName(table, "H264"), filled.upper.get());
  if (GetParam() > 0) {
    EXPECT_EQ(FindProfileRecordByName(table, "c00"), table.at("c00").get());
  }
  EXPECT_EQ(FindProfileRecordByName(table, "hevc"), nullptr);
  EXPECT_EQ(FindProfileRecordByName(table, ""), nullptr);
  // A beginning of a filed name and a longer form of it must both miss, so comparison covers the
  // whole length.
  EXPECT_EQ(FindProfileRecordByName(table, "h26"), nullptr);
  EXPECT_EQ(FindProfileRecordByName(table, "h2645"), nullptr);

  table["*"] = filled.star;
  EXPECT_EQ(FindProfileByName(table, "hevc"), filled.star);
  EXPECT_EQ(FindProfileByName(table, ""), filled.star);
  EXPECT_EQ(FindProfileByName(table, "h264"), filled.lower);
  EXPECT_EQ(FindProfileRecordByName(table, "H264"), filled.upper.get());
  EXPECT_EQ(FindProfileRecordByName(table, "c0"), filled.star.get());

  // The fallback belongs to the lookup functions alone: count, find and at see no "hevc", and the
  // earlier lookups did not insert it.
  EXPECT_EQ(table.count("*"), 1u);
  EXPECT_EQ(table.count("hevc"), 0u);
  EXPECT_EQ(table.find("hevc"), table.end());
  EXPECT_THROW(table.at("hevc"), std::out_of_range);
}

TEST_P(NameKeyedProfileMapTest, KeepsOneEntryPerNameInByteOrder) {
  FilledTable filled(GetParam());
  CodecTable& table = filled.table;
  table["*"] = filled.star;
  const auto replacement = std::make_shared<CodecProfile>();
  table["h264"] = replacement;
  // The 3 are "h264", "H264" and "*"; size 30 gives 33, as assigning "h264" again replaces its
  // record.
  EXPECT_EQ(table.size(), static_cast<size_t>(GetParam()) + 3);
  EXPECT_EQ(FindProfileRecordByName(table, "h264"), replacement.get());

  std::vector<std::string> names;
  for (const auto& [name, record] : table) names.push_back(name);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  // In ASCII '*' is 42, 'H' 72, 'c' 99 and 'h' 104, which fixes both ends at any size.
  EXPECT_EQ(names.front(), "*");
  EXPECT_EQ(names.back(), "h264");
}

INSTANTIATE_TEST_SUITE_P(Sizes, NameKeyedProfileMapTest, testing::Values(0, 3, 6, 30));

TEST(NameKeyedProfileMapListTest, ListedNamesKeepTheirFirstRecord) {
  const auto first = std::make_shared<CodecProfile>();
  const auto second = std::make_shared<CodecProfile>();
  // A repeated name in the list keeps the earlier record, whereas assigning through the index
  // operator replaces it.
  const CodecTable table = {{"mp3", first}, {"aac", second}, {"mp3", second}};
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("mp3"), first);
  EXPECT_EQ(table.begin()->first, "aac");
}

}  // namespace
