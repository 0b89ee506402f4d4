#include "server_client/StreamSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/media/Resolution.h"
#include "server_client/PropertyList.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/LogCapture.h"
#include "support/TestObjects.h"

namespace {

// The streams' "id" attributes joined by ",", "-" for an empty one.
std::string Ids(const std::vector<std::shared_ptr<TarnStream>>& streams) {
  std::string ids;
  for (const auto& stream : streams) {
    if (!ids.empty()) ids += ",";
    ids += stream ? stream->getOrDefault("id", "?") : "-";
  }
  return ids;
}

struct SelectionCase {
  const char* name;
  const char* streams;  // Stream elements of one part
  const char* selected;  // ids of video, audio and subtitle
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectedStreamsTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectedStreamsTest, PicksMarkedStreamsAndFallsBackForVideoAndAudio) {
  const SelectionCase& c = GetParam();
  const auto part = MakeTestPart(std::string("<Part>") + c.streams + "</Part>");
  std::shared_ptr<TarnStream> video = std::make_shared<TarnStream>();
  std::shared_ptr<TarnStream> audio = video;
  std::shared_ptr<TarnStream> subtitle = video;
  part->selectedStreams(video, audio, subtitle);
  EXPECT_EQ(Ids({video, audio, subtitle}), c.selected);
  EXPECT_EQ(Ids({part->selectedStream(kVideoStream), part->selectedStream(kAudioStream),
                 part->selectedStream(kSubtitleStream)}),
            c.selected);
  EXPECT_EQ(part->selectedStream(0), nullptr);
  EXPECT_EQ(part->selectedStream(4), nullptr);

  std::vector<std::shared_ptr<TarnStream>> list = {std::make_shared<TarnStream>()};
  part->selectedStreamList(list);
  std::string expectedList = "?";
  for (const std::shared_ptr<TarnStream>& stream : {video, audio, subtitle}) {
    if (stream) expectedList += "," + stream->getOrDefault("id", "?");
  }
  EXPECT_EQ(Ids(list), expectedList);

  const StreamSelection selection(std::make_shared<TarnMedia>(), part);
  EXPECT_EQ(Ids({selection.videoStream, selection.audioStream, selection.subtitleStream}), c.selected);
  EXPECT_EQ(selection.part, part);
  EXPECT_EQ(selection.container, nullptr);
  EXPECT_EQ(selection.item, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SelectedStreamsTest,
    ::testing::Values(
        SelectionCase{"LaterSelectedAudioWins",
                      R"(<Stream id="1" streamType="1"/><Stream id="2" streamType="2" selected="1"/>
                         <Stream id="3" streamType="2" selected="1"/>)",
                      "1,3,-"},
        SelectionCase{"NothingMarked",
                      R"(<Stream id="5" streamType="3"/><Stream id="2" streamType="2"/><Stream id="3" streamType="2"/>
                         <Stream id="1" streamType="1"/><Stream id="4" streamType="1"/>)",
                      "1,2,-"},
        SelectionCase{"MarkedBeatFirst",
                      R"(<Stream id="1" streamType="1"/><Stream id="2" streamType="1" selected="1"/>
                         <Stream id="3" streamType="2"/><Stream id="4" streamType="2" selected="1"/>
                         <Stream id="5" streamType="3" selected="1"/>)",
                      "2,4,5"},
        SelectionCase{"StopsOnceAllThreeAreChosen",
                      R"(<Stream id="1" streamType="1" selected="1"/><Stream id="2" streamType="2" selected="1"/>
                         <Stream id="3" streamType="3" selected="1"/><Stream id="4" streamType="2" selected="1"/>
                         <Stream id="6" streamType="3" selected="1"/>)",
                      "1,2,3"},
        SelectionCase{"UnreadableMarksAndKinds",
                      R"(<Stream id="1" streamType="video" selected="1"/><Stream id="2" streamType="3" selected="0"/>
                         <Stream id="3" streamType="3" selected="yes"/><Stream id="4" selected="1"/>
                         <Stream id="5" streamType="4" selected="1"/><Stream id="6" streamType="2" selected="-1"/>)",
                      "-,6,-"},
        SelectionCase{"NoStreams", "", "-,-,-"}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST(PartStreamsTest, StreamsOfTypeAndEmbeddedSubtitles) {
  const auto part = MakeTestPart(R"(<Part>
      <Stream id="1" streamType="1" index="0"/><Stream id="2" streamType="2" index="1"/>
      <Stream id="3" streamType="3" key="/library/streams/3"/><Stream id="4"/><Stream id="5" streamType="x"/>
      <Stream id="6" streamType="2"/><Stream id="7" streamType="3" index="2"/></Part>)");
  struct Case {
    int32_t kind;
    const char* ids;
  };
  for (const Case& c : {Case{1, "1"}, Case{2, "2,6"}, Case{3, "3,7"}, Case{-1, "4,5"}, Case{4, ""}}) {
    std::vector<std::shared_ptr<TarnStream>> streams;
    part->streamsOfType(c.kind, streams);
    EXPECT_EQ(Ids(streams), c.ids) << c.kind;
  }
  EXPECT_TRUE(part->hasEmbeddedSubtitles());

  // A sidecar subtitle, an indexed non-subtitle and an unreadable index do
  // not count.
  EXPECT_FALSE(MakeTestPart(R"(<Part><Stream streamType="3" key="/s"/><Stream streamType="1" index="0"/>
                                     <Stream streamType="3" index="one"/></Part>)")
                   ->hasEmbeddedSubtitles());
}

TEST(PartStreamsTest, AccessibleNeedsExistsAndAccessible) {
  struct Case {
    const char* attributes;
    bool accessible;
  };
  const Case cases[] = {
      {R"(exists="1" accessible="1")", true},    {R"(exists="2" accessible="-1")", true},
      {R"(exists="1" accessible="0")", false},   {R"(exists="0" accessible="1")", false},
      {R"(exists="1")", false},                  {R"(accessible="1")", false},
      {R"(exists="1" accessible="true")", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeTestPart(std::string("<Part ") + c.attributes + "/>")->isAccessible(), c.accessible)
        << c.attributes;
  }
}

TEST(StreamAccessorsTest, IndexFormatCodecAndSubtitleContainer) {
  struct Case {
    const char* stream;
    bool hasIndex;
    const char* format;
    const char* codec;
    const char* subtitleContainer;
  };
  const Case cases[] = {
      {R"(streamType="3" index="2" codec="subrip" format="srt")", true, "srt", "srt", "mkv"},
      {R"(streamType="3" index="2" codec="ass" container="mks")", true, "ass", "ass", "mks"},
      {R"(streamType="3" codec="subrip" format="srt" key="/s")", false, "srt", "srt", "srt"},
      {R"(streamType="3" key="/s")", false, "", "", ""},
      {R"(streamType="1" index="0" codec="h264" format="avc")", true, "avc", "h264", "mkv"},
      {R"(streamType="2" index="1" format="aac")", true, "aac", "", "mkv"},
      {R"(index="x" codec="mp3")", false, "mp3", "mp3", "mp3"},
  };
  const auto part = MakeTestPart(R"(<Part container="mkv"/>)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    const XmlDocument document(std::string("<Stream ") + c.stream + "/>");
    const TarnStream stream(*document.getRootElement());
    int32_t index = 99;
    EXPECT_EQ(stream.getIndex(&index), c.hasIndex);
    EXPECT_EQ(stream.getIndex(), c.hasIndex);
    if (!c.hasIndex) {
      EXPECT_EQ(index, 99);
    }
    EXPECT_EQ(stream.getFormat(), c.format);
    EXPECT_EQ(stream.getCodec(), c.codec);
    EXPECT_EQ(stream.getSubtitleContainer(*part), c.subtitleContainer);
  }
  // An embedded subtitle of a part without a container has none.
  const XmlDocument document(std::string(R"(<Stream streamType="3" index="2" format="srt"/>)"));
  EXPECT_EQ(TarnStream(*document.getRootElement()).getSubtitleContainer(TarnPart()), "");
}

TEST(StreamSelectionTest, FullConstructorKeepsEveryReference) {
  const auto container = MakeTestContainer("<MediaContainer/>");
  const auto item = MakeTestItem(ItemType::Movie, "<Video/>");
  const auto media = std::make_shared<TarnMedia>();
  const auto part = std::make_shared<TarnPart>();
  const auto video = std::make_shared<TarnStream>();
  const auto subtitle = std::make_shared<TarnStream>();
  const MediaInformation selection(container, item, media, part, video, nullptr, subtitle);
  EXPECT_EQ(selection.container, container);
  EXPECT_EQ(selection.item, item);
  EXPECT_EQ(selection.media, media);
  EXPECT_EQ(selection.part, part);
  EXPECT_EQ(selection.videoStream, video);
  EXPECT_EQ(selection.audioStream, nullptr);
  EXPECT_EQ(selection.subtitleStream, subtitle);

  // Copies share the objects and release them when dropped.
  auto copy = std::make_shared<StreamSelection>(selection);
  EXPECT_EQ(copy->media, media);
  EXPECT_EQ(media.use_count(), 3);
  copy.reset();
  EXPECT_EQ(media.use_count(), 2);
}

// Kind and selection are kept parsed for the many reads of a decision: they
// follow every way the attributes change and read as get() would.
TEST(StreamKindTest, KindAndSelectionFollowEveryChangeAndReadAsGetDoes) {
  const LogCapture log;
  const auto part = MakeTestPart(R"(<Part><Stream id="1" streamType="2" selected="1"/></Part>)");
  TarnStream& stream = *part->streams().front();
  const auto readsAsGet = [&stream](int32_t kind, bool selected) {
    int32_t viaGet = 0;
    int32_t cached = 0;
    EXPECT_EQ(stream.getStreamType(cached), stream.get("streamType", viaGet));
    EXPECT_EQ(cached, viaGet);
    EXPECT_EQ(stream.streamTypeOr(-1), kind);
    EXPECT_EQ(stream.isSelected(), selected);
  };
  readsAsGet(2, true);
  EXPECT_EQ(part->selectedStream(kAudioStream).get(), &stream);

  stream.set("streamType", "1");
  stream.set("selected", "0");
  readsAsGet(1, false);
  EXPECT_EQ(part->selectedStream(kVideoStream).get(), &stream);  // the first video, though not marked
  stream.remove("streamType");
  readsAsGet(-1, false);
  EXPECT_EQ(part->selectedStream(kVideoStream), nullptr);
  stream.setAll({{"streamType", "3"}, {"selected", "1"}});
  readsAsGet(3, true);
  EXPECT_EQ(part->selectedStream(kSubtitleStream).get(), &stream);
  TarnStream other;
  other.set("streamType", "2");
  stream.merge(other, true);
  readsAsGet(2, true);
  const TarnStream copy = stream;
  EXPECT_EQ(copy.streamTypeOr(-1), 2);
  EXPECT_TRUE(copy.isSelected());

  // A value that does not parse reads as absent and is logged on each read.
  stream.set("streamType", "two");
  const std::size_t before = log.count("get - invalid streamType value: two");
  EXPECT_EQ(stream.streamTypeOr(-1), -1);
  EXPECT_EQ(log.count("get - invalid streamType value: two"), before + 1);
  stream.set("streamType", "");
  readsAsGet(-1, true);
}

}  // namespace

namespace {

// The kept kind, selection and size read as get() reads them, and are `kind`
// (-1: none), `selected` and `size`.
void ExpectKindSelectionAndSize(const TarnStream& stream, int32_t kind, bool selected, const Resolution& size) {
  int32_t viaGet = 0;
  int32_t kept = 0;
  EXPECT_EQ(stream.getStreamType(kept), stream.get("streamType", viaGet));
  EXPECT_EQ(kept, viaGet);
  EXPECT_EQ(stream.getSelected(kept), stream.get("selected", viaGet));
  EXPECT_EQ(kept, viaGet);
  EXPECT_EQ(stream.streamTypeOr(-1), kind);
  EXPECT_EQ(stream.isSelected(), selected);
  EXPECT_EQ(stream.getResolution(), size);
}

}  // namespace

// A stream holding only pairs of its own (made up, or read from text) picks
// its kind, selection and size out of them as get() reads them, beside
// names that share a size or most bytes with those.
TEST(StreamKindTest, OwnPairsGiveKindSelectionAndSizeAsGetReadsThem) {
  struct Case {
    const char* name;
    std::vector<PropertyList::value_type> pairs;
    int32_t kind;  // -1: none
    bool selected;
    Resolution size;
  };
  const Case cases[] = {
      {"made-up video",
       {{"bitrate", "8000"}, {"codec", "h264"}, {"height", "720"}, {"streamType", "1"}, {"width", "1280"}},
       kVideoStream,
       false,
       Resolution(1280, 720)},
      {"made-up audio",
       {{"bitrate", "192"}, {"channels", "2"}, {"codec", "aac"}, {"streamType", "2"}, {"width", "5"}},
       kAudioStream,
       false,
       Resolution()},
      {"lookalike names only",
       {{"Width", "1"}, {"heighT", "2"}, {"Selected", "1"}, {"streamtype", "1"}, {"stream", "1"}},
       -1,
       false,
       Resolution()},
      {"lookalikes beside the names",
       {{"Width", "1"},
        {"height", "480"},
        {"selected", "1"},
        {"streamType", "1"},
        {"streamtype", "2"},
        {"width", "640"},
        {"widths", "9"}},
       kVideoStream,
       true,
       Resolution(640, 480)},
      {"empty values read as absent",
       {{"height", ""}, {"selected", ""}, {"streamType", "1"}, {"width", "640"}},
       kVideoStream,
       false,
       Resolution()},
  };
  for (const Case& c : cases) {
    // In name order the pairs are stored as given, else sorted first.
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (reversed ? ", reversed" : ""));
      TarnStream stream;
      std::vector<PropertyList::value_type> pairs = c.pairs;
      if (reversed) std::reverse(pairs.begin(), pairs.end());
      stream.setAll(pairs);
      ExpectKindSelectionAndSize(stream, c.kind, c.selected, c.size);
    }
  }
}
