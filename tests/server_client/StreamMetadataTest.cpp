/*
 * Checks two steps that prepare listed items for streaming. GetStreamMetadata asks the main server
 * for the full metadata of a listing's items in one request and swaps the answers into the
 * container; fillMissingStreams works on a single item and derives streams and frame sizes from
 * its media attributes. The tests of the first step serve a listing, read it through the client,
 * serve the answer under a path that joins the rating keys in listed order, and then make the
 * call. A listing can be read whole or with child elements left for later, and both ways have to
 * end with the same container.
 */
#include "server_client/StreamMetadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/xml/Xml.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/FakeMainServer.h"
#include "support/MainServerTestSettings.h"
#include "support/RecordingWriter.h"
#include "support/SyslogCapture.h"
#include "support/UniqueUrlPath.h"

namespace {

// The leading space lets the value follow the element name directly. This identifier is what makes
// a listing eligible for a metadata request.
constexpr const char* kLibrary = R"( identifier="com.tarnapp.plugins.library")";

// A listed video with a title; the full answer adds "summary".
std::string Listed(const std::string& element, const std::string& ratingKey, const std::string& title,
                   const std::string& type = "") {
  // A listed item has no summary and no children, so a summary found later must come from the
  // answer. Values are not escaped, so they must not hold quotes, ampersands or angle brackets.
  return "<" + element + " ratingKey=\"" + ratingKey + "\" key=\"/library/metadata/" + ratingKey + "\" title=\"" +
         title + "\"" + (type.empty() ? "" : " type=\"" + type + "\"") + "/>";
}
// The title returns in the summary and the rating key in the part key, so a test can tell which
// answer an item came from: key 21 with title A gives "full A" and "/p/21".
std::string Full(const std::string& ratingKey, const std::string& title) {
  return "<Video type=\"movie\" ratingKey=\"" + ratingKey + "\" title=\"" + title + "\" summary=\"full " + title +
         "\"><Media videoCodec=\"h264\"><Part key=\"/p/" + ratingKey +
         "\"><Stream streamType=\"1\" codec=\"h264\" width=\"1920\" height=\"1080\"/></Part></Media></Video>";
}

class GetStreamMetadataTest : public ::testing::Test {
 protected:
  // The settings are installed before the client is made, and the client is pointed at the fake
  // server's own address.
  void SetUp() override {
    MainServerTestSettings::Install();
    ServerConnection server;
    server.machineIdentifier = "4444444444444444444444444444444444444444";
    server.url = fake_.baseUrl();
    client_ = TarnClient::Create(server, nullptr, 10);
  }

  // The listing read whole, or as read for GetStreamMetadata.
  std::shared_ptr<TarnContainer> listing(const std::string& rootAttributes, const std::string& children,
                                         bool forStreamMetadata = false) {
    // A path of its own for each listing keeps a document read earlier from being taken for this
    // one.
    const std::string path = UniqueUrlPath("metadata-test", "listing");
    fake_.serveXml(path, "<MediaContainer" + rootAttributes + ">" + children + "</MediaContainer>");
    auto container =
        forStreamMetadata ? client_->getListingForStreamMetadata(path).first : client_->getContainer(path).first;
    // The fatal ASSERT macros cannot be used in a function that returns a value, so a null
    // container is reported here and still handed to the caller.
    EXPECT_TRUE(container);
    return container;
  }

  std::vector<std::string> summaries(const TarnContainer& container) const {
    std::vector<std::string> result;
    // "-" marks an item that still has its listed data, since listed items carry no summary.
    for (const auto& item : container.items()) result.push_back(item->getOrDefault("summary", "-"));
    return result;
  }

  // The metadata requests made so far (paths, in order).
  std::vector<std::string> metadataRequests() const {
    std::vector<std::string> paths;
    for (const auto& request : fake_.requests()) {
      // rfind with position 0 tests for a prefix, which leaves the requests for the listings
      // themselves out of the count.
      if (request.path().rfind("/library/metadata/", 0) == 0) paths.push_back(request.path());
    }
    return paths;
  }

  // Members are destroyed in reverse order: the fixture lets go of the client first, then the
  // server stops, and the log capture ends last, so lines logged during shutdown are still caught.
  SyslogCapture log_;
  FakeMainServer fake_;
  std::shared_ptr<TarnClient> client_;
};

TEST_F(GetStreamMetadataTest, ReplacesItemsByTheirFullMetadataOnce) {
  const auto container = listing(kLibrary, Listed("Video", "11", "Movie", "movie") + Listed("Photo", "12", "Pic") +
                                               Listed("Directory", "13", "Folder", "show") +
                                               Listed("Photo", "14", "Pic 2"));
  // The path shows which items are asked for: the folder 13 is left out, while the photos 12 and
  // 14 go along with the video.
  fake_.serveXml("/library/metadata/11,12,14", "<MediaContainer>" + Full("11", "Movie") +
                                                   "<Photo ratingKey=\"12\" summary=\"full Pic\"/>"
                                                   "<Photo ratingKey=\"14\" summary=\"full Pic 2\"/></MediaContainer>");
  // Taken before the call because the item object is replaced. The new item comes from another
  // document but has to carry the container key of the listing, or it would no longer belong to
  // the container it sits in.
  const std::string listedKey = container->items()[0]->containerKey();

  EXPECT_TRUE(GetStreamMetadata(container));
  EXPECT_EQ(metadataRequests(), std::vector<std::string>{"/library/metadata/11,12,14"});
  EXPECT_EQ(summaries(*container), (std::vector<std::string>{"full Movie", "full Pic", "-", "full Pic 2"}));
  EXPECT_EQ(container->items()[0]->containerKey(), listedKey);
  EXPECT_EQ(container->items()[0]->sharedContainerKey(), container->sharedKey());
  EXPECT_EQ(container->items()[0]->media().size(), 1u);
  EXPECT_TRUE(container->streamMetadata());

  // The container is already marked as done, so a second call succeeds without another request.
  EXPECT_TRUE(GetStreamMetadata(container));
  EXPECT_EQ(metadataRequests().size(), 1u);
}

// An item missing from the answer keeps its own data; the others still get
// theirs, whatever order the answer has.
TEST_F(GetStreamMetadataTest, MatchesAnswerItemsByRatingKey) {
  const auto container = listing(kLibrary, Listed("Video", "21", "A") + Listed("Video", "22", "B") +
                                               Listed("Video", "23", "C") + Listed("Track", "24", "D"));
  // The answer lacks 22 and holds 99, which was not listed. The stranger is dropped, 22 keeps its
  // listed data, and the call still counts as a success.
  fake_.serveXml("/library/metadata/21,22,23,24",
                 "<MediaContainer>" + Full("24", "D") + Full("21", "A") + Full("23", "C") + Full("99", "X") +
                     "</MediaContainer>");

  EXPECT_TRUE(GetStreamMetadata(container));
  EXPECT_EQ(summaries(*container), (std::vector<std::string>{"full A", "-", "full C", "full D"}));
  EXPECT_EQ(container->items()[1]->getOrDefault("title", ""), "B");
}

TEST_F(GetStreamMetadataTest, SkipsItemsWithoutRatingKey) {
  // A rating key of "-1" is treated like a missing one. Both items stay in the container but out
  // of the request, and each gives one warning.
  const auto container = listing(kLibrary, Listed("Video", "-1", "A") + "<Video key=\"/v\" title=\"B\"/>" +
                                               Listed("Video", "31", "C"));
  fake_.serveXml("/library/metadata/31", "<MediaContainer>" + Full("31", "C") + "</MediaContainer>");

  EXPECT_TRUE(GetStreamMetadata(container));
  EXPECT_EQ(metadataRequests(), std::vector<std::string>{"/library/metadata/31"});
  EXPECT_EQ(summaries(*container), (std::vector<std::string>{"-", "-", "full C"}));
  EXPECT_EQ(log_.count(LOG_WARNING, "Ignoring item without ratingKey attribute"), 2u);
}

TEST_F(GetStreamMetadataTest, FailedFetchLeavesItemsAndTriesAgain) {
  const auto container = listing(kLibrary, Listed("Video", "41", "A"));
  // A failed request returns false and leaves the container unmarked, which is what lets the later
  // call ask again. Marking it here would leave the items without full metadata for good.
  fake_.serve("/library/metadata/41", HttpTestResponse::Text(500, ""));

  EXPECT_FALSE(GetStreamMetadata(container));
  EXPECT_FALSE(container->streamMetadata());
  EXPECT_EQ(summaries(*container), std::vector<std::string>{"-"});
  EXPECT_EQ(log_.count(LOG_ERR, "GetStreamMetadata - unable to get directory /library/metadata/41"), 1u);

  fake_.serveXml("/library/metadata/41", "<MediaContainer>" + Full("41", "A") + "</MediaContainer>");
  EXPECT_TRUE(GetStreamMetadata(container));
  EXPECT_EQ(summaries(*container), std::vector<std::string>{"full A"});
  EXPECT_EQ(metadataRequests().size(), 2u);
}

// A long answer (read one child at a time) replaces each listed item as soon
// as its full metadata is read: by the time the reader meets a deferred child
// at the end of the answer, the items before it are already freed. Whether
// the answer is read through or read again as a tree, every item ends up
// with its own metadata, the listing read whole or for GetStreamMetadata.
class LongStreamMetadataTest : public GetStreamMetadataTest,
                               public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(LongStreamMetadataTest, EachListedItemIsReplacedAsTheAnswerIsRead) {
  const auto [deferredTail, forStreamMetadata] = GetParam();
  constexpr int kItems = 2500;
  // This is a rating key, not an index. Keys start at 1000, so it belongs to the item at index
  // 700.
  constexpr int kMissing = 1700;  // left out of the answer: keeps its own data
  // The padding appears twice in each full item, in the title and in the summary, and is what
  // makes the answer long enough.
  const std::string padding(420, 'x');
  std::string listed;
  std::string keys;
  for (int i = 0; i < kItems; ++i) {
    // Index i has the key 1000 + i, so the keys run from 1000 to 3499 and the checks below can go
    // from one to the other.
    const std::string key = std::to_string(1000 + i);
    listed += Listed("Video", key, "T" + key, "movie");
    keys += (i == 0 ? "" : ",") + key;
  }
  // A rating key listed twice is met by its first listing only.
  listed += Listed("Video", "1000", "again", "movie");
  // The request repeats a key as often as it is listed, so the served path has to end with the
  // second 1000.
  keys += ",1000";
  const auto container = listing(kLibrary, listed, forStreamMetadata);
  // Weak pointers watch the listed items without keeping them alive: expired() turns true once the
  // last owner has let go of an item. Shared pointers here would hold all 2501 originals and hide
  // whether they are freed.
  std::vector<std::weak_ptr<TarnItem>> originals(container->items().begin(), container->items().end());

  // The answer in reverse order; the first listed item's full metadata last,
  // behind a deferred child when asked for.
  std::string answer = "<MediaContainer>";
  // The loop stops at index 1. Key 1000 is added after it, either directly or through the deferred
  // child.
  for (int i = kItems - 1; i >= 1; --i) {
    if (1000 + i != kMissing) answer += Full(std::to_string(1000 + i), "T" + std::to_string(1000 + i) + padding);
  }
  // The handler runs while GetStreamMetadata is still reading the answer, so the count is atomic.
  // A value of -1 at the end would mean that the deferred child was not fetched.
  std::atomic<int> freedBeforeTail{-1};
  if (deferredTail) {
    const std::string deferredPath = UniqueUrlPath("metadata-test", "deferred");
    answer += "<Video deferred=\"1\" key=\"" + deferredPath + "\"/>";
    // The handler counts at the moment the reader asks for the deferred child, which is the one
    // point where it shows that replaced items are freed during the reading and not after it. The
    // locals it refers to live until the end of the test.
    fake_.serve(deferredPath, [&](const HttpTestRequest&) {
      int freed = 0;
      for (const auto& original : originals) freed += original.expired() ? 1 : 0;
      freedBeforeTail = freed;
      return FakeMainServer::Xml("<MediaContainer>" + Full("1000", "T1000" + padding) + "</MediaContainer>");
    });
  } else {
    answer += Full("1000", "T1000" + padding);
  }
  answer += "</MediaContainer>";
  // Guards the premise of the test. The loop adds 2498 items with 840 bytes of padding each,
  // 2,098,320 bytes in all, well above the 1,048,576 asked for here; with a short answer the test
  // could pass without covering the reading of one child at a time.
  ASSERT_GE(answer.size(), 1u << 20);
  fake_.serveXml("/library/metadata/" + keys, answer);

  EXPECT_TRUE(GetStreamMetadata(container));
  // The fetch of the deferred child is not counted, since its path does not begin with the
  // metadata prefix.
  EXPECT_EQ(metadataRequests().size(), 1u);
  // Read up to the deferred child: every item except the missing one, the
  // first and its repeat.
  if (deferredTail) {
    // Of the 2501 listed items, 1700 is not in the answer and the two listings of 1000 are still
    // waiting for the tail, which leaves 2498.
    EXPECT_EQ(freedBeforeTail.load(), kItems - 2);
  }
  ASSERT_EQ(container->items().size(), static_cast<std::size_t>(kItems + 1));
  for (int i = 0; i < kItems; ++i) {
    const std::string key = std::to_string(1000 + i);
    const auto& item = container->items()[i];
    EXPECT_EQ(item->getOrDefault("summary", "-"), 1000 + i == kMissing ? "-" : "full T" + key + padding) << key;
    // Replaced and kept items alike must have the shared key of the listing, though the replaced
    // ones were read from other documents.
    EXPECT_EQ(item->sharedContainerKey(), container->sharedKey()) << key;
  }
  // The repeat sits at index 2500, after the numbered items. The answer holds 1000 once, and that
  // copy went to index 0.
  EXPECT_EQ(container->items()[kItems]->getOrDefault("title", ""), "again");
  EXPECT_EQ(container->items()[kItems]->getOrDefault("summary", "-"), "-");
  int alive = 0;
  for (const auto& original : originals) alive += original.expired() ? 0 : 1;
  EXPECT_EQ(alive, 2);  // the missing item and the repeat stay in place
}

// The two flags give four runs. The names have to differ and may hold only letters, digits and
// underscores, so they are put together from the flags: ReadThrough, DeferredTail, and the same
// two with ForMetadata.
INSTANTIATE_TEST_SUITE_P(Answers, LongStreamMetadataTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "DeferredTail" : "ReadThrough") +
                                  (std::get<1>(info.param) ? "ForMetadata" : "");
                         });

struct NoRequestCase {
  const char* name;
  std::string rootAttributes;
  std::string children;
  // Whether a metadata request is expected. The call itself has to succeed in either case.
  bool requests;
};

void PrintTo(const NoRequestCase& c, std::ostream* os) { *os << c.name; }

class StreamMetadataNeedTest : public GetStreamMetadataTest, public ::testing::WithParamInterface<NoRequestCase> {};

TEST_P(StreamMetadataNeedTest, AsksOnlyForLibraryVideosAndTracks) {
  const NoRequestCase& c = GetParam();
  const auto container = listing(c.rootAttributes, c.children);
  // The answer is served even where no request is expected, so an unwanted request would succeed
  // and show up in the count.
  fake_.serveXml("/library/metadata/51", "<MediaContainer>" + Full("51", "A") + "</MediaContainer>");
  EXPECT_TRUE(GetStreamMetadata(container));
  // A container that needs no request is marked as done too, so later calls need not look at it
  // again.
  EXPECT_TRUE(container->streamMetadata());
  EXPECT_EQ(metadataRequests().size(), c.requests ? 1u : 0u);
}

// A request takes two things: the library identifier, compared without regard to case, and at
// least one video or track with a usable rating key. Photos are asked for beside videos but do not
// cause a request on their own, and folders are not asked for.
INSTANTIATE_TEST_SUITE_P(
    Containers, StreamMetadataNeedTest,
    ::testing::Values(
        NoRequestCase{"Library", kLibrary, Listed("Video", "51", "A"), true},
        NoRequestCase{"LibraryInOtherCase", R"( identifier="Com.TarnApp.Plugins.Library")", Listed("Track", "51", "A"),
                      true},
        NoRequestCase{"OtherProvider", R"( identifier="com.tarnapp.plugins.other")", Listed("Video", "51", "A"),
                      false},
        NoRequestCase{"NoIdentifier", "", Listed("Video", "51", "A"), false},
        NoRequestCase{"OnlyPhotos", kLibrary, Listed("Photo", "51", "A"), false},
        NoRequestCase{"OnlyFolders", kLibrary, Listed("Directory", "51", "A", "show"), false},
        NoRequestCase{"NoRatingKeys", kLibrary, Listed("Video", "-1", "A"), false}));

// ------------------------------------------------- listings read for metadata

// A listing read for GetStreamMetadata leaves the child elements of its
// videos, tracks and photos unread until their metadata copies replace them:
// once GetStreamMetadata returns, the container is the one a listing read
// whole gives, with the same log lines, whatever the answer holds or lacks.
struct DeferredReadCase {
  const char* name;
  std::string rootAttributes;
  std::string children;
  // Has to match the request exactly: the usable rating keys in listed order, joined by commas,
  // with repeats kept.
  std::string metadataPath;
  std::string answer;  // empty: the main server fails the request
};

void PrintTo(const DeferredReadCase& c, std::ostream* os) { *os << c.name; }

class ListingForStreamMetadataTest : public GetStreamMetadataTest,
                                     public ::testing::WithParamInterface<DeferredReadCase> {
 protected:
  // What one run leaves behind, in a form that can be compared with another run: the result of the
  // call, the container as written out, and the log.
  struct Outcome {
    bool complete = false;
    std::vector<std::string> written;
    std::vector<std::string> lines;  // without the transfers' lines
  };

  // Runs the same case from the listing to the finished container, with one of the two ways of
  // reading the listing as the sole difference.
  Outcome read(bool forStreamMetadata) {
    const DeferredReadCase& c = GetParam();
    const std::string path = UniqueUrlPath("metadata-test", "deferred-listing");
    fake_.serveXml(path, "<MediaContainer" + c.rootAttributes + ">" + c.children + "</MediaContainer>");
    // Cleared before the listing is read, so that lines from the reading itself are compared as
    // well and lines of the run before are not.
    log_.clear();
    const auto container =
        forStreamMetadata ? client_->getListingForStreamMetadata(path).first : client_->getContainer(path).first;
    Outcome outcome;
    // A null container gives an empty outcome, which the test catches by asking for written
    // events.
    if (!container) return outcome;
    outcome.complete = GetStreamMetadata(container);
    RecordingWriter writer;
    container->Serialize(writer);
    outcome.written = std::move(writer.events);
    for (const auto& item : container->items()) {
      // Records whether the keys match and not the key itself, so that two containers read from
      // different paths can still be compared.
      outcome.written.push_back(item->sharedContainerKey() == container->sharedKey() ? "shared key" : "own key");
    }
    for (const auto& line : log_.lines()) {
      // Transfer lines are dropped because they belong to the single download, and the two runs
      // use different listing paths.
      const bool transfer = line.text.starts_with('[') || line.text.find(" document ") != std::string::npos;
      if (!transfer) outcome.lines.push_back(line.text);
    }
    return outcome;
  }
};

TEST_P(ListingForStreamMetadataTest, EndsAsTheListingReadWhole) {
  const DeferredReadCase& c = GetParam();
  if (c.answer.empty()) {
    fake_.serve(c.metadataPath, HttpTestResponse::Text(500, ""));
  } else {
    fake_.serveXml(c.metadataPath, c.answer);
  }
  // The listing read whole is the reference; the deferred one has to equal it in every recorded
  // respect.
  const Outcome whole = read(false);
  const Outcome deferred = read(true);
  // Without this check two runs that both failed to read the listing would compare as equal and
  // the test would pass.
  ASSERT_FALSE(whole.written.empty());
  EXPECT_EQ(deferred.complete, whole.complete);
  EXPECT_EQ(deferred.written, whole.written);
  EXPECT_EQ(deferred.lines, whole.lines);
}

// The part key "/p/listed" tells this media from the one in a full answer, whose part key ends in
// the rating key.
const char* const kListedMedia =
    R"(<Media id="5" videoCodec="mpeg4" container="avi"><Part id="6" key="/p/listed" size="9">)"
    R"(<Stream id="7" streamType="1" codec="mpeg4"/></Part></Media>)";

std::string ListedWithChildren(const std::string& element, const std::string& ratingKey, const std::string& more) {
  // An item made here has one media, one tag and one thumb of its own, so data lost by leaving the
  // children unread shows in the comparison.
  return "<" + element + " ratingKey=\"" + ratingKey + "\" key=\"/library/metadata/" + ratingKey + "\" title=\"T" +
         ratingKey + "\">" + kListedMedia + "<Genre tag=\"Drama\"/><Thumb key=\"/t/" + ratingKey + "\"/>" + more +
         "</" + element + ">";
}

// Videos, a track and a photo with media, tags and nested elements; a folder
// between them; an item without a rating key.
const std::string kMixedListing =
    ListedWithChildren("Video", "61", "") + ListedWithChildren("Video", "62", "<Role tag=\"A\"/>") +
    ListedWithChildren("Track", "63", "") + ListedWithChildren("Photo", "64", "") +
    Listed("Directory", "65", "Folder", "show") + ListedWithChildren("Video", "66", R"(<Guid id="imdb://66"/>)") +
    ListedWithChildren("Video", "67", "<Related><Hub><Widget/></Hub></Related>") +
    R"(<Video key="/v/68" title="No key">)" + kListedMedia + "</Video>";

// From the mixed listing the request names 61, 62, 63, 64, 66 and 67; the folder 65 and the video
// without a rating key stay out. In the last two cases no request is needed at all, and the child
// elements left unread still have to be filled in from the listing. The same holds when the
// request fails.
INSTANTIATE_TEST_SUITE_P(
    Listings, ListingForStreamMetadataTest,
    ::testing::Values(
        DeferredReadCase{"AnswerHoldsEveryItem", kLibrary, kMixedListing, "/library/metadata/61,62,63,64,66,67",
                         "<MediaContainer>" + Full("61", "A") + Full("62", "B") + Full("63", "C") +
                             R"(<Photo ratingKey="64" summary="full"/>)" + Full("66", "D") + Full("67", "E") +
                             "</MediaContainer>"},
        // Items left out keep their own media, tags and nested items.
        DeferredReadCase{"AnswerLacksSome", kLibrary, kMixedListing, "/library/metadata/61,62,63,64,66,67",
                         "<MediaContainer>" + Full("67", "E") + Full("61", "A") + "</MediaContainer>"},
        DeferredReadCase{"AnswerEmpty", kLibrary, kMixedListing, "/library/metadata/61,62,63,64,66,67",
                         "<MediaContainer/>"},
        DeferredReadCase{"AnswerFails", kLibrary, kMixedListing, "/library/metadata/61,62,63,64,66,67", ""},
        DeferredReadCase{"RatingKeyListedTwice", kLibrary,
                         ListedWithChildren("Video", "71", "") + ListedWithChildren("Video", "71", ""),
                         "/library/metadata/71,71", "<MediaContainer>" + Full("71", "A") + "</MediaContainer>"},
        DeferredReadCase{"OtherProvider", R"( identifier="com.tarnapp.plugins.other")", kMixedListing,
                         "/library/metadata/61", ""},
        DeferredReadCase{"OnlyPhotos", kLibrary,
                         ListedWithChildren("Photo", "81", "") + ListedWithChildren("Photo", "82", ""),
                         "/library/metadata/81,82", ""}));

// Each answer item goes to the first listed item of its rating key not yet
// replaced, whatever the order of the answer; the others read their own
// child elements once.
struct MatchCase {
  const char* name;
  // Keys in listed order. A key may appear more than once, and each appearance is an item of its
  // own.
  std::vector<const char*> listedKeys;
  std::vector<std::pair<const char*, const char*>> answer;  // rating key, title
  // For example, "full A 1 /p/21" is an item replaced by answer A with one media, and "- 1
  // /p/listed" is one that kept its listed data.
  std::vector<std::string> expected;  // summary, media count and first part key of each item
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class StreamMetadataMatchTest : public GetStreamMetadataTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(StreamMetadataMatchTest, EachAnswerItemReplacesOneListedItem) {
  const MatchCase& c = GetParam();
  std::string children;
  std::string keys;
  for (const char* key : c.listedKeys) {
    children += ListedWithChildren("Video", key, "");
    // Joined with repeats, as the request does it: 21, 22 and 21 again give "21,22,21".
    keys += (keys.empty() ? "" : ",") + std::string(key);
  }
  std::string answer = "<MediaContainer>";
  for (const auto& [key, title] : c.answer) answer += Full(key, title);
  fake_.serveXml("/library/metadata/" + keys, answer + "</MediaContainer>");
  // The listing is read with its children deferred, so an expected "/p/listed" also proves that a
  // kept item went back for its own child elements.
  const auto container = listing(kLibrary, children, true);
  ASSERT_TRUE(container);

  EXPECT_TRUE(GetStreamMetadata(container));
  std::vector<std::string> items;
  for (const auto& item : container->items()) {
    const auto& media = item->media();
    // An item without media, or whose first media has no part, shows "-" for the part key instead
    // of reading past the end of an empty vector.
    const std::string part =
        media.empty() || media[0]->parts().empty() ? "-" : media[0]->parts()[0]->getOrDefault("key", "-");
    items.push_back(item->getOrDefault("summary", "-") + " " + std::to_string(media.size()) + " " + part);
  }
  EXPECT_EQ(items, c.expected);
}

// With 21, 22, 21 listed and 21 A, 22 B, 21 C answered, A takes the first item, B the second and C
// the third, because the first 21 is already replaced when C arrives. An answer with no free item
// left is dropped: the third 21 for a key listed twice, or the second 22 in
// RepeatAfterAnEarlierKey, where B stays.
INSTANTIATE_TEST_SUITE_P(
    Answers, StreamMetadataMatchTest,
    ::testing::Values(
        MatchCase{"InOrder", {"21", "22", "23"}, {{"21", "A"}, {"22", "B"}, {"23", "C"}},
                  {"full A 1 /p/21", "full B 1 /p/22", "full C 1 /p/23"}},
        MatchCase{"Reversed", {"21", "22", "23"}, {{"23", "C"}, {"22", "B"}, {"21", "A"}},
                  {"full A 1 /p/21", "full B 1 /p/22", "full C 1 /p/23"}},
        MatchCase{"FirstTwoSwapped", {"21", "22", "23", "24"}, {{"22", "B"}, {"21", "A"}, {"23", "C"}, {"24", "D"}},
                  {"full A 1 /p/21", "full B 1 /p/22", "full C 1 /p/23", "full D 1 /p/24"}},
        MatchCase{"GapsAndStrangers", {"21", "22", "23", "24"}, {{"21", "A"}, {"99", "X"}, {"23", "C"}},
                  {"full A 1 /p/21", "- 1 /p/listed", "full C 1 /p/23", "- 1 /p/listed"}},
        MatchCase{"KeyListedTwiceAnsweredTwice", {"21", "22", "21"}, {{"21", "A"}, {"22", "B"}, {"21", "C"}},
                  {"full A 1 /p/21", "full B 1 /p/22", "full C 1 /p/21"}},
        MatchCase{"KeyListedTwiceAnsweredThrice", {"21", "21"}, {{"21", "A"}, {"21", "B"}, {"21", "C"}},
                  {"full A 1 /p/21", "full B 1 /p/21"}},
        MatchCase{"KeyListedOnceAnsweredTwice", {"21", "22"}, {{"21", "A"}, {"21", "B"}, {"22", "C"}},
                  {"full A 1 /p/21", "full C 1 /p/22"}},
        MatchCase{"RepeatAfterAnEarlierKey", {"21", "22"}, {{"22", "B"}, {"21", "A"}, {"22", "C"}},
                  {"full A 1 /p/21", "full B 1 /p/22"}},
        MatchCase{"LaterKeyFirst", {"21", "22", "21"}, {{"22", "B"}, {"21", "A"}, {"21", "C"}},
                  {"full A 1 /p/21", "full B 1 /p/22", "full C 1 /p/21"}}));

TEST_F(GetStreamMetadataTest, ListingItemLeftOutOfTheAnswerKeepsItsChildElements) {
  const std::string path = UniqueUrlPath("metadata-test", "deferred-kept");
  fake_.serveXml(path, std::string("<MediaContainer") + kLibrary + ">" + ListedWithChildren("Video", "91", "") +
                           ListedWithChildren("Video", "92", "") + "</MediaContainer>");
  // The answer holds 92 alone, so 91 has to be completed from the listing.
  fake_.serveXml("/library/metadata/91,92", "<MediaContainer>" + Full("92", "B") + "</MediaContainer>");
  const auto container = client_->getListingForStreamMetadata(path).first;
  ASSERT_TRUE(container);
  EXPECT_TRUE(GetStreamMetadata(container));
  // The sizes are asserted before indexing, since a missing element would otherwise be read out of
  // bounds.
  ASSERT_EQ(container->items().size(), 2u);
  const auto& kept = container->items()[0];
  ASSERT_EQ(kept->media().size(), 1u);
  ASSERT_EQ(kept->media()[0]->parts().size(), 1u);
  EXPECT_EQ(kept->media()[0]->parts()[0]->getOrDefault("key", ""), "/p/listed");
  EXPECT_EQ(kept->tags().size(), 1u);
  EXPECT_EQ(kept->thumbs().size(), 1u);
  EXPECT_EQ(container->items()[1]->getOrDefault("summary", ""), "full B");
  // The part key comes from the answer and the media is not mixed with the listed one, which would
  // give "/p/listed" here.
  EXPECT_EQ(container->items()[1]->media()[0]->parts()[0]->getOrDefault("key", ""), "/p/92");
}

// ------------------------------------------------------------ fillMissingStreams

// An item of `type` made from `xml` (one element), without a client.
std::shared_ptr<TarnItem> MakeItemFrom(ItemType type, const std::string& xml) {
  // The parsed document is gone once this returns, so the tests look at the item without its
  // source element.
  const XmlDocument document(xml);
  return std::make_shared<TarnItem>(nullptr, type, "/c", document.getRootElement().get());
}

std::string Attribute(const std::shared_ptr<TarnStream>& stream, const char* name) {
  // A null stream and a missing attribute give different texts, so a failed comparison tells which
  // of the two it was.
  return stream ? stream->getOrDefault(name, "-") : "no stream";
}

struct FrameSizeCase {
  const char* name;
  std::string media;   // attributes of the Media element
  std::string stream;  // attributes of the selected video stream
  std::string width, height;
};

void PrintTo(const FrameSizeCase& c, std::ostream* os) { *os << c.name; }

class FrameSizeTest : public ::testing::TestWithParam<FrameSizeCase> {};

TEST_P(FrameSizeTest, VideoStreamGetsTheMediaFrameSize) {
  const FrameSizeCase& c = GetParam();
  // The item has both a video and an audio stream from the start, so the case is about the frame
  // size alone and the count has to stay at two.
  const auto item = MakeItemFrom(ItemType::Movie, "<Video><Media " + c.media + "><Part><Stream streamType=\"1\" " +
                                                      c.stream + "/><Stream streamType=\"2\" codec=\"aac\"/>"
                                                      "</Part></Media></Video>");
  item->fillMissingStreams();
  const auto& part = item->media()[0]->parts()[0];
  ASSERT_EQ(part->streams().size(), 2u);
  EXPECT_EQ(Attribute(part->streams()[0], "width"), c.width);
  EXPECT_EQ(Attribute(part->streams()[0], "height"), c.height);
}

// A media width or height goes before videoResolution, each side on its own: width 1000 with
// resolution 576 gives 1000 by 576, not 1024 by 576. A name without a known size, such as 4k,
// gives nothing. When the stream lacks one side, both are set, so a width of 10 without a height
// becomes 1280 by 720.
INSTANTIATE_TEST_SUITE_P(
    Media, FrameSizeTest,
    ::testing::Values(FrameSizeCase{"MediaSize", R"(width="1000" height="500" videoResolution="720")", "", "1000", "500"},
                      FrameSizeCase{"Resolution720", R"(videoResolution="720")", "", "1280", "720"},
                      FrameSizeCase{"Resolution360", R"(videoResolution="360")", "", "640", "360"},
                      FrameSizeCase{"Resolution1080", R"(videoResolution="1080")", "", "1920", "1080"},
                      FrameSizeCase{"Resolution576", R"(videoResolution="576")", "", "1024", "576"},
                      FrameSizeCase{"Sd", R"(videoResolution="SD")", "", "480", "320"},
                      FrameSizeCase{"MediaWidthOnly", R"(width="1000" videoResolution="576")", "", "1000", "576"},
                      FrameSizeCase{"Named4k", R"(videoResolution="4k")", "", "-", "-"},
                      FrameSizeCase{"NoHints", R"(container="mkv")", "", "-", "-"},
                      FrameSizeCase{"StreamHasSize", R"(videoResolution="720")", R"(width="10" height="20")", "10",
                                    "20"},
                      FrameSizeCase{"StreamHasWidthOnly", R"(videoResolution="720")", R"(width="10")", "1280",
                                    "720"},
                      // A size present but not a number is kept as it is.
                      FrameSizeCase{"StreamSizeNotNumbers", R"(videoResolution="720")",
                                    R"(width="wide" height="tall")", "wide", "tall"},
                      FrameSizeCase{"StreamSizeEmpty", R"(videoResolution="720")", R"(width="" height="")", "-",
                                    "-"},
                      FrameSizeCase{"StreamHeightNotANumber", R"(videoResolution="720")",
                                    R"(width="10" height="tall")", "10", "tall"}));

TEST(FillMissingStreamsTest, MakesUpVideoAndAudioStreamsFromTheMedia) {
  // The part has no streams, so both are made up from the media attributes, and the resolution 480
  // becomes a frame of 720 by 480.
  const auto item = MakeItemFrom(ItemType::Episode,
                                 R"(<Video><Media container="mp4" optimizedForStreaming="1" videoCodec="h264" )"
                                 R"(audioCodec="aac" audioChannels="6" videoResolution="480"><Part/></Media></Video>)");
  item->fillMissingStreams();
  const auto& streams = item->media()[0]->parts()[0]->streams();
  ASSERT_EQ(streams.size(), 2u);
  // The whole property set is compared, so an extra attribute fails the test too. The container
  // and the streaming flag go to the video stream only.
  EXPECT_EQ(streams[0]->properties(), (PropertyContainer::Properties{{"codec", "h264"},
                                                                     {"container", "mp4"},
                                                                     {"height", "480"},
                                                                     {"id", "2147483633"},
                                                                     {"optimizedForStreaming", "1"},
                                                                     {"streamType", "1"},
                                                                     {"width", "720"}}));
  // The media's audioChannels becomes channels on the stream. The id differs from the one of the
  // made-up video stream, so the two can be told apart within a part.
  EXPECT_EQ(streams[1]->properties(), (PropertyContainer::Properties{
                                          {"channels", "6"}, {"codec", "aac"}, {"id", "2147483634"}, {"streamType", "2"}}));
}

TEST(FillMissingStreamsTest, StreamWithoutCodecIsNotAdded) {
  // The media has a frame size but no codec, and a size alone is not enough to make up a stream.
  const auto item = MakeItemFrom(ItemType::Movie, R"(<Video><Media width="1920" height="1080"><Part/></Media></Video>)");
  item->fillMissingStreams();
  EXPECT_TRUE(item->media()[0]->parts()[0]->streams().empty());
  // Tracks get only audio; other items nothing.
  const auto track = MakeItemFrom(ItemType::Track, R"(<Track><Media videoCodec="h264" audioCodec="flac"><Part/></Media></Track>)");
  track->fillMissingStreams();
  ASSERT_EQ(track->media()[0]->parts()[0]->streams().size(), 1u);
  EXPECT_EQ(Attribute(track->media()[0]->parts()[0]->streams()[0], "codec"), "flac");
  // The photo's media names both codecs, and still neither stream is made up.
  const auto photo = MakeItemFrom(ItemType::Photo, R"(<Photo><Media videoCodec="jpeg" audioCodec="aac"><Part/></Media></Photo>)");
  photo->fillMissingStreams();
  EXPECT_TRUE(photo->media()[0]->parts()[0]->streams().empty());
}

// Every decision prepares its item again: a second pass finds the streams the
// first made up and adds nothing; any item's video stream gets a frame size.
TEST(FillMissingStreamsTest, RepeatedPassesAddNothingAndEveryItemsVideoStreamGetsASize) {
  const auto item = MakeItemFrom(ItemType::Movie, R"(<Video><Media videoCodec="h264" audioCodec="aac" )"
                                                  R"(videoResolution="720"><Part/></Media></Video>)");
  item->fillMissingStreams();
  // A copy of the vector, not a reference: the comparison after the second pass needs the old
  // list, and equal pointers show that the stream objects themselves were kept.
  const std::vector<std::shared_ptr<TarnStream>> first = item->media()[0]->parts()[0]->streams();
  ASSERT_EQ(first.size(), 2u);
  // Copied as well, because the second pass could change the properties of the same stream object
  // in place.
  const PropertyContainer::Properties firstVideo = first[0]->properties();
  item->fillMissingStreams();
  EXPECT_EQ(item->media()[0]->parts()[0]->streams(), first);
  EXPECT_EQ(first[0]->properties(), firstVideo);

  // No stream is made up for a photo, but the video stream it already has still takes its size
  // from the media.
  const auto photo = MakeItemFrom(ItemType::Photo, R"(<Photo><Media videoResolution="1080"><Part>)"
                                                   R"(<Stream streamType="1" codec="jpeg"/></Part></Media></Photo>)");
  photo->fillMissingStreams();
  const auto& photoStreams = photo->media()[0]->parts()[0]->streams();
  ASSERT_EQ(photoStreams.size(), 1u);
  EXPECT_EQ(Attribute(photoStreams[0], "width"), "1920");
  EXPECT_EQ(Attribute(photoStreams[0], "height"), "1080");
}

TEST(FillMissingStreamsTest, FromPartPreparesTheItemTheSameWay) {
  const auto item = MakeItemFrom(ItemType::Clip, R"(<Video><Media audioCodec="mp3"><Part/></Media></Video>)");
  // The result of the call is not used; what counts is what it leaves on the item. The id is the
  // one given to made-up audio streams, which shows that the item went through the same
  // preparation.
  TarnMedia::fromPart(*item);
  ASSERT_EQ(item->media()[0]->parts()[0]->streams().size(), 1u);
  EXPECT_EQ(Attribute(item->media()[0]->parts()[0]->streams()[0], "id"), "2147483634");
}

struct TrackCase {
  const char* name;
  std::string attributes;
  // An empty container stands for a track that must be left without media; the codec is not looked
  // at then.
  std::string container, codec;  // "" for no media made
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class TrackMediaTest : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackMediaTest, TrackWithoutMediaGetsOneFromItsExtension) {
  const TrackCase& c = GetParam();
  // The track has no child elements, so everything checked below has to be derived from its
  // attributes.
  const auto item = MakeItemFrom(ItemType::Track, "<Track " + c.attributes + "/>");
  item->fillMissingStreams();
  if (c.container.empty()) {
    EXPECT_TRUE(item->media().empty());
    return;
  }
  ASSERT_EQ(item->media().size(), 1u);
  const auto& media = item->media()[0];
  // The media and its part carry the same three properties, and two channels are assumed whatever
  // the extension.
  const PropertyContainer::Properties expected{{"audioChannels", "2"}, {"audioCodec", c.codec}, {"container", c.container}};
  EXPECT_EQ(media->properties(), expected);
  ASSERT_EQ(media->parts().size(), 1u);
  EXPECT_EQ(media->parts()[0]->properties(), expected);
  ASSERT_EQ(media->parts()[0]->streams().size(), 1u);
  // The stream made for such a track has a codec and nothing else, unlike the streams made up from
  // existing media, which also have an id and a streamType.
  EXPECT_EQ(media->parts()[0]->streams()[0]->properties(), (PropertyContainer::Properties{{"codec", c.codec}}));
}

// The extension is compared without regard to case and taken from the last path segment:
// "/music/a.b/Song.MP3" counts as mp3, and "/music.d/song" has none. For m4a and m4b the size
// divided by totalTime decides: 75000 / 1000 = 75 is accepted as aac, 76000 / 1000 = 76 is
// refused. A missing or zero time is refused as well, while a missing size is accepted.
INSTANTIATE_TEST_SUITE_P(
    Keys, TrackMediaTest,
    ::testing::Values(TrackCase{"Mp3", R"(key="/music/a.b/Song.MP3")", "mp3", "mp3"},
                      TrackCase{"Wma", R"(key="/music/song.wma")", "asf", "wmav2"},
                      TrackCase{"Wav", R"(key="/music/song.Wav")", "wav", "pcm"},
                      TrackCase{"M4aPlainAudio", R"(key="/m/s.m4a" size="75000" totalTime="1000")", "mp4", "aac"},
                      TrackCase{"M4bPlainAudio", R"(key="/m/s.m4b" size="10" totalTime="1")", "mp4", "aac"},
                      TrackCase{"M4aTooDense", R"(key="/m/s.m4a" size="76000" totalTime="1000")", "", ""},
                      TrackCase{"M4aWithoutTime", R"(key="/m/s.m4a" size="10")", "", ""},
                      TrackCase{"M4aZeroTime", R"(key="/m/s.m4a" size="10" totalTime="0")", "", ""},
                      TrackCase{"M4aWithoutSize", R"(key="/m/s.m4a" totalTime="1000")", "mp4", "aac"},
                      TrackCase{"NoExtension", R"(key="/music.d/song")", "", ""},
                      TrackCase{"OtherExtension", R"(key="/music/song.ogg")", "", ""},
                      TrackCase{"NoKey", R"(title="x")", "", ""}));

}  // namespace
