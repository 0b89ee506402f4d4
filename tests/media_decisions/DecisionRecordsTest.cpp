/*
 * Checks the records that hold a decision: the initial values of a stream decision, the kind
 * derived from a part's two reasons, and the lists of versions, parts and streams. The list test
 * analyzes a generated movie once as a whole and then once for each version through the same
 * fixture, changing only the options between the runs. The two results have to agree entry by
 * entry.
 */
#include "media_decisions/MediaStreamDecisionInfo.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client_profiles/ClientProfileReader.h"
#include "media_decisions/DecisionCode.h"
#include "media_decisions/MediaDecision.h"
#include "server_client/TarnStream.h"
#include "support/MediaDecisionFixtures.h"

TEST(DecisionRecordsTest, StreamDecisionStartsAsDirectPlayWithUnsetOutputs) {
  auto stream = std::make_shared<TarnStream>();
  stream->set("streamType", 2);
  const MediaStreamDecisionInfo decision(stream);
  EXPECT_EQ(decision.streamType, 2);
  // Minus one is the initial decision, which stands for direct play.
  EXPECT_EQ(decision.decision, -1);
  EXPECT_EQ(decision.location, 0);
  EXPECT_EQ(decision.quality, 99);
  // The largest `int32_t` marks a bitrate or level that has not been set, so code that adds up or
  // compares bitrates has to allow for it.
  EXPECT_EQ(decision.bitrate, 2147483647);
  EXPECT_EQ(decision.level, 2147483647);
  EXPECT_TRUE(decision.vbr);
  EXPECT_FALSE(decision.dummy);
  EXPECT_FALSE(decision.gpu.has_value());
  EXPECT_EQ(MediaStreamDecisionInfo(nullptr).streamType, -1);
  // A stream without the attribute gives the same type as no stream at all.
  EXPECT_EQ(MediaStreamDecisionInfo(std::make_shared<TarnStream>()).streamType, -1);
}

TEST(DecisionRecordsTest, PartKindFollowsTheReasons) {
  EXPECT_EQ(PartDecisionKind(0, 0), 0);
  // A reason against conversion does not matter while direct play has none: the kind stays 0. It
  // becomes 1 when only direct play is refused, and 2 when both are.
  EXPECT_EQ(PartDecisionKind(0, kDecisionNoImplementation), 0);
  EXPECT_EQ(PartDecisionKind(kDecisionDirectPlayRefused, 0), 1);
  EXPECT_EQ(PartDecisionKind(kDecisionFileMissing, kDecisionFileMissing), 2);
}

// The records keep a few versions, parts and streams in place and the rest
// elsewhere: a decision over more of each than that still records every one,
// in order, each as the decision of that version alone records it.
TEST(DecisionRecordsTest, ListsLongerThanTheirInPlaceRoomHoldEveryEntryInOrder) {
  MediaDecisionFixture fixture;
  ClientProfileFile file{std::string(MEDIA_DECISION_FIXTURES) + "/tv_profile.xml", {}};
  ASSERT_TRUE(ClientProfileReader::read(file));
  ASSERT_EQ(file.profiles.size(), 1u);
  // The reader hands out const profiles, so the cast is needed to store this one in the fixture.
  fixture.profile = std::const_pointer_cast<ClientProfile>(file.profiles.front());

  // Three versions, the last with two parts; six streams a part (more than
  // the four kept in place), the codecs differing between versions.
  const char* const codecs[][2] = {{"h264", "aac"}, {"hevc", "dca"}, {"mpeg4", "mp3"}};
  std::string xml = R"(<Video title="Film" duration="5400000">)";
  for (int version = 0; version < 3; ++version) {
    const std::string video = codecs[version][0];
    const std::string audio = codecs[version][1];
    xml += "<Media id=\"" + std::to_string(version + 1) + "\" container=\"mkv\" videoCodec=\"" + video +
           "\" audioCodec=\"" + audio + "\">";
    // Only the last version gets a second part, which makes the part ids 0, 10, 20 and 21.
    for (int part = 0; part < (version == 2 ? 2 : 1); ++part) {
      xml += "<Part id=\"" + std::to_string(version * 10 + part) + "\" container=\"mkv\" size=\"1000000\" "
             "duration=\"2700000\" exists=\"1\" accessible=\"1\">"
             "<Stream streamType=\"1\" index=\"0\" codec=\"" + video + "\" width=\"1920\" height=\"1080\"/>"
             "<Stream streamType=\"2\" index=\"1\" codec=\"" + audio + "\" channels=\"2\" selected=\"1\"/>"
             "<Stream streamType=\"2\" index=\"2\" codec=\"ac3\" channels=\"6\"/>"
             "<Stream streamType=\"3\" index=\"3\" codec=\"srt\" format=\"srt\"/>"
             "<Stream streamType=\"3\" index=\"4\" codec=\"pgs\" format=\"pgs\" selected=\"1\"/>"
             "<Stream streamType=\"3\" index=\"5\" codec=\"ass\" format=\"ass\"/></Part>";
    }
    xml += "</Media>";
  }
  xml += "</Video>";
  fixture.setItem(ItemType::Movie, xml);
  // Minus one asks for all parts of a version rather than a single one.
  fixture.options.partIndex = -1;

  const auto all = AnalyzeMetadataItem(fixture.context());
  ASSERT_TRUE(all);
  const auto& media = fixture.item->media();
  ASSERT_EQ(all->mediaDecisions.size(), media.size());
  for (size_t version = 0; version < media.size(); ++version) {
    SCOPED_TRACE(version);
    const MediaItemDecisionInfo& recorded = *all->mediaDecisions[version];
    EXPECT_EQ(recorded.media, media[version]);
    // Limits the next analysis to one version. The context is requested again afterwards so that
    // it reflects the changed option.
    fixture.options.mediaIndex = static_cast<int32_t>(version);
    const auto alone = AnalyzeMetadataItem(fixture.context());
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->mediaDecisions.size(), 1u);
    const MediaItemDecisionInfo& expected = *alone->mediaDecisions.front();
    // The lengths are asserted before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(recorded.partDecisions.size(), media[version]->parts().size());
    ASSERT_EQ(recorded.partDecisions.size(), expected.partDecisions.size());
    for (size_t part = 0; part < recorded.partDecisions.size(); ++part) {
      const MediaPartDecisionInfo& got = *recorded.partDecisions[part];
      const MediaPartDecisionInfo& want = *expected.partDecisions[part];
      EXPECT_EQ(got.part, media[version]->parts()[part]);
      EXPECT_EQ(got.kind, want.kind);
      ASSERT_EQ(got.streamDecisions.size(), want.streamDecisions.size());
      // Guards the premise of the test: with fewer entries than the generated six, the list might
      // never outgrow its in-place room.
      EXPECT_GE(got.streamDecisions.size(), 6u);
      for (size_t stream = 0; stream < got.streamDecisions.size(); ++stream) {
        EXPECT_EQ(got.streamDecisions[stream]->stream, want.streamDecisions[stream]->stream);
        EXPECT_EQ(got.streamDecisions[stream]->decision, want.streamDecisions[stream]->decision);
      }
      // The selected streams' decisions are entries of the list.
      for (const auto* slot : {&got.videoDecision, &got.audioDecision, &got.subtitleDecision}) {
        // A slot may be empty, and then there is nothing to look for.
        if (!*slot) continue;
        bool listed = false;
        // Compares pointers, so an equal copy of the decision would not count as listed.
        for (const auto& entry : got.streamDecisions) listed = listed || entry == *slot;
        EXPECT_TRUE(listed);
      }
    }
  }
}
