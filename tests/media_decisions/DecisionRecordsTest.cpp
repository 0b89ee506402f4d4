#include "media_decisions/MediaStreamDecisionInfo.h"

#include <memory>

#include <gtest/gtest.h>

#include "media_decisions/DecisionCode.h"
#include "server_client/TarnStream.h"

TEST(DecisionRecordsTest, StreamDecisionStartsAsDirectPlayWithUnsetOutputs) {
  auto stream = std::make_shared<TarnStream>();
  stream->set("streamType", 2);
  const MediaStreamDecisionInfo decision(stream);
  EXPECT_EQ(decision.streamType, 2);
  EXPECT_EQ(decision.decision, -1);
  EXPECT_EQ(decision.location, 0);
  EXPECT_EQ(decision.quality, 99);
  EXPECT_EQ(decision.bitrate, 2147483647);
  EXPECT_EQ(decision.level, 2147483647);
  EXPECT_TRUE(decision.vbr);
  EXPECT_FALSE(decision.dummy);
  EXPECT_FALSE(decision.gpu.has_value());
  EXPECT_EQ(MediaStreamDecisionInfo(nullptr).streamType, -1);
  EXPECT_EQ(MediaStreamDecisionInfo(std::make_shared<TarnStream>()).streamType, -1);
}

TEST(DecisionRecordsTest, PartKindFollowsTheReasons) {
  EXPECT_EQ(PartDecisionKind(0, 0), 0);
  EXPECT_EQ(PartDecisionKind(0, kDecisionNoImplementation), 0);
  EXPECT_EQ(PartDecisionKind(kDecisionDirectPlayRefused, 0), 1);
  EXPECT_EQ(PartDecisionKind(kDecisionFileMissing, kDecisionFileMissing), 2);
}
