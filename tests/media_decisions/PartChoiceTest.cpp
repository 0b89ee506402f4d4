// The choice of a media decision's part (PartChoice.cpp).
#include "media_decisions/MediaItemDecisionInfo.h"

#include <memory>

#include <gtest/gtest.h>

#include "client_profiles/DecisionReason.h"
#include "support/LogCapture.h"

namespace {

// Only a nonzero direct play code gets a text, so a copied text can be told from the empty one of
// a part that has no reason against direct play.
std::shared_ptr<MediaPartDecisionInfo> PartWithReasons(int32_t directPlayCode, int32_t transcodeCode) {
  auto part = std::make_shared<MediaPartDecisionInfo>(nullptr, nullptr, "http");
  part->directPlayReason.code = directPlayCode;
  if (directPlayCode != 0) part->directPlayReason.text = ReasonDirectPlayDisabled().text;
  part->transcodeReason.code = transcodeCode;
  return part;
}

TEST(PartChoiceTest, ChoosesByIndexAndCopiesTheReasons) {
  MediaItemDecisionInfo media(nullptr, nullptr, 0);
  const auto first = PartWithReasons(0, 0);
  const auto second = PartWithReasons(3000, 4005);
  media.partDecisions = {first, second};
  ASSERT_TRUE(media.selectPart(1));
  EXPECT_EQ(media.chosenPart, second);
  EXPECT_EQ(media.directPlayReason.code, 3000);
  EXPECT_EQ(media.directPlayReason.text, second->directPlayReason.text);
  EXPECT_EQ(media.transcodeReason.code, 4005);
  // Choosing again replaces the earlier choice: -1 takes the first part, whose code 0 has to
  // overwrite the 3000 copied a moment ago.
  ASSERT_TRUE(media.selectPart(-1));
  EXPECT_EQ(media.chosenPart, first);
  EXPECT_EQ(media.directPlayReason.code, 0);

  // A single part is chosen whatever the index.
  MediaItemDecisionInfo single(nullptr, nullptr, 5);
  single.partDecisions = {second};
  EXPECT_TRUE(single.selectPart(5));
  EXPECT_EQ(single.chosenPart, second);
}

TEST(PartChoiceTest, FailsWithoutPartsOrOutOfRange) {
  // The capture must exist before selectPart runs, since the counts at the end cover what these
  // calls log.
  const LogCapture log;
  MediaItemDecisionInfo none(nullptr, nullptr, 0);
  EXPECT_FALSE(none.selectPart(0));
  MediaItemDecisionInfo two(nullptr, nullptr, 3);
  two.partDecisions = {PartWithReasons(0, 0), PartWithReasons(0, 0)};
  // With two parts the last valid index is 1. The value -1 still means the first part, so -2 is
  // the first negative index to fail, and a failed choice leaves chosenPart null.
  EXPECT_FALSE(two.selectPart(3));
  EXPECT_FALSE(two.selectPart(-2));
  EXPECT_EQ(two.chosenPart, nullptr);
  EXPECT_EQ(log.count("MDE: No part decision to choose from"), 1u);
  EXPECT_EQ(log.count("MDE: Invalid partIndex parameter: 3"), 1u);
  EXPECT_EQ(log.count("MDE: Invalid partIndex parameter: -2"), 1u);
}

}  // namespace
