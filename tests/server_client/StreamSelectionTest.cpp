/*
 * Checks how a part picks its video, audio and subtitle stream from the "streamType" and
 * "selected" attributes of its Stream elements, and how streams, parts and selections read their
 * other attributes. The tests build objects from small XML snippets or from attribute pairs, turn
 * the chosen streams into a short string of ids and compare that with the expected one. The
 * selection tests ask several accessors the same question, so that these cannot drift apart. The
 * later tests change streams after a first read, because parts and streams keep parsed values that
 * must follow each change, also where two parts share a stream.
 */
#include "server_client/StreamSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/media/Resolution.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "server_client/ItemType.h"
#include "server_client/TarnItem.h"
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
    // A null pointer gives "-" and a stream without an "id" gives "?", so an expected string can
    // tell "nothing chosen" from "a stream without an id".
    ids += stream ? stream->getOrDefault("id", "?") : "-";
  }
  return ids;
}

struct SelectionCase {
  const char* name;
  // Goes between the Part tags as it stands, so the order of the elements is the order in which
  // the part sees its streams.
  const char* streams;  // Stream elements of one part
  const char* selected;  // ids of video, audio and subtitle
};

// GoogleTest finds this overload by the argument's type and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectedStreamsTest : public ::testing::TestWithParam<SelectionCase> {};

// A mark decides first. Without one, video and audio fall back to the first stream of their kind,
// while a subtitle stays unset: with nothing marked, streams 5 (subtitle), 2, 3 (audio), 1, 4
// (video) give "1,2,-".
TEST_P(SelectedStreamsTest, PicksMarkedStreamsAndFallsBackForVideoAndAudio) {
  const SelectionCase& c = GetParam();
  const auto part = MakeTestPart(std::string("<Part>") + c.streams + "</Part>");
  // All three outputs start as the same non-null stream without an id. If selectedStreams left an
  // output alone when it finds nothing, the result would show "?" where "-" is expected.
  std::shared_ptr<TarnStream> video = std::make_shared<TarnStream>();
  std::shared_ptr<TarnStream> audio = video;
  std::shared_ptr<TarnStream> subtitle = video;
  part->selectedStreams(video, audio, subtitle);
  EXPECT_EQ(Ids({video, audio, subtitle}), c.selected);
  EXPECT_EQ(Ids({part->selectedStream(kVideoStream), part->selectedStream(kAudioStream),
                 part->selectedStream(kSubtitleStream)}),
            c.selected);
  // The kinds in use are 1 to 3, so 0 and 4 probe both sides of that range and must give null, not
  // a neighbouring kind's stream.
  EXPECT_EQ(part->selectedStream(0), nullptr);
  EXPECT_EQ(part->selectedStream(4), nullptr);

  // The list starts with one stream without an id to show that selectedStreamList appends and
  // keeps what the caller already had. That entry is the leading "?" of the expected string.
  std::vector<std::shared_ptr<TarnStream>> list = {std::make_shared<TarnStream>()};
  part->selectedStreamList(list);
  std::string expectedList = "?";
  for (const std::shared_ptr<TarnStream>& stream : {video, audio, subtitle}) {
    // Kinds without a choice are left out of the list and get no null entry: "1,2,-" becomes
    // "?,1,2".
    if (stream) expectedList += "," + stream->getOrDefault("id", "?");
  }
  EXPECT_EQ(Ids(list), expectedList);

  // Given just a media and a part, the constructor asks the part for the three streams itself and
  // leaves container and item null.
  const StreamSelection selection(std::make_shared<TarnMedia>(), part);
  EXPECT_EQ(Ids({selection.videoStream, selection.audioStream, selection.subtitleStream}), c.selected);
  EXPECT_EQ(selection.part, part);
  EXPECT_EQ(selection.container, nullptr);
  EXPECT_EQ(selection.item, nullptr);
}

// Two cases fix the scan order. With audio 2 and 3 both marked, 3 replaces 2, because no subtitle
// is chosen and the scan goes on. With 1, 2 and 3 marked as video, audio and subtitle, the scan
// ends there, so the marked streams 4 and 6 change nothing. In the case of unreadable values,
// stream 1 has no numeric kind, 4 has none and 5 has an unused one; the marks "0" and "yes" select
// no subtitle, and 6 is the one audio stream.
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
  // Kind -1 collects the streams whose kind is missing (4) or not a number (5). Kind 4 occurs on
  // no stream and gives an empty list.
  for (const Case& c : {Case{1, "1"}, Case{2, "2,6"}, Case{3, "3,7"}, Case{-1, "4,5"}, Case{4, ""}}) {
    std::vector<std::shared_ptr<TarnStream>> streams;
    part->streamsOfType(c.kind, streams);
    EXPECT_EQ(Ids(streams), c.ids) << c.kind;
  }
  // Stream 7 decides this: it is a subtitle and has a numeric index. Stream 3 is a subtitle too,
  // but has a key and no index.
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
  // Both attributes must be present and parse to a nonzero number. So "2" and "-1" count as true,
  // while the word "true" does not parse and counts as false.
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
  // The format falls back to the codec, but not the other way round: format "aac" alone leaves the
  // codec empty. The codec "subrip" reads as "srt". With an index, the subtitle container is the
  // stream's own ("mks") or else the part's ("mkv"). Without a readable index it is the stream's
  // format, which may be empty.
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
    // 99 is a value that no case contains, so the check below can see whether a failed getIndex
    // wrote to its output.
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
  // The default-made part has no container to fall back on, and the result is an empty string, not
  // the stream's format "srt", because the stream has an index.
  EXPECT_EQ(TarnStream(*document.getRootElement()).getSubtitleContainer(TarnPart()), "");
}

TEST(StreamSelectionTest, FullConstructorKeepsEveryReference) {
  const auto container = MakeTestContainer("<MediaContainer/>");
  const auto item = MakeTestItem(ItemType::Movie, "<Video/>");
  const auto media = std::make_shared<TarnMedia>();
  const auto part = std::make_shared<TarnPart>();
  const auto video = std::make_shared<TarnStream>();
  const auto subtitle = std::make_shared<TarnStream>();
  // The audio stream is passed as null on purpose: it must stay null and not be filled in from the
  // part.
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
  // The three owners are the local variable, the selection and the copy. Dropping the copy brings
  // the count back to 2.
  EXPECT_EQ(media.use_count(), 3);
  copy.reset();
  EXPECT_EQ(media.use_count(), 2);
}

// Kind and selection are kept parsed for the many reads of a decision: they
// follow every way the attributes change and read as get() would.
TEST(StreamKindTest, KindAndSelectionFollowEveryChangeAndReadAsGetDoes) {
  // Must exist before the reads whose log lines are counted at the end of the test.
  const LogCapture log;
  const auto part = MakeTestPart(R"(<Part><Stream id="1" streamType="2" selected="1"/></Part>)");
  TarnStream& stream = *part->streams().front();
  // Compares the kept values with a fresh get() of the same attribute. Both outputs start at 0, so
  // they also agree when neither call writes one. A kind of -1 means that the stream has none.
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
  // Without a kind the stream is no longer a candidate, not even for the video fallback that
  // picked it just before.
  stream.remove("streamType");
  readsAsGet(-1, false);
  EXPECT_EQ(part->selectedStream(kVideoStream), nullptr);
  stream.setAll({{"streamType", "3"}, {"selected", "1"}});
  readsAsGet(3, true);
  EXPECT_EQ(part->selectedStream(kSubtitleStream).get(), &stream);
  TarnStream other;
  other.set("streamType", "2");
  // The other stream carries a kind but no mark, so the merge replaces kind 3 by 2 and leaves the
  // stream selected.
  stream.merge(other, true);
  readsAsGet(2, true);
  const TarnStream copy = stream;
  EXPECT_EQ(copy.streamTypeOr(-1), 2);
  EXPECT_TRUE(copy.isSelected());

  // A value that does not parse reads as absent and is logged on each read.
  stream.set("streamType", "two");
  // Counted after the set, so that the difference below is the line logged by the one read in
  // between.
  const std::size_t before = log.count("get - invalid streamType value: two");
  EXPECT_EQ(stream.streamTypeOr(-1), -1);
  EXPECT_EQ(log.count("get - invalid streamType value: two"), before + 1);
  // An empty kind reads as absent, and the mark set earlier by setAll still holds.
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
  // The outputs need no reset here: the check above left them equal, so they still match if the
  // stream has no mark and neither is written.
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
  // A size needs both a width and a height: a lone width of "5", or a width of "640" beside an
  // empty height, gives the default Resolution. Names must match in full and in case, so
  // "streamtype" with "2" does not disturb "streamType" with "1", nor does "widths" change the
  // width of 640.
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
      // Reversing works in place and the cases are const, so each round works on its own copy.
      std::vector<PropertyList::value_type> pairs = c.pairs;
      if (reversed) std::reverse(pairs.begin(), pairs.end());
      stream.setAll(pairs);
      ExpectKindSelectionAndSize(stream, c.kind, c.selected, c.size);
    }
  }
}

namespace {

// The ids of the selected video, audio and subtitle ("-" for none), read
// through every selection accessor of `part`, which must agree.
std::string SelectedIds(const TarnPart& part) {
  std::shared_ptr<TarnStream> video;
  std::shared_ptr<TarnStream> audio;
  std::shared_ptr<TarnStream> subtitle;
  part.selectedStreams(video, audio, subtitle);
  const std::string ids = Ids({video, audio, subtitle});
  // These are EXPECT checks because the helper returns a value: a fatal ASSERT can be used just in
  // functions returning void. After a mismatch the ids are still returned to the caller.
  EXPECT_EQ(Ids({part.selectedStream(kVideoStream), part.selectedStream(kAudioStream),
                 part.selectedStream(kSubtitleStream)}),
            ids);
  const TarnPart::SelectedStreamPointers pointers = part.selectedStreamPointers();
  // Compares addresses, not ids, so an equal copy of the stream would not pass.
  EXPECT_EQ(pointers.video, video.get());
  EXPECT_EQ(pointers.audio, audio.get());
  EXPECT_EQ(pointers.subtitle, subtitle.get());
  std::vector<std::shared_ptr<TarnStream>> list;
  part.selectedStreamList(list);
  std::vector<std::shared_ptr<TarnStream>> expected;
  for (const auto& stream : {video, audio, subtitle}) {
    if (stream) expected.push_back(stream);
  }
  // Compares the pointers in order, which fixes the list as video, audio, subtitle with the unset
  // ones left out.
  EXPECT_EQ(list, expected);
  return ids;
}

std::shared_ptr<TarnStream> StreamOf(const std::vector<std::pair<const char*, const char*>>& attributes) {
  auto stream = std::make_shared<TarnStream>();
  for (const auto& [name, value] : attributes) stream->set(name, value);
  return stream;
}

// The reference is to the stream object and not to the slot in the vector, so changes through it
// reach every part that holds the same stream. An index out of range throws.
TarnStream& Nth(TarnPart& part, std::size_t index) { return *part.streams().at(index); }

}  // namespace

// A part answers its selection from what it worked out when its streams were
// read or added: every later change of its streams' kinds or selections, by
// any route, must still be seen, by the part and by copies of it.
TEST(PartSelectionTest, SelectionFollowsEveryChangeOfThePartsStreams) {
  // Selected: video 1, audio 3 (the last marked), no subtitle.
  const std::string xml =
      R"(<Part><Stream id="1" streamType="1" selected="1"/><Stream id="2" streamType="2"/>)"
      R"(<Stream id="3" streamType="2" selected="1"/><Stream id="4" streamType="3"/></Part>)";
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing and work on the
    // part they are given.
    void (*change)(TarnPart& part);
    const char* selected;
    // In a copy made before the change: streams added to the part are not
    // in it, changes of the streams they share are.
    const char* selectedInEarlierCopy;
  };
  // Indexes count from 0, so Nth(part, 2) is stream 3. Making stream 1 an audio stream leaves no
  // video, and audio stays 3, the later marked one. Unmarking stream 3 brings audio back to the
  // first one, 2. Turning it into a marked subtitle gives "1,2,3". Copy-assignment overwrites
  // stream 4 in its place, so the earlier copy sees the new video 5 as well; it is marked and
  // comes after 1. Streams added to the part are missing from the earlier copy, which has its own
  // list.
  const Case cases[] = {
      {"unchanged", [](TarnPart&) {}, "1,3,-", "1,3,-"},
      {"a subtitle marked", [](TarnPart& part) { Nth(part, 3).set("selected", "1"); }, "1,3,4", "1,3,4"},
      {"a kind changed", [](TarnPart& part) { Nth(part, 0).set("streamType", "2"); }, "-,3,-", "-,3,-"},
      {"a mark removed", [](TarnPart& part) { Nth(part, 2).remove("selected"); }, "1,2,-", "1,2,-"},
      {"all attributes set at once",
       [](TarnPart& part) { Nth(part, 2).setAll({{"id", "3"}, {"selected", "1"}, {"streamType", "3"}}); }, "1,2,3",
       "1,2,3"},
      {"merged",
       [](TarnPart& part) {
         // The merged "0" overwrites the mark of stream 3, so audio falls back to stream 2.
         TarnStream unmarked;
         unmarked.set("selected", "0");
         Nth(part, 2).merge(unmarked, true);
       },
       "1,2,-", "1,2,-"},
      {"copy-assigned",
       [](TarnPart& part) { Nth(part, 3) = *StreamOf({{"id", "5"}, {"streamType", "1"}, {"selected", "1"}}); },
       "5,3,-", "5,3,-"},
      {"a marked stream added",
       [](TarnPart& part) { part.addStream(StreamOf({{"id", "6"}, {"streamType", "3"}, {"selected", "1"}})); },
       "1,3,6", "1,3,-"},
      {"an empty stream added, then marked",
       [](TarnPart& part) {
         // The stream has no kind and no mark when it is added. The part has to notice the three
         // sets that follow, which go through the caller's pointer and not through the part.
         auto added = std::make_shared<TarnStream>();
         part.addStream(added);
         added->set("id", "7");
         added->set("streamType", "3");
         added->set("selected", "1");
       },
       "1,3,7", "1,3,-"},
      {"a stream changed through another part holding it",
       [](TarnPart& part) {
         // The second part is gone when the lambda returns, but the shared stream keeps its new
         // kind, and the first part must see it.
         TarnPart other;
         other.addStream(part.streams().at(2));
         Nth(other, 0).set("streamType", "3");
       },
       "1,2,3", "1,2,3"},
  };
  // Runs each change on parts read from a packed document and from a plain one, since the streams'
  // attributes may be held differently in the two.
  for (const bool packed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (packed ? ", packed" : ""));
      // Declared before the part and outside the branch, so the packed document is still there for
      // as long as the part is used.
      std::shared_ptr<PackedXmlDocument> document;
      std::shared_ptr<TarnPart> part;
      if (packed) {
        document = PackedXmlDocument::Packed(xml);
        ASSERT_NE(document, nullptr);
        part = std::make_shared<TarnPart>(*document->getRootElement());
      } else {
        part = MakeTestPart(xml);
      }
      // This read comes before the change on purpose: it makes the part answer once, so a kept
      // answer that is not renewed shows up below.
      ASSERT_EQ(SelectedIds(*part), "1,3,-");
      const TarnPart copyBefore = *part;
      c.change(*part);
      EXPECT_EQ(SelectedIds(*part), c.selected);
      EXPECT_EQ(SelectedIds(copyBefore), c.selectedInEarlierCopy);
      // A copy made after the change must carry the new selection and not the one from before it.
      const TarnPart copyAfter = *part;
      EXPECT_EQ(SelectedIds(copyAfter), c.selected);
    }
  }
}

// Made-up streams go through the part: its selection names them at once.
TEST(PartSelectionTest, SelectionNamesStreamsMadeUpForAnItem) {
  const auto item = MakeTestItem(
      ItemType::Movie,
      R"(<Video key="/m/1" type="movie"><Media videoCodec="h264" audioCodec="aac" width="640" height="360">)"
      R"(<Part key="/p/1"><Stream id="9" streamType="3" selected="1"/></Part></Media></Video>)");
  const TarnPart& part = *item->media().at(0)->parts().at(0);
  // The media names a video and an audio codec, but the part lists just a subtitle. Reading the
  // selection now gives the part an answer that the filling must replace.
  EXPECT_EQ(SelectedIds(part), "-,-,9");
  item->fillMissingStreams();
  // The made-up video and audio take their places in the selection under ids of their own, and the
  // marked subtitle 9 stays.
  EXPECT_EQ(SelectedIds(part), "2147483633,2147483634,9");
}

// A kind or mark that does not parse is logged at every read of the
// selection, as when nothing was kept; once mended, reads log nothing.
TEST(PartSelectionTest, ValuesThatDoNotParseAreLoggedAtEveryRead) {
  const LogCapture log;
  for (const char* attribute : {"streamType", "selected"}) {
    SCOPED_TRACE(attribute);
    const std::string line = std::string("get - invalid ") + attribute + " value: x";
    // Stream 2 carries nothing but its id and the bad value, so it has no usable kind in either
    // round and the audio choice is stream 3.
    const auto part = MakeTestPart(std::string(R"(<Part><Stream id="1" streamType="1"/><Stream id="2" )") +
                                   attribute + R"(="x"/><Stream id="3" streamType="2"/></Part>)");
    // Taken after the part is built, so lines logged while building it do not count.
    const std::size_t before = log.count(line);
    part->selectedStream(kAudioStream);
    part->selectedStream(kAudioStream);
    EXPECT_EQ(log.count(line), before + 2);
    // "0" parses but makes stream 2 neither a candidate nor marked, so the selection stays
    // "1,3,-". The many reads inside SelectedIds must then add no line.
    part->streams().at(1)->set(attribute, "0");
    EXPECT_EQ(SelectedIds(*part), "1,3,-");
    EXPECT_EQ(log.count(line), before + 2);
  }
}
