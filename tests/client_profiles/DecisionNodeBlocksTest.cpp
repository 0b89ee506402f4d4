// Records made side by side in a decision's blocks keep the lifetimes of
// ordinary shared_ptr records: each lives while it is held, after the scope,
// the other records and the thread that made it are gone. Run under
// AddressSanitizer, a block freed or taken again too early, or never freed,
// shows here.
#include "client_profiles/DecisionNodeBlocks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/DecisionReason.h"

namespace {

// Long enough to live outside the string: the record's own memory is not all.
std::string NodeText(int index) { return "implementation-name-of-record-" + std::to_string(index); }

// Shaped like a stream decision: texts, numbers and a record it holds.
struct StreamLikeRecord {
  explicit StreamLikeRecord(int index) : encoder(NodeText(index)), bitrate(index) {}
  std::string encoder;
  int bitrate = 0;
  std::array<std::byte, 400> rest{};
  std::shared_ptr<const std::string> target;
};

std::shared_ptr<StreamLikeRecord> MadeRecord(int index) {
  auto record = MakeDecisionNode<StreamLikeRecord>(index);
  record->target = MakeDecisionNode<const std::string>(NodeText(index + 1000));
  return record;
}

void ExpectRecord(const StreamLikeRecord& record, int index) {
  EXPECT_EQ(record.encoder, NodeText(index));
  EXPECT_EQ(record.bitrate, index);
  ASSERT_TRUE(record.target);
  EXPECT_EQ(*record.target, NodeText(index + 1000));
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
  std::vector<std::shared_ptr<StreamLikeRecord>> kept;
  {
    const DecisionNodeScope scope;
    std::vector<std::shared_ptr<StreamLikeRecord>> all;
    for (int index = 0; index < kRecords; ++index) all.push_back(MadeRecord(index));
    for (int index = 0; index < kRecords; index += 2) kept.push_back(all[static_cast<std::size_t>(index)]);
    // Released newest first: blocks made later go before earlier ones.
    while (!all.empty()) all.pop_back();
  }
  // Records of a later decision take the spare block, not one still in use.
  std::vector<std::shared_ptr<StreamLikeRecord>> later;
  {
    const DecisionNodeScope scope;
    for (int index = 0; index < 8; ++index) later.push_back(MadeRecord(-index));
  }
  for (std::size_t at = 0; at < kept.size(); ++at) ExpectRecord(*kept[at], static_cast<int>(at) * 2);
  for (std::size_t at = 0; at < later.size(); ++at) ExpectRecord(*later[at], -static_cast<int>(at));
  // The oldest released first, then the rest.
  kept.erase(kept.begin());
  for (std::size_t at = 0; at < kept.size(); ++at) ExpectRecord(*kept[at], static_cast<int>(at + 1) * 2);
}

TEST(DecisionNodeBlocksTest, RecordsReleasedOnOtherThreadsWhileTheMakerGoesOn) {
  std::vector<std::shared_ptr<StreamLikeRecord>> handedOver;
  std::vector<std::thread> releasers;
  {
    const DecisionNodeScope scope;
    for (int index = 0; index < 24; ++index) handedOver.push_back(MadeRecord(index));
    // Half released elsewhere while this thread still fills the block.
    for (int index = 0; index < 24; index += 2) {
      releasers.emplace_back([record = std::move(handedOver[static_cast<std::size_t>(index)]), index]() mutable {
        ExpectRecord(*record, index);
        record.reset();
      });
    }
    for (int index = 24; index < 30; ++index) handedOver.push_back(MadeRecord(index));
  }
  for (std::thread& releaser : releasers) releaser.join();
  for (int index = 1; index < 30; ++index) {
    if (index < 24 && index % 2 == 0) continue;
    ExpectRecord(*handedOver[static_cast<std::size_t>(index)], index);
  }
  // The last holders on a thread of their own, which then decides itself
  // and ends with a spare block.
  std::thread([records = std::move(handedOver)]() mutable {
    records.clear();
    const DecisionNodeScope scope;
    ExpectRecord(*MadeRecord(3), 3);
  }).join();
}

TEST(DecisionNodeBlocksTest, NestedScopeLeavesTheOuterOneOpenAndRecordsWithoutScopeAreOrdinary) {
  std::shared_ptr<StreamLikeRecord> before;
  std::shared_ptr<StreamLikeRecord> inner;
  std::shared_ptr<StreamLikeRecord> afterInner;
  {
    const DecisionNodeScope outer;
    before = MadeRecord(1);
    {
      const DecisionNodeScope nested;
      inner = MadeRecord(2);
    }
    afterInner = MadeRecord(3);
  }
  const auto outside = MadeRecord(4);
  before.reset();
  afterInner.reset();
  ExpectRecord(*inner, 2);
  ExpectRecord(*outside, 4);
}

TEST(DecisionNodeBlocksTest, RecordsTooLargeOrTooAlignedForABlockAreMadeApart) {
  std::shared_ptr<LargeRecord> large;
  std::shared_ptr<OverAlignedRecord> aligned;
  std::shared_ptr<StreamLikeRecord> small;
  {
    const DecisionNodeScope scope;
    small = MadeRecord(5);
    large = MakeDecisionNode<LargeRecord>();
    aligned = MakeDecisionNode<OverAlignedRecord>();
  }
  small.reset();
  EXPECT_EQ(large->text, NodeText(7));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned.get()) % alignof(OverAlignedRecord), 0U);
  EXPECT_EQ(aligned->value, 42);
}

TEST(DecisionNodeBlocksTest, ReasonsMadeInADecisionKeepTheirTextsAfterIt) {
  DecisionReason kept;
  {
    const DecisionNodeScope scope;
    const DecisionReason dropped = ReasonNoVideoProfile("http", "mkv", NodeText(1));
    kept = ReasonNoImplementation(1, "encoder", NodeText(2));
  }
  // A later decision's records do not take the kept reason's room.
  {
    const DecisionNodeScope scope;
    ExpectRecord(*MadeRecord(9), 9);
  }
  ASSERT_TRUE(kept.text);
  EXPECT_EQ(kept.text->translate(std::locale::classic()),
            "Cannot convert this item. Implementation for video encoder '" + NodeText(2) + "' not found.");
}

}  // namespace
