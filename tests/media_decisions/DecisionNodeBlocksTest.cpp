// Records made side by side in a decision's blocks keep the lifetimes of
// ordinary shared_ptr records: each lives while it is held, after the scope,
// the other records and the thread that made it are gone. Run under
// AddressSanitizer, a block freed too early or never freed shows here.
#include "media_decisions/DecisionNodeBlocks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_decisions/AudioVideoProfile.h"
#include "media_decisions/MediaStreamDecisionInfo.h"

namespace {

// Long enough to live outside the string: the record's own memory is not all.
std::string NodeText(int index) { return "implementation-name-of-record-" + std::to_string(index); }

std::shared_ptr<MediaStreamDecisionInfo> MadeStreamRecord(int index) {
  auto record = MakeDecisionNode<MediaStreamDecisionInfo>(nullptr);
  record->encoder = NodeText(index);
  record->bitrate = index;
  record->target = AudioVideoProfile::MakeVideo("http", "mpegts", NodeText(index + 1000));
  return record;
}

void ExpectStreamRecord(const MediaStreamDecisionInfo& record, int index) {
  EXPECT_EQ(record.encoder, NodeText(index));
  EXPECT_EQ(record.bitrate, index);
  ASSERT_TRUE(record.target);
  EXPECT_EQ(record.target->videoCodec, NodeText(index + 1000));
  EXPECT_EQ(record.target->container, "mpegts");
}

struct LargeRecord {
  std::array<std::byte, decision_nodes::kBlockBytes + 64> bytes{};
  std::string text = NodeText(7);
};

struct OverAlignedRecord {
  alignas(64) int value = 42;
};

TEST(DecisionNodeBlocksTest, RecordsOutliveTheirScopeAndOneAnotherInAnyOrder) {
  // Enough records for several blocks; every other one kept past the scope.
  constexpr int kRecords = 40;
  std::vector<std::shared_ptr<MediaStreamDecisionInfo>> kept;
  {
    const DecisionNodeScope scope;
    std::vector<std::shared_ptr<MediaStreamDecisionInfo>> all;
    for (int index = 0; index < kRecords; ++index) all.push_back(MadeStreamRecord(index));
    for (int index = 0; index < kRecords; index += 2) kept.push_back(all[static_cast<std::size_t>(index)]);
    // Released newest first: blocks made later go before earlier ones.
    while (!all.empty()) all.pop_back();
  }
  // Records made after the scope come from elsewhere and leave these alone.
  const auto after = MadeStreamRecord(-1);
  for (std::size_t at = 0; at < kept.size(); ++at) ExpectStreamRecord(*kept[at], static_cast<int>(at) * 2);
  ExpectStreamRecord(*after, -1);
  // The oldest released first, then the rest.
  kept.erase(kept.begin());
  for (std::size_t at = 0; at < kept.size(); ++at) ExpectStreamRecord(*kept[at], static_cast<int>(at + 1) * 2);
}

TEST(DecisionNodeBlocksTest, RecordsReleasedOnOtherThreadsWhileTheMakerGoesOn) {
  std::vector<std::shared_ptr<MediaStreamDecisionInfo>> handedOver;
  std::vector<std::thread> releasers;
  {
    const DecisionNodeScope scope;
    for (int index = 0; index < 24; ++index) handedOver.push_back(MadeStreamRecord(index));
    // Half released elsewhere while this thread still fills the block.
    for (int index = 0; index < 24; index += 2) {
      releasers.emplace_back([record = std::move(handedOver[static_cast<std::size_t>(index)]), index]() mutable {
        ExpectStreamRecord(*record, index);
        record.reset();
      });
    }
    for (int index = 24; index < 30; ++index) handedOver.push_back(MadeStreamRecord(index));
  }
  for (std::thread& releaser : releasers) releaser.join();
  for (int index = 1; index < 30; ++index) {
    if (index < 24 && index % 2 == 0) continue;
    ExpectStreamRecord(*handedOver[static_cast<std::size_t>(index)], index);
  }
  // The last holders on a thread of their own, after the maker is done.
  std::thread([records = std::move(handedOver)]() mutable { records.clear(); }).join();
}

TEST(DecisionNodeBlocksTest, NestedScopeLeavesTheOuterOneOpenAndRecordsWithoutScopeAreOrdinary) {
  std::shared_ptr<MediaStreamDecisionInfo> before;
  std::shared_ptr<MediaStreamDecisionInfo> inner;
  std::shared_ptr<MediaStreamDecisionInfo> afterInner;
  {
    const DecisionNodeScope outer;
    before = MadeStreamRecord(1);
    {
      const DecisionNodeScope nested;
      inner = MadeStreamRecord(2);
    }
    afterInner = MadeStreamRecord(3);
  }
  const auto outside = MadeStreamRecord(4);
  before.reset();
  afterInner.reset();
  ExpectStreamRecord(*inner, 2);
  ExpectStreamRecord(*outside, 4);
}

TEST(DecisionNodeBlocksTest, RecordsTooLargeOrTooAlignedForABlockAreMadeApart) {
  std::shared_ptr<LargeRecord> large;
  std::shared_ptr<OverAlignedRecord> aligned;
  std::shared_ptr<MediaStreamDecisionInfo> small;
  {
    const DecisionNodeScope scope;
    small = MadeStreamRecord(5);
    large = MakeDecisionNode<LargeRecord>();
    aligned = MakeDecisionNode<OverAlignedRecord>();
  }
  small.reset();
  EXPECT_EQ(large->text, NodeText(7));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned.get()) % alignof(OverAlignedRecord), 0U);
  EXPECT_EQ(aligned->value, 42);
}

}  // namespace
