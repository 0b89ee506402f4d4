/*
 * Checks which of two part decisions `CompareDecisions` prefers and how `RankDecisions` orders a
 * list of them. The fixture supplies an item, settings and a profile. `MakeSide` builds decisions
 * that start alike, a test changes a few fields, and `Ranking` then captures the current fixture
 * state, so changes to the item, settings or profile have to come before it. A table of cases
 * covers the ranking steps one at a time, with both argument orders. The later tests cover ties,
 * photos and tracks, tests that contradict each other, and a randomized comparison against a plain
 * merge sort.
 */
#include "media_decisions/DecisionRanking.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/ClientProfile.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnStream.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

namespace {

using Decision = MediaStreamDecisionInfo;
using PartDecision = std::shared_ptr<MediaPartDecisionInfo>;

// Two media versions of two parts each, every part with a video and an
// audio stream.
const char* const kRankedMovie = R"(<Video type="movie" title="Ranked">
  <Media id="1"><Part id="11" exists="1" accessible="1" container="mp4">
      <Stream streamType="1" codec="h264" width="1920" height="1080" selected="1"/>
      <Stream streamType="2" codec="aac" channels="2" selected="1"/></Part>
    <Part id="12" exists="1" accessible="1" container="mp4">
      <Stream streamType="1" codec="h264" width="1280" height="720"/>
      <Stream streamType="2" codec="aac" channels="2"/></Part></Media>
  <Media id="2"><Part id="21" exists="1" accessible="1" container="mkv">
      <Stream streamType="1" codec="hevc" width="3840" height="2160"/>
      <Stream streamType="2" codec="dca" channels="6"/></Part>
    <Part id="22" exists="1" accessible="1" container="mkv">
      <Stream streamType="1" codec="hevc" width="3840" height="2160"/>
      <Stream streamType="2" codec="dca" channels="6"/></Part></Media>
</Video>)";

// The members are public because the `tweak` functions of the case table are not members of the
// fixture, yet reach `item_`, `settings_` and `profile_` through it.
class DecisionRankingTest : public ::testing::Test {
 public:
  void SetUp() override { TestSettings::Install(); }

  // A part decision of `mediaIndex`/`partIndex` that plays directly, with a
  // video and an audio decision of that part's streams, output as the
  // source.
  PartDecision MakeSide(size_t mediaIndex = 0, size_t partIndex = 0) {
    // The indices are not checked, and the part needs at least two streams, video first and audio
    // second. The photo and track items further down lack them, so those tests build their
    // decisions by hand.
    const auto& media = item_->media()[mediaIndex];
    const auto& part = media->parts()[partIndex];
    auto side = std::make_shared<MediaPartDecisionInfo>(media, part, "http");
    side->videoDecision = std::make_shared<Decision>(part->streams()[0]);
    // The output is 1280x720 with 2 channels whichever part is chosen, so sides from different
    // parts still tie on output until a test changes one.
    side->videoDecision->width = 1280;
    side->videoDecision->height = 720;
    side->audioDecision = std::make_shared<Decision>(part->streams()[1]);
    side->audioDecision->channels = 2;
    // The list shares its entries with the two slots. Changing a decision through a slot shows in
    // the list too, but clearing a slot leaves the list entry in place.
    side->streamDecisions = {side->videoDecision, side->audioDecision};
    return side;
  }

  // Each call builds a new ranking from the fixture's present members, so a test that replaces
  // `item_` has to call this again.
  DecisionRanking Ranking(int32_t context = 1) const { return DecisionRanking(item_, settings_, context, profile_); }

  // Built with the fixture, so before `SetUp` installs the test settings.
  std::shared_ptr<TarnItem> item_ = MakeTestItem(ItemType::Movie, kRankedMovie);
  std::shared_ptr<MediaSettings> settings_ = std::make_shared<MediaSettings>();
  std::shared_ptr<ClientProfile> profile_ = std::make_shared<ClientProfile>();
};

// Turns a directly playing side into a converted one. `kind`, the reason and the video decision
// are separate fields and have to be changed together. The audio decision stays as it was, and
// `videoDecision` must not be null.
void Convert(MediaPartDecisionInfo& side, int32_t videoDecision = Decision::kTranscode) {
  side.kind = 1;
  side.directPlayReason.code = 3000;
  side.videoDecision->decision = videoDecision;
}

// One ranking step. `name` becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores.
struct RankingCase {
  const char* name;
  // Makes `better` win over `worse`, which start alike.
  std::function<void(DecisionRankingTest& test, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse)> tweak;
  int32_t context = 1;
};

class RankingStepTest : public DecisionRankingTest, public ::testing::WithParamInterface<RankingCase> {};

// The winner is compared by pointer. Asking in both orders catches a step that merely favours its
// first or second argument.
TEST_P(RankingStepTest, TheBetterSideWinsFromEitherSide) {
  auto better = MakeSide();
  auto worse = MakeSide();
  GetParam().tweak(*this, *better, *worse);
  // Built after the tweak, because some cases change the settings or the profile that the ranking
  // is given.
  const DecisionRanking ranking = Ranking(GetParam().context);
  EXPECT_EQ(CompareDecisions(ranking, better, worse), better);
  EXPECT_EQ(CompareDecisions(ranking, worse, better), better);
}

// Many cases also give the losing side an advantage in another step, which pins down the order of
// the steps as well as their direction.
const RankingCase kRankingCases[] = {
    {"AccessibleFile",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       // Both sides point to the same part of the item, so the pointer is replaced instead of
       // changing the part, which would affect `better` too. The new part has no attributes, hence
       // no `exists` or `accessible`.
       worse.part = std::make_shared<TarnPart>();
       // Everything after the first test favours the inaccessible side.
       Convert(better);
     }},
    {"VideoStreamPresent",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       worse.videoDecision = nullptr;
       // `worse` still counts as direct play, so this case fails if direct play is weighed before
       // the missing video decision.
       Convert(better);
     }},
    {"AudioStreamPresent", [](DecisionRankingTest&, MediaPartDecisionInfo&,
                              MediaPartDecisionInfo& worse) { worse.audioDecision = nullptr; }},
    {"NotRefused",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       // `better` is refused for direct play only, while `worse` carries a reason against
       // conversion as well, which goes with kind 2.
       Convert(better);
       worse.directPlayReason.code = 2003;
       worse.transcodeReason.code = 2003;
       worse.kind = 2;
     }},
    {"NoHdrConversion",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       Convert(better);
       Convert(worse);
       // Both video decisions refer to the part's one stream. A separate stream keeps the HDR
       // transfer function, PQ under the name "smpte2084", off the other side.
       worse.videoDecision->stream = std::make_shared<TarnStream>();
       worse.videoDecision->stream->set("colorTrc", "smpte2084");
       // A larger output does not outweigh it.
       worse.videoDecision->width = 1920;
       worse.videoDecision->height = 1080;
     }},
    {"LargerOutputNotConverted",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       better.videoDecision->width = 1920;
       better.videoDecision->height = 1080;
       // It even beats direct play of a smaller output.
       better.kind = 1;
       better.directPlayReason.code = 3000;
       // Together with the two lines above this equals `Convert(better, Decision::kCopy)`: a
       // copied 1920x1080 wins over a directly played 1280x720.
       better.videoDecision->decision = Decision::kCopy;
       (void)worse;
     }},
    {"SmallerCopyBeatsLargerConversionWhenSmallerIsPreferred",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       Convert(worse);
       worse.videoDecision->width = 1920;
       worse.videoDecision->height = 1080;
       // The 1280x720 copy wins over the 1920x1080 conversion, so the larger size does not count
       // here as it does for a copied video. `preferSmallerMedia` keeps its default.
       Convert(better, Decision::kCopy);
     }},
    {"CopiedHdr",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       Convert(better, Decision::kCopy);
       Convert(worse, Decision::kCopy);
       better.videoDecision->stream = std::make_shared<TarnStream>();
       // "arib-std-b67" is the HLG transfer function. With both videos copied, HDR is an
       // advantage, whereas in `NoHdrConversion` it counts against the side that converts it.
       better.videoDecision->stream->set("colorTrc", "arib-std-b67");
     }},
    {"SourceOverProxyWhenLargerIsPreferred",
     [](DecisionRankingTest& test, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       test.settings_->preferSmallerMedia = false;
       // The proxy is the earlier media, so only the proxy test favours the
       // later one.
       better.media = test.item_->media()[1];
       // This marks the item's own media object, which `better` also referred to until the
       // assignment above. Without that assignment both sides would be proxies.
       worse.media->set("proxyType", 42);
     }},
    {"DirectPlay",
     [](DecisionRankingTest&, MediaPartDecisionInfo&, MediaPartDecisionInfo& worse) {
       Convert(worse, Decision::kCopy);
     }},
    {"VideoCopy",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       Convert(better, Decision::kCopy);
       Convert(worse);
     }},
    {"LargerConversion",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       // With both sides converted the larger output wins, 1920x1080 over 1280x720. Size is set
       // aside only when a copy meets a conversion, as in the smaller-copy case above.
       Convert(better);
       Convert(worse);
       better.videoDecision->width = 1920;
       better.videoDecision->height = 1080;
     }},
    {"AudioCopy",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       better.audioDecision->decision = Decision::kCopy;
       worse.audioDecision->decision = Decision::kTranscode;
       // Six channels against two would win on their own, as `MoreAudioChannels` shows, so the
       // copy has to be weighed first.
       worse.audioDecision->channels = 6;
     }},
    {"MoreCopiedAudioStreamsForStaticDelivery",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       better.audioDecision->decision = Decision::kCopy;
       worse.audioDecision->decision = Decision::kCopy;
       auto second = std::make_shared<Decision>(better.audioDecision->stream);
       second->decision = Decision::kCopy;
       // The second decision is in the list only, not in a slot, so the step has to count list
       // entries: two copied audio streams against one. The 2 after this function selects the
       // context in which that count matters.
       better.streamDecisions.push_back(second);
       worse.audioDecision->channels = 6;
     },
     2},
    {"MoreAudioChannels",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo&) {
       better.audioDecision->channels = 6;
     }},
    {"SubtitleDeliveredOverLost",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       // A null stream is enough here, since the case depends only on the `decision` value.
       better.subtitleDecision = std::make_shared<Decision>(nullptr);
       better.subtitleDecision->decision = Decision::kBurn;
       worse.subtitleDecision = std::make_shared<Decision>(nullptr);
       worse.subtitleDecision->decision = Decision::kCannotDeliver;
     }},
    {"SubtitleConvertedOverBurned",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       better.subtitleDecision = std::make_shared<Decision>(nullptr);
       better.subtitleDecision->decision = Decision::kTranscode;
       worse.subtitleDecision = std::make_shared<Decision>(nullptr);
       worse.subtitleDecision->decision = Decision::kBurn;
     }},
    {"SmallerSourceWhenSmallerIsPreferred",
     [](DecisionRankingTest& test, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       // The smaller source is the later part.
       better.part = test.item_->media()[0]->parts()[1];
       // The source becomes 1280x720 against 1920x1080 while both outputs stay 1280x720. Position
       // favours the other side, so source size has to be weighed before it.
       better.videoDecision->stream = better.part->streams()[0];
       (void)worse;
     }},
    {"LargerBandwidth",
     [](DecisionRankingTest&, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       better.media = worse.media;
       better.videoDecision->bitrate = 4000;
       worse.videoDecision->bitrate = 2000;
       // An unset bitrate starts at 2147483647, so both audio bitrates are set to the same small
       // value. Only the video's 4000 against 2000 is left to differ.
       better.audioDecision->bitrate = 100;
       worse.audioDecision->bitrate = 100;
     }},
    {"EarlierMedia",
     [](DecisionRankingTest& test, MediaPartDecisionInfo&, MediaPartDecisionInfo& worse) {
       // Only the media pointer moves. Part and streams remain those of the first version, so
       // source size cannot decide.
       worse.media = test.item_->media()[1];
     }},
    {"EarlierPartOfOneMedia",
     [](DecisionRankingTest& test, MediaPartDecisionInfo&, MediaPartDecisionInfo& worse) {
       // Same source size, so only the position tells them apart.
       worse.part = test.item_->media()[0]->parts()[1];
     }},
    {"EarlierConversionTarget",
     [](DecisionRankingTest& test, MediaPartDecisionInfo& better, MediaPartDecisionInfo& worse) {
       auto first = std::make_shared<TranscodeAudioVideoProfile>(-1, "http", "first");
       auto second = std::make_shared<TranscodeAudioVideoProfile>(-1, "dlna", "second");
       // The ranking finds each side's target in this list, so the decisions have to hold the same
       // objects that are listed here.
       test.profile_->videoTranscodeTargets = {first, second};
       better.videoDecision->transcodeTarget = first;
       worse.videoDecision->transcodeTarget = second;
     }},
};

// The generator replaces the numeric suffix with the case name, giving for example
// `Steps/RankingStepTest.TheBetterSideWinsFromEitherSide/AccessibleFile`.
INSTANTIATE_TEST_SUITE_P(Steps, RankingStepTest, ::testing::ValuesIn(kRankingCases),
                         [](const ::testing::TestParamInfo<RankingCase>& info) { return info.param.name; });

// A tie is reported as null, not as either argument, so a caller has to handle a null result.
TEST_F(DecisionRankingTest, AlikeDecisionsTie) {
  const auto a = MakeSide();
  const auto b = MakeSide();
  EXPECT_EQ(CompareDecisions(Ranking(), a, b), nullptr);
}

TEST_F(DecisionRankingTest, BurnedAndPlayedSubtitlesDecideNothing) {
  auto a = MakeSide();
  auto b = MakeSide(1);
  a->subtitleDecision = std::make_shared<Decision>(nullptr);
  a->subtitleDecision->decision = Decision::kBurn;
  // Its `decision` keeps the initial value, which stands for direct play. If that beat burning,
  // `b` would win in spite of its later position.
  b->subtitleDecision = std::make_shared<Decision>(nullptr);
  // Gives both sides the same source size. Otherwise the 3840x2160 stream of the second version
  // would take part in the result.
  b->videoDecision->stream = a->videoDecision->stream;
  // b's media comes later: it loses on position only.
  EXPECT_EQ(CompareDecisions(Ranking(), a, b), a);
}

TEST_F(DecisionRankingTest, OutputSizeDoesNotCountWhenVideoCanOnlyBeRemuxed) {
  // The reference is kept so that the installed settings can be changed in the middle of the test.
  auto& settings = TestSettings::Install({{"TranscoderCanOnlyRemuxVideo", "1"}});
  auto larger = MakeSide();
  auto played = MakeSide();
  Convert(*larger, Decision::kCopy);
  larger->videoDecision->width = 1920;
  larger->videoDecision->height = 1080;
  // Without the size test, direct play decides.
  EXPECT_EQ(CompareDecisions(Ranking(), larger, played), played);
  settings.set("TranscoderCanOnlyRemuxVideo", "0");
  // The same two sides with a new ranking: 1920x1080 against 1280x720 counts again and outweighs
  // direct play.
  EXPECT_EQ(CompareDecisions(Ranking(), larger, played), larger);
}

TEST_F(DecisionRankingTest, TracksAndPhotos) {
  item_ = MakeTestItem(ItemType::Photo, R"(<Photo title="P">
      <Media id="1"><Part id="1" size="1000" exists="1" accessible="1"/></Media>
      <Media id="2"><Part id="2" size="5000" exists="1" accessible="1"/></Media></Photo>)");
  auto small = std::make_shared<MediaPartDecisionInfo>(item_->media()[0], item_->media()[0]->parts()[0], "http");
  auto large = std::make_shared<MediaPartDecisionInfo>(item_->media()[1], item_->media()[1]->parts()[0], "http");
  // Without photo decisions the larger file wins.
  EXPECT_EQ(CompareDecisions(Ranking(), small, large), large);
  // With them, the larger output.
  small->photoDecision = std::make_shared<Decision>(nullptr);
  // 4000x3000 is 12,000,000 pixels against 786,432 for 1024x768, so the output size overrides the
  // file sizes of 1000 and 5000.
  small->photoDecision->width = 4000;
  small->photoDecision->height = 3000;
  large->photoDecision = std::make_shared<Decision>(nullptr);
  large->photoDecision->width = 1024;
  large->photoDecision->height = 768;
  EXPECT_EQ(CompareDecisions(Ranking(), small, large), small);

  // Replacing the item changes its type, and the next `Ranking()` passes the track on.
  item_ = MakeTestItem(ItemType::Track, R"(<Track title="T">
      <Media id="1"><Part id="1" exists="1" accessible="1"><Stream streamType="2" codec="flac"/></Part></Media>
      <Media id="2"><Part id="2" exists="1" accessible="1"><Stream streamType="2" codec="mp3"/></Part></Media>
      </Track>)");
  auto flac = std::make_shared<MediaPartDecisionInfo>(item_->media()[0], item_->media()[0]->parts()[0], "http");
  auto mp3 = std::make_shared<MediaPartDecisionInfo>(item_->media()[1], item_->media()[1]->parts()[0], "http");
  // Only the later entry gets an audio decision, so position, which favours `flac`, cannot be what
  // makes it win.
  mp3->audioDecision = std::make_shared<Decision>(mp3->part->streams()[0]);
  // A track needs its audio decision; a video decision is not asked for.
  EXPECT_EQ(CompareDecisions(Ranking(), flac, mp3), mp3);
}

TEST_F(DecisionRankingTest, RankingIsStableAndKeepsEveryEntryWhenTheTestsDisagree) {
  // a beats c on subtitles, b beats a and c beats b on bandwidth: no order
  // satisfies all three.
  auto a = MakeSide();
  auto b = MakeSide();
  auto c = MakeSide();
  // Leaves only the video decision in each list, so the unset audio bitrates stay out of the
  // bandwidth.
  for (auto* side : {&a, &b, &c}) (*side)->streamDecisions = {(*side)->videoDecision};
  a->videoDecision->bitrate = 500;
  b->videoDecision->bitrate = 1000;
  c->videoDecision->bitrate = 1500;
  a->subtitleDecision = std::make_shared<Decision>(nullptr);
  c->subtitleDecision = std::make_shared<Decision>(nullptr);
  // `a` and `c` both have a subtitle decision, so the lost one decides between them. `b` has none,
  // so its comparisons fall through to bandwidth: 1000 over 500 and 1500 over 1000.
  c->subtitleDecision->decision = Decision::kCannotDeliver;
  const DecisionRanking ranking = Ranking();
  // These are assertions because the rest of the test means nothing unless the three results
  // really form a cycle.
  ASSERT_EQ(CompareDecisions(ranking, a, c), a);
  ASSERT_EQ(CompareDecisions(ranking, b, a), b);
  ASSERT_EQ(CompareDecisions(ranking, c, b), c);

  std::vector<PartDecision> list = {a, b, c, a, b, c, a};
  // The return type is spelled out because a lambda would otherwise return a copy of the decision.
  RankDecisions(ranking, list, [](const PartDecision& entry) -> const MediaPartDecisionInfo& { return *entry; });
  ASSERT_EQ(list.size(), 7u);
  // No order is right for a cycle, so only the number of each entry is checked. `std::sort` could
  // not be given such a comparison, since it requires a strict weak ordering.
  EXPECT_EQ(std::count(list.begin(), list.end(), a), 3);
  EXPECT_EQ(std::count(list.begin(), list.end(), b), 2);
  EXPECT_EQ(std::count(list.begin(), list.end(), c), 2);

  // Entries that tie keep their order.
  std::vector<PartDecision> ties;
  for (int i = 0; i < 9; ++i) ties.push_back(MakeSide());
  auto best = MakeSide();
  best->videoDecision->width = 1920;
  best->videoDecision->height = 1080;
  std::vector<PartDecision> ranked = ties;
  // `best` starts in the middle, at index 5. It has to move past five tied entries to the front
  // without disturbing them.
  ranked.insert(ranked.begin() + 5, best);
  RankDecisions(ranking, ranked, [](const PartDecision& entry) -> const MediaPartDecisionInfo& { return *entry; });
  ASSERT_EQ(ranked.size(), 10u);
  EXPECT_EQ(ranked.front(), best);
  // The ties are separate objects compared by pointer, so swapping even two equal ones fails here.
  EXPECT_TRUE(std::equal(ties.begin(), ties.end(), ranked.begin() + 1));
}

// The order a stable merge sort gives when every comparison reads both
// decisions afresh: what ranking with reads kept per candidate must give.
std::vector<PartDecision> RankedByFreshComparisons(const DecisionRanking& ranking, std::vector<PartDecision> list) {
  const size_t count = list.size();
  std::vector<PartDecision> buffer(count);
  // Merges sorted runs of `width` entries into runs twice as long. Five entries take passes of
  // width 1, 2 and 4, and a list of none or one is returned unchanged.
  for (size_t width = 1; width < count; width *= 2) {
    for (size_t left = 0; left < count; left += 2 * width) {
      // Both bounds are clamped for an incomplete last run: with 5 entries and width 4, the first
      // merge joins 0 to 3 with 4 alone.
      const size_t middle = std::min(left + width, count);
      const size_t end = std::min(left + 2 * width, count);
      size_t i = left;
      size_t j = middle;
      size_t out = left;
      while (i < middle && j < end) {
        // A negative result means the first argument ranks higher. The right entry is taken only
        // when strictly better, so ties keep the left one first and the sort is stable.
        buffer[out++] = CompareDecisionSides(ranking, *list[j], *list[i]) < 0 ? list[j++] : list[i++];
      }
      while (i < middle) buffer[out++] = list[i++];
      while (j < end) buffer[out++] = list[j++];
    }
    // The merged pass becomes the input of the next one, and the old list is reused as the buffer.
    list.swap(buffer);
  }
  return list;
}

TEST_F(DecisionRankingTest, KeptReadsRankAsFreshComparisonsDo) {
  // Candidates that differ in what the ranking reads of their objects (file,
  // proxy media, source size, bandwidth, photo size) and share some of those
  // objects, mixed with ones that differ in the decision's own fields.
  std::vector<PartDecision> pool;
  for (size_t media = 0; media < 2; ++media) {
    for (size_t part = 0; part < 2; ++part) pool.push_back(MakeSide(media, part));
  }
  auto missing = MakeSide();
  missing->part = std::make_shared<TarnPart>();
  pool.push_back(missing);
  // The repeated 3000 gives two separate candidates that tie, so the comparison also covers
  // stability.
  for (int32_t bitrate : {800, 3000, 3000}) {
    auto side = MakeSide(0, 1);
    side->videoDecision->bitrate = bitrate;
    side->audioDecision->bitrate = 128;
    pool.push_back(side);
  }
  auto converted = MakeSide(1, 0);
  Convert(*converted);
  converted->videoDecision->width = 1920;
  converted->videoDecision->height = 1080;
  pool.push_back(converted);
  auto copied = MakeSide(1, 1);
  Convert(*copied, Decision::kCopy);
  pool.push_back(copied);
  auto proxy = MakeSide(1, 0);
  pool.push_back(proxy);
  // The attribute belongs to the shared media object, so every candidate built from the second
  // version becomes a proxy, not just this one.
  item_->media()[1]->set("proxyType", 42);
  auto otherStream = MakeSide(0, 0);
  // Changes only the source stream, to the 3840x2160 one, while media and part remain those of the
  // first version.
  otherStream->videoDecision->stream = item_->media()[1]->parts()[0]->streams()[0];
  pool.push_back(otherStream);

  struct Setting {
    bool preferSmaller;
    int32_t context;
  };
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so a failing round can be repeated.
  // Unsigned arithmetic wraps by definition, and the upper bits are used because the low ones
  // repeat quickly. The result lies between 0 and `below` - 1.
  const auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  for (const Setting setting : {Setting{true, 1}, Setting{false, 1}, Setting{true, 2}, Setting{false, 2}}) {
    settings_->preferSmallerMedia = setting.preferSmaller;
    const DecisionRanking ranking = Ranking(setting.context);
    for (int round = 0; round < 300; ++round) {
      // Lists of 2 to 9 entries, the same decision sometimes twice.
      std::vector<PartDecision> list;
      const uint32_t size = 2 + next(8);
      for (uint32_t i = 0; i < size; ++i) list.push_back(pool[next(static_cast<uint32_t>(pool.size()))]);
      // Computed before `RankDecisions` reorders `list` in place. The helper takes its list by
      // value and leaves this one alone.
      const std::vector<PartDecision> expected = RankedByFreshComparisons(ranking, list);
      RankDecisions(ranking, list, [](const PartDecision& entry) -> const MediaPartDecisionInfo& { return *entry; });
      ASSERT_EQ(list, expected) << "prefer smaller " << setting.preferSmaller << ", context " << setting.context
                                << ", round " << round;
    }
  }

  // Photos: by output size, else file size, read once per candidate.
  item_ = MakeTestItem(ItemType::Photo, R"(<Photo title="P">
      <Media id="1"><Part id="1" size="1000" exists="1" accessible="1"/></Media>
      <Media id="2"><Part id="2" size="5000" exists="1" accessible="1"/></Media>
      <Media id="3"><Part id="3" size="3000" exists="1" accessible="0"/></Media></Photo>)");
  std::vector<PartDecision> photos;
  for (const auto& media : item_->media()) {
    // Each photo gives two candidates, one without a photo decision and one with a 1024x768
    // output, six in all.
    for (int32_t width : {0, 1024}) {
      auto side = std::make_shared<MediaPartDecisionInfo>(media, media->parts()[0], "http");
      if (width != 0) {
        side->photoDecision = std::make_shared<Decision>(nullptr);
        side->photoDecision->width = width;
        side->photoDecision->height = 768;
      }
      photos.push_back(side);
    }
  }
  // Has to follow the replacement of `item_`, or the ranking would still be given the movie.
  const DecisionRanking photoRanking = Ranking();
  for (int round = 0; round < 100; ++round) {
    std::vector<PartDecision> list;
    const uint32_t size = 2 + next(6);
    for (uint32_t i = 0; i < size; ++i) list.push_back(photos[next(static_cast<uint32_t>(photos.size()))]);
    const std::vector<PartDecision> expected = RankedByFreshComparisons(photoRanking, list);
    RankDecisions(photoRanking, list, [](const PartDecision& entry) -> const MediaPartDecisionInfo& { return *entry; });
    ASSERT_EQ(list, expected) << "photo round " << round;
  }
}

TEST_F(DecisionRankingTest, TranscodeTargetIsTheFirstStreamDecisionsTarget) {
  auto side = MakeSide();
  EXPECT_EQ(side->transcodeTarget(), nullptr);
  auto target = std::make_shared<TranscodeAudioVideoProfile>(-1, "http", "t");
  side->audioDecision->transcodeTarget = target;
  // The video decision comes first, and it has none.
  EXPECT_EQ(side->transcodeTarget(), nullptr);
  // Only the slot is cleared, and the list still starts with the video decision. The changed
  // result shows that the slots are read, not the list.
  side->videoDecision = nullptr;
  EXPECT_EQ(side->transcodeTarget(), target);
  auto photo = std::make_shared<MediaPartDecisionInfo>(nullptr, nullptr, "http");
  photo->photoDecision = std::make_shared<Decision>(nullptr);
  photo->photoDecision->transcodeTarget = target;
  EXPECT_EQ(photo->transcodeTarget(), target);
}

}  // namespace
