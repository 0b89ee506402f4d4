// The sample server's documents read by the DLNA server's own main-server
// client: whatever this client parses, the DLNA server can browse.
#include "sample_main_server/Documents.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "sample_main_server/SampleServerTestSupport.h"
#include "server_client/ServerProperties.h"
#include "server_client/StreamMetadata.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "server_client/TimelineClient.h"
#include "server_client/TimelineEntry.h"
#include "server_client/TimelineQueue.h"
#include "support/Eventually.h"
#include "support/MainServerTestSettings.h"
#include "support/ServerRecord.h"

namespace {

// Each test gets its own server and a client that holds the right token, so views and positions
// reported in one test do not show in another.
class SampleDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainServerTestSettings::Install();
    client_ = TarnClient::Create(
        ServerRecord("7777777777777777777777777777777777777777", server_.baseUrl(), kSampleToken), nullptr, 10);
  }

  // Fetches one listing and reports a failure with its key and status. It cannot stop the test
  // itself, because the ASSERT macros need a function that returns void; callers therefore have to
  // check the pointer before using it.
  std::shared_ptr<TarnContainer> listing(const std::string& key, PagingRequest paging = {}) {
    const auto [container, status] = client_->getContainer(key, paging);
    EXPECT_TRUE(container) << key << " answered " << status;
    return container;
  }

  // Declared before the client, so the server exists when SetUp() asks for its address and is
  // destroyed after the client.
  InProcessSampleServer server_{PlaceholderMediaFolder()};
  std::shared_ptr<TarnClient> client_;
};

TEST_F(SampleDocumentsTest, SectionsAreTypedFoldersAtTheirKeys) {
  const auto sections = listing("/library/sections");
  ASSERT_TRUE(sections);
  std::map<std::string, ItemType> found;
  // Collected in a map by key, so the order in which the sections are listed is not part of this
  // check.
  for (const auto& item : sections->items()) found[item->getKeyUrl()] = item->itemType();
  EXPECT_EQ(found, (std::map<std::string, ItemType>{{"/library/sections/1", ItemType::MovieDir},
                                                    {"/library/sections/2", ItemType::Show},
                                                    {"/library/sections/3", ItemType::Artist},
                                                    {"/library/sections/4", ItemType::PhotoAlbum}}));
}

// A walk through every listing reachable from the sections: each one parses,
// every playable item is found once, and each part key answers with the
// bytes its "size" promises.
TEST_F(SampleDocumentsTest, EveryListingParsesAndEveryPartAnswers) {
  // The walk is breadth first: folders found in a listing join the end of the queue, and playable
  // items are checked on the spot.
  std::deque<std::string> pending{"/library/sections"};
  std::set<std::string> visited;
  std::map<std::string, ItemType> playable;  // ratingKey -> type
  std::map<std::string, std::string> titles;  // ratingKey -> display title in its listing
  while (!pending.empty()) {
    const std::string key = pending.front();
    pending.pop_front();
    // A key reached from several folders is read once, which also keeps the walk finite should
    // listings point back at each other.
    if (!visited.insert(key).second) continue;
    const auto container = listing(key);
    ASSERT_TRUE(container);
    for (const auto& item : container->items()) {
      // This relies on the order of the ItemType values: everything from Directory upward is
      // followed as a listing, everything below is treated as playable and must have exactly one
      // medium with one part. A new type has to be placed on the right side of Directory.
      if (static_cast<int>(item->itemType()) >= static_cast<int>(ItemType::Directory)) {
        pending.push_back(item->getKeyUrl());
        continue;
      }
      const std::string ratingKey = item->getOrDefault("ratingKey", "");
      playable[ratingKey] = item->itemType();
      std::string title;
      EXPECT_TRUE(item->displayTitle(title, container.get()));
      titles[ratingKey] = title;
      ASSERT_EQ(item->media().size(), 1u) << ratingKey;
      ASSERT_EQ(item->media()[0]->parts().size(), 1u) << ratingKey;
      const auto& part = item->media()[0]->parts()[0];
      const SampleHttpReply file = SampleGet(server_.port(), part->getOrDefault("key", ""));
      EXPECT_EQ(file.status, 200) << ratingKey;
      // The attribute is text, so the byte count is turned into text as well. A missing size reads
      // as an empty string and fails, since a number's text has at least one digit.
      EXPECT_EQ(std::to_string(file.body.size()), part->getOrDefault("size", "")) << ratingKey;
    }
  }
  const std::map<std::string, ItemType> expected{
      {"101", ItemType::Movie},   {"102", ItemType::Movie},   {"221", ItemType::Episode}, {"222", ItemType::Episode},
      {"223", ItemType::Episode}, {"321", ItemType::Track},   {"322", ItemType::Track},   {"323", ItemType::Track},
      {"324", ItemType::Track},   {"401", ItemType::Photo},   {"402", ItemType::Photo},   {"403", ItemType::Photo}};
  // Comparing the whole map catches surplus items as well as missing or mistyped ones.
  EXPECT_EQ(playable, expected);
  // Episodes listed in their season carry the show and their numbers.
  EXPECT_EQ(titles["223"], "Tidewater - S2 E1 - Spring Tide");
}

TEST_F(SampleDocumentsTest, ChildrenArePagedByTheContainerHeaders) {
  // Show 201 has two seasons. Starting at 1 with room for one item skips the first and returns
  // Season 2; totalSize stays at 2 while size counts just the items on this page.
  const auto page = listing("/library/metadata/201/children", PagingRequest{1, 1});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items().size(), 1u);
  EXPECT_EQ(page->items()[0]->itemType(), ItemType::Season);
  EXPECT_EQ(page->items()[0]->getOrDefault("title", ""), "Season 2");
  EXPECT_EQ(page->getOrDefault("totalSize", ""), "2");
  EXPECT_EQ(page->getOrDefault("offset", ""), "1");
  EXPECT_EQ(page->getOrDefault("size", ""), "1");

  // Starting at 5 in a season with one episode is no error: the answer is an empty listing that
  // still gives the total, so a client that pages too far can correct itself.
  const auto beyond = listing("/library/metadata/212/children", PagingRequest{5, 10});
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->items().empty());
  EXPECT_EQ(beyond->getOrDefault("totalSize", ""), "1");
}

// The client re-reads a library listing's items through one metadata request
// of all their keys; the answer must hold them in the order asked.
TEST_F(SampleDocumentsTest, StreamMetadataOfAListingIsReadInOneRequest) {
  const auto movies = listing("/library/sections/1/all");
  ASSERT_TRUE(movies);
  // The checks that follow read the same container again after this second request, so they cover
  // both the order of the items and the stream details.
  ASSERT_TRUE(GetStreamMetadata(movies));
  ASSERT_EQ(movies->items().size(), 2u);
  EXPECT_EQ(movies->items()[0]->getOrDefault("ratingKey", ""), "101");
  EXPECT_EQ(movies->items()[1]->getOrDefault("ratingKey", ""), "102");

  // Index 1 is movie 102, which the order checked just above guarantees.
  const auto& part = movies->items()[1]->media()[0]->parts()[0];
  std::shared_ptr<TarnStream> video, audio, subtitle;
  // Fills the three pointers passed in. The subtitle pointer is left unchecked here; the part is
  // asked about embedded subtitles instead.
  part->selectedStreams(video, audio, subtitle);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->getCodec(), "hevc");
  EXPECT_EQ(video->getOrDefault("bitDepth", ""), "10");
  EXPECT_EQ(audio->getCodec(), "dca");
  EXPECT_EQ(audio->getOrDefault("channels", ""), "6");
  EXPECT_TRUE(part->hasEmbeddedSubtitles());
}

TEST_F(SampleDocumentsTest, RootDocumentGivesTheServerFacts) {
  // The root document is read in two ways: here from the bare address and token, and below as an
  // ordinary container through the client.
  const auto properties = ServerProperties::Get(server_.baseUrl(), kSampleToken);
  ASSERT_TRUE(properties);
  EXPECT_FALSE(properties->multiuser);
  EXPECT_FALSE(properties->secondary);
  const auto root = listing("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->getOrDefault("machineIdentifier", "").size(), 40u);
}

// Reports sent by the DLNA server's timeline queue (the item's identity query,
// as the DLNA server sends it) show in the item's metadata: a position while
// playing, one view once stopped near the end.
TEST_F(SampleDocumentsTest, TimelineReportsShowInTheMetadata) {
  const auto movies = listing("/library/sections/1/all");
  ASSERT_TRUE(movies);
  const auto& movie = movies->items()[0];
  // The report address is joined without a slash, so baseUrl() has to end in one for the reports
  // to reach /:/timeline.
  const auto queue = std::make_shared<TimelineQueue>(std::vector<std::shared_ptr<TimelineClient>>{
      std::make_shared<TimelineClient>("client-1", server_.baseUrl() + ":/timeline", kSampleToken,
                                       movie->identityQuery(), 0, 7000)});
  // Read past the client's document cache.
  const auto metadata = [this] { return SampleGet(server_.port(), "/library/metadata/101").body; };
  // The queue sends its reports in the background, so the metadata is polled until the position
  // appears instead of being read once.
  queue->add(TimelineEntry(1, 1200, -1, "DLNA", "Generic", "Generic", "", true));
  EXPECT_TRUE(Eventually([&] { return metadata().find(" viewOffset=\"1200\"") != std::string::npos; }))
      << metadata();
  // 100 milliseconds before the end of the clip; for a clip of 10 seconds that would be 9900.
  const int nearEnd = static_cast<int>(kPlaceholderClipSeconds * 1000) - 100;
  queue->add(TimelineEntry(4, nearEnd, -1, "DLNA", "Generic", "Generic", "", true));
  EXPECT_TRUE(Eventually([&] { return metadata().find(" viewCount=\"1\"") != std::string::npos; })) << metadata();
  // Checked without waiting: the document that shows the view must no longer hold a position. The
  // search text has no value in it, so any offset left over fails the test.
  EXPECT_EQ(metadata().find("viewOffset"), std::string::npos);
  // Waits until no send is under way, so that none is still talking to the server when the fixture
  // takes it down.
  EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));

  // An unknown state for a known item is a bad request, while a valid state for an unknown item is
  // not found.
  EXPECT_EQ(SampleGet(server_.port(), "/:/timeline?ratingKey=101&state=flying&time=1").status, 400);
  EXPECT_EQ(SampleGet(server_.port(), "/:/timeline?ratingKey=999&state=playing&time=1").status, 404);
}

TEST_F(SampleDocumentsTest, UnknownKeysAnswerNotFound) {
  // The keys fail at different depths: an unknown item, section or listing, the children of a
  // movie, which has none, a part of show 201, which has seasons but no file of its own, and a
  // path outside the library.
  for (const std::string key : {"/library/metadata/999", "/library/sections/9/all", "/library/sections/1/nothing",
                                "/library/metadata/101/children", "/library/parts/201/1/file.mp4", "/elsewhere"}) {
    EXPECT_EQ(SampleGet(server_.port(), key).status, 404) << key;
  }
}

}  // namespace
