// Bandwidth estimates of part and stream decisions (RequiredBandwidth.cpp).
#include "media_decisions/MediaPartDecisionInfo.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/TarnStream.h"
#include "support/TestObjects.h"

namespace {

using Decision = MediaStreamDecisionInfo;
// The largest int32_t stands for a figure that is not known. Results too large for the type end at
// the same value, so a caller cannot tell the two apart.
constexpr int32_t kNone = 2147483647;
constexpr int32_t kMovieType = 1;

// The type and the list are put on the stream first, so they are already there when the decision
// is built from it. A bitrate of kNone means the decision has no figure of its own, and empty
// attributes leave the list off the stream.
std::shared_ptr<Decision> StreamDecision(int32_t type, int32_t decision, int32_t bitrate,
                                         const std::string& attributes = "") {
  auto stream = std::make_shared<TarnStream>();
  stream->set("streamType", type);
  if (!attributes.empty()) stream->set("requiredBandwidths", attributes);
  auto made = std::make_shared<Decision>(stream);
  made->decision = decision;
  made->bitrate = bitrate;
  return made;
}

// In these tests kind 0 is direct play and kind 1 a conversion. The kind decides which sources an
// estimate may use.
MediaPartDecisionInfo Part(const std::string& partXml, int32_t kind) {
  MediaPartDecisionInfo part(nullptr, MakeTestPart(partXml), "http");
  part.kind = kind;
  return part;
}

TEST(RequiredBandwidthTest, DirectPlayFromFileSizeOrTheAnalysedList) {
  auto part = Part(R"(<Part size="1000000" duration="8000" deepAnalysisVersion="3"
                           requiredBandwidths="4000,3500,3000,2500,2000,1800,1600,1500"/>)",
                   0);
  // A size of 1000000 bytes is 8000000 bits, which over 8000 ms gives 1000 kbit/s. The true flag
  // selects this figure. With false the list is read by window: 5000 takes the first entry and
  // 26000 the third.
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, true), 1000);
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, false), 4000);
  EXPECT_EQ(part.requiredBandwidth(26000, kMovieType, false), 3000);
  // A conversion looks at neither.
  part.kind = 1;
  // With no stream decisions the sum is empty, which gives 0 and not kNone.
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, true), 0);
}

TEST(RequiredBandwidthTest, SumOfTheDeliveredStreams) {
  auto part = Part(R"(<Part bitrate="9000" deepAnalysisVersion="3"/>)", 1);
  part.streamDecisions = {StreamDecision(1, Decision::kTranscode, 3000), StreamDecision(2, Decision::kCopy, 192),
                          // Neither copied nor converted: left out.
                          StreamDecision(3, Decision::kExcluded, kNone)};
  // A converted stream counts with its bitrate and a copied one with twice its own, so the total
  // is 3384. The kNone of the excluded stream does not make the sum unknown.
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, false), 3000 + 2 * 192);

  // A copied stream with an analysed list takes its entry for its share of
  // the window, never below the smallest window (its share here is 312).
  part.streamDecisions[1] = StreamDecision(2, Decision::kCopy, kNone, "200,150,100,90,80,70,60,50");
  // The list entry is taken as it is, not doubled, and the missing bitrate no longer matters.
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, false), 3000 + 200);

  // A dummy stream needs 40; a converted subtitle without a bitrate its
  // subtitle bandwidth.
  auto dummy = std::make_shared<Decision>(nullptr);
  dummy->dummy = true;
  dummy->decision = Decision::kTranscode;
  // There is no stream to give the type, so it is set on the decision itself.
  auto subtitle = std::make_shared<Decision>(nullptr);
  subtitle->streamType = 3;
  subtitle->decision = Decision::kTranscode;
  part.streamDecisions = {StreamDecision(1, Decision::kTranscode, 3000), dummy, subtitle};
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, false), 3000 + 40 + 1);
}

TEST(RequiredBandwidthTest, AnalysedListsCountOnlyWithAnAnalysisVersion) {
  struct Case {
    const char* version;
    int32_t window;
    int32_t converted;
    int32_t directPlay;
  };
  // The stream's list gives 200 for any share; the part's list counts only
  // for direct play.
  constexpr int32_t kSum = 3000 + 2 * 192;
  // A missing version and version 0 both switch the lists off, so both kinds end at the sum of
  // 3384. With version 3 the conversion gives 3200 for either window, while direct play reads the
  // part's list: 4000 at 5000 and 3000 at 40000.
  for (const Case& c : {Case{"", 5000, kSum, kSum}, Case{"", 40000, kSum, kSum},
                        Case{R"(deepAnalysisVersion="0")", 5000, kSum, kSum},
                        Case{R"(deepAnalysisVersion="3")", 5000, 3000 + 200, 4000},
                        Case{R"(deepAnalysisVersion="3")", 40000, 3000 + 200, 3000}}) {
    auto part = Part(std::string("<Part ") + c.version +
                         R"( requiredBandwidths="4000,3500,3000,2500,2000,1800,1600,1500"/>)",
                     1);
    part.streamDecisions = {StreamDecision(1, Decision::kTranscode, 3000),
                            StreamDecision(2, Decision::kCopy, 192, "200,200,200,200,200,200,200,200")};
    EXPECT_EQ(part.requiredBandwidth(c.window, kMovieType, false), c.converted) << c.version << " " << c.window;
    // Only the kind changes, so the two estimates differ by the choice of source and not by their
    // data.
    part.kind = 0;
    EXPECT_EQ(part.requiredBandwidth(c.window, kMovieType, false), c.directPlay) << c.version << " " << c.window;
  }
}

TEST(RequiredBandwidthTest, FallsBackToTwiceThePartBitrate) {
  // A copied stream without any figure cannot be estimated.
  auto part = Part(R"(<Part bitrate="9000"/>)", 1);
  // One copied stream without a figure is enough to give up the sum. The known 128 of the other is
  // dropped too, and the result is 2 * 9000.
  part.streamDecisions = {StreamDecision(1, Decision::kCopy, kNone), StreamDecision(2, Decision::kCopy, 128)};
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, false), 18000);
  // Not when a video or audio stream of the conversion is not copied.
  part.streamDecisions.push_back(StreamDecision(2, Decision::kTranscode, kNone));
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, false), kNone);
  // Nor without a bitrate, nor when twice it does not fit.
  auto unknown = Part("<Part/>", 1);
  unknown.streamDecisions = {StreamDecision(1, Decision::kCopy, kNone)};
  EXPECT_EQ(unknown.requiredBandwidth(5000, kMovieType, false), kNone);
  // Twice 1073741824 is 2147483648, one more than int32_t holds. One less, 1073741823, doubles to
  // 2147483646, which still fits and stays distinct from kNone.
  auto huge = Part(R"(<Part bitrate="1073741824"/>)", 0);
  huge.streamDecisions = {StreamDecision(1, Decision::kDirectPlay, kNone)};
  EXPECT_EQ(huge.requiredBandwidth(5000, kMovieType, false), kNone);
  huge.part->set("bitrate", 1073741823);
  EXPECT_EQ(huge.requiredBandwidth(5000, kMovieType, false), 2147483646);
}

TEST(RequiredBandwidthTest, LargeSumsSaturate) {
  auto part = Part("<Part/>", 1);
  // The sum of 4000000000 is beyond int32_t and has to stop at its maximum instead of wrapping to
  // a negative number.
  part.streamDecisions = {StreamDecision(1, Decision::kTranscode, 2000000000),
                          StreamDecision(2, Decision::kTranscode, 2000000000)};
  EXPECT_EQ(part.requiredBandwidth(5000, kMovieType, false), kNone);
  // The size is the largest unsigned 64-bit value, so turning it into bits would overflow even
  // that type. The estimate must still saturate and not wrap to a small figure.
  auto huge = Part(R"(<Part size="18446744073709551615" duration="1"/>)", 0);
  EXPECT_EQ(huge.requiredBandwidth(5000, kMovieType, true), kNone);
}

TEST(RequiredBandwidthTest, StreamEstimates) {
  auto copied = StreamDecision(2, Decision::kCopy, kNone);
  copied->stream->set("bitrate", 640);
  // The last argument allows falling back to the bitrate of the source stream, which counts once
  // here and is not doubled. Without it the same decision has no estimate.
  EXPECT_EQ(copied->requiredBandwidth(5000, kMovieType, 0, true), 640);
  EXPECT_EQ(copied->requiredBandwidth(5000, kMovieType, 0, false), kNone);
  // A bitrate of 0 yields kNone here, not a bandwidth of 0.
  EXPECT_EQ(StreamDecision(2, Decision::kDirectPlay, 0)->requiredBandwidth(5000, kMovieType, 0, false), kNone);
  EXPECT_EQ(StreamDecision(2, Decision::kTranscode, kNone)->requiredBandwidth(5000, kMovieType, 0, false), kNone);
  auto copiedSubtitle = StreamDecision(3, Decision::kCopy, kNone);
  copiedSubtitle->stream = nullptr;
  copiedSubtitle->encoder = "pgs";
  // With neither a stream nor a bitrate, a copied subtitle with this encoder still gets a fixed
  // estimate instead of kNone.
  EXPECT_EQ(copiedSubtitle->requiredBandwidth(5000, kMovieType, 0, false), 128);
}

}  // namespace
