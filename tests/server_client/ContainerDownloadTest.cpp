/*
 * Runs container downloads against a fake HTTP server and checks the container and status that
 * come back, the requests made and the ERROR lines logged. The fixture points a client at the fake
 * server; a test registers replies under a path, downloads it and inspects the outcome. Later
 * tests centre on deferred children, placeholders whose real element is fetched from their key:
 * replacement, delivery to a sink, failures and many downloads at once.
 */
#include "server_client/TarnClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/FakeMainServer.h"
#include "support/MainServerTestSettings.h"
#include "support/ServerRecord.h"
#include "support/SyslogCapture.h"
#include "support/UniqueUrlPath.h"

namespace {

using namespace std::chrono_literals;

// Given both to the fake server and to the client's server record, then looked for in the
// X-Tarn-Token header of recorded requests.
constexpr const char* kListingToken = "listing-token";

class ContainerDownloadTest : public ::testing::Test {
 protected:
  ContainerDownloadTest() : fake_(FakeMainServerOptions{0, kListingToken}) {}

  void SetUp() override {
    // Installed before the client is created, so that its creation already runs under the test
    // settings.
    MainServerTestSettings::Install();
    client_ = TarnClient::Create(ServerRecord("2222222222222222222222222222222222222222", fake_.baseUrl(), kListingToken), nullptr, 10);
  }

  // A missing title becomes an empty string, so the result has one entry per item in container
  // order. Comparing it checks number, order and titles together.
  std::vector<std::string> itemTitles(const TarnContainer& container) const {
    std::vector<std::string> titles;
    for (const auto& item : container.items()) titles.push_back(item->getOrDefault("title", ""));
    return titles;
  }

  // Members are destroyed in reverse order: the fixture drops its client first, then the fake
  // server stops, and the log capture goes last, so it covers the lifetime of both.
  SyslogCapture log_;
  FakeMainServer fake_;
  std::shared_ptr<TarnClient> client_;
};

TEST_F(ContainerDownloadTest, TurnsLibraryListingIntoTypedObjects) {
  const std::string path = UniqueUrlPath("listing", "all");
  fake_.serveFixture(path, "library_section_all.xml");

  const auto [container, status] = client_->getContainer(path);

  ASSERT_TRUE(container);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(container->key(), path);
  EXPECT_EQ(container->client(), client_);
  EXPECT_EQ(container->getOrDefault("identifier", ""), "com.tarnapp.plugins.library");
  EXPECT_EQ(container->getOrDefault("title2", ""), "All Movies");
  EXPECT_EQ(itemTitles(*container),
            (std::vector<std::string>{"The Long Harbour", "Quiet Rooms", "Under Glass", "Harbour Films"}));
  const auto& items = container->items();
  EXPECT_EQ(items[0]->itemType(), ItemType::Movie);
  EXPECT_EQ(items[3]->itemType(), ItemType::Directory);
  EXPECT_EQ(items[0]->containerKey(), path);
  // One key text for the whole listing, not a copy per item: a metadata
  // request's key names every child.
  for (const auto& item : items) EXPECT_EQ(item->sharedContainerKey(), container->sharedKey());
  EXPECT_EQ(items[0]->client(), client_);
  // The sizes are asserted before the nested lists are indexed, because a failed EXPECT would
  // carry on into an out-of-range access.
  ASSERT_EQ(items[0]->media().size(), 1u);
  ASSERT_EQ(items[0]->media()[0]->parts().size(), 1u);
  EXPECT_EQ(items[0]->media()[0]->parts()[0]->streams().size(), 3u);
  // A raw ampersand is not allowed in an XML attribute value, so a match here means the text was
  // unescaped on the way in.
  EXPECT_EQ(items[0]->getOrDefault("summary", ""), "A harbour town & its ferry.");
  EXPECT_EQ(items[1]->media().size(), 2u);
  // One request, carrying the server's token.
  const auto requests = fake_.requestsFor(path);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Tarn-Token"), kListingToken);
}

TEST_F(ContainerDownloadTest, EmptyListingGivesContainerWithoutChildren) {
  const std::string path = UniqueUrlPath("listing", "empty");
  fake_.serveXml(path, R"(<MediaContainer size="0" title1="Nothing"/>)");
  const auto [container, status] = client_->getContainer(path);
  ASSERT_TRUE(container);
  EXPECT_EQ(status, 200);
  // A listing without children is still a success: the container exists and keeps its own
  // attributes. A null container is what the failure tests expect.
  EXPECT_TRUE(container->items().empty());
  EXPECT_EQ(container->getOrDefault("title1", ""), "Nothing");
}

TEST_F(ContainerDownloadTest, SecondDownloadComesFromCacheWithStatusMinusOne) {
  const std::string path = UniqueUrlPath("listing", "cached");
  fake_.serveXml(path, R"(<MediaContainer><Video key="/v/1" title="One"/></MediaContainer>)");

  const auto first = client_->getContainer(path);
  const auto second = client_->getContainer(path);

  ASSERT_TRUE(first.first);
  ASSERT_TRUE(second.first);
  EXPECT_EQ(first.second, 200);
  // Minus one takes the place of an HTTP status when the document came from the cache, so a caller
  // that accepts only 200 would mistake a cached listing for a failure.
  EXPECT_EQ(second.second, -1);
  EXPECT_NE(first.first, second.first);  // a fresh container from the cached document
  EXPECT_EQ(itemTitles(*second.first), std::vector<std::string>{"One"});
  EXPECT_EQ(fake_.requestsFor(path).size(), 1u);
}

TEST_F(ContainerDownloadTest, ErrorStatusIsReportedAndNotCached) {
  const std::string path = UniqueUrlPath("listing", "missing");  // the fake answers 404 with an XML error page
  // The second attempt shows that the error page was not kept: a cached one would leave the
  // request count at 1. Each attempt also parses the page, whose root is Response, so the ERROR
  // line appears twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto [container, status] = client_->getContainer(path);
    EXPECT_FALSE(container);
    EXPECT_EQ(status, 404);
  }
  EXPECT_EQ(fake_.requestsFor(path).size(), 2u);
  EXPECT_EQ(log_.count(LOG_ERR, "downloadContainer: expected MediaContainer element, found Response"), 2u);
}

TEST_F(ContainerDownloadTest, MalformedReplyIsRaisedToTheCaller) {
  const std::string path = UniqueUrlPath("listing", "broken");
  // The text ends inside the Video tag, so it can't be parsed. This is raised as an exception
  // instead of being returned as a null container with a status.
  fake_.serveXml(path, "<MediaContainer><Video key=\"/v\"");
  EXPECT_THROW(client_->getContainer(path), std::runtime_error);
  EXPECT_THROW(client_->getContainer(path), std::runtime_error);
  // Two requests for two calls: a reply that failed to parse is fetched again, not remembered.
  EXPECT_EQ(fake_.requestsFor(path).size(), 2u);
}

TEST_F(ContainerDownloadTest, DeferredChildIsReplacedByTheElementBehindItsKey) {
  const std::string path = UniqueUrlPath("listing", "deferred");
  const std::string deferredPath = UniqueUrlPath("listing", "deferred-child");
  fake_.serveXml(path, "<MediaContainer>"
                       "<Video key=\"/v/1\" title=\"First\"/>"
                       "<Video deferred=\"1\" key=\"" + deferredPath + "\" title=\"Placeholder\"/>"
                       "<Track key=\"/t/3\" title=\"Third\" deferred=\"true\"/>"
                       "</MediaContainer>");
  fake_.serveXml(deferredPath, R"(<MediaContainer><Video type="episode" key="/v/2" title="Second"/></MediaContainer>)");

  const auto [container, status] = client_->getContainer(path);

  ASSERT_TRUE(container);
  EXPECT_EQ(status, 200);
  // The fetched element takes the placeholder's position, so document order holds although its
  // content arrives in a separate reply.
  EXPECT_EQ(itemTitles(*container), (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(container->items()[1]->itemType(), ItemType::Episode);
  // Nothing of the placeholder is merged in: its deferred mark and its title "Placeholder" are
  // both gone, and the type comes from the fetched element.
  EXPECT_EQ(container->items()[1]->getOrDefault("deferred", ""), "");
  EXPECT_EQ(container->items()[2]->itemType(), ItemType::Track);
  const auto deferredRequests = fake_.requestsFor(deferredPath);
  ASSERT_EQ(deferredRequests.size(), 1u);
  EXPECT_EQ(deferredRequests[0].header("X-Tarn-Token"), kListingToken);
  // The third child says deferred="true" rather than "1". It is therefore built from the listing
  // itself, and its key is not requested.
  EXPECT_EQ(fake_.requestsFor("/t/3").size(), 0u);
}

// A listing read as a whole, fresh or from the cache, hands its objects to
// the caller's sink in document order as they are made and comes back
// without items; one with a deferred child keeps them all in the container.
struct SinkCase {
  const char* name;
  bool deferred;
  // The listing was downloaded once before the call under test, which then reports status -1.
  bool cached;
};

// GoogleTest finds this overload through argument-dependent lookup and uses it to show a parameter
// in messages; without it the struct would be printed as raw bytes.
void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class ContainerSinkTest : public ContainerDownloadTest, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(ContainerSinkTest, ObjectsGoToTheSinkUnlessAChildIsDeferred) {
  const SinkCase& c = GetParam();
  const std::string path = UniqueUrlPath("listing", "sink");
  const std::string deferredPath = UniqueUrlPath("listing", "sink-child");
  // Both variants end up as an item with key "/v/2" and title "B", so the same expected titles
  // serve deferred and plain listings.
  const std::string second = c.deferred ? "<Video deferred=\"1\" key=\"" + deferredPath + "\"/>"
                                        : std::string("<Video key=\"/v/2\" title=\"B\"/>");
  fake_.serveXml(path, "<MediaContainer size=\"3\"><Video key=\"/v/1\" title=\"A\"/>" + second +
                           "<Track key=\"/t/3\" title=\"C\"/></MediaContainer>");
  fake_.serveXml(deferredPath, R"(<MediaContainer><Video key="/v/2" title="B"/></MediaContainer>)");
  // This first download has no sink and only fills the cache. It accounts for the single request
  // counted at the end, since the call under test then adds none.
  if (c.cached) {
    ASSERT_TRUE(client_->getContainer(path).first);
  }

  // The sink appends to this vector through a reference, so the vector has to outlive the download
  // call.
  std::vector<std::string> sunk;
  const auto [container, status] =
      client_->getContainer(path, {}, {}, [&sunk](std::shared_ptr<TarnItem> item) {
        sunk.push_back(item->getOrDefault("title", ""));
      });

  ASSERT_TRUE(container);
  EXPECT_EQ(status, c.cached ? -1 : 200);
  // The size attribute survives even when the items went to the sink, so it may say 3 while
  // items() is empty.
  EXPECT_EQ(container->getOrDefault("size", ""), "3");
  const std::vector<std::string> all{"A", "B", "C"};
  // The three titles turn up in exactly one place, the sink or the container, and not split
  // between them: the deferred child comes second, yet "A" before it is not sunk either.
  EXPECT_EQ(sunk, c.deferred ? std::vector<std::string>{} : all);
  EXPECT_EQ(itemTitles(*container), c.deferred ? all : std::vector<std::string>{});
  EXPECT_EQ(fake_.requestsFor(path).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Listings, ContainerSinkTest,
                         ::testing::Values(SinkCase{"Fresh", false, false}, SinkCase{"Cached", false, true},
                                           SinkCase{"FreshWithDeferredChild", true, false},
                                           SinkCase{"CachedWithDeferredChild", true, true}),
                         [](const ::testing::TestParamInfo<SinkCase>& info) { return std::string(info.param.name); });

// A listing that cannot become a container: which child or document is
// wrong, and the ERROR lines that say so.
struct ContainerFailureCase {
  const char* name;
  std::string listing;           // "%D" stands for the deferred child's path
  std::string deferredDocument;  // "" for none
  // Status of the reply at the deferred path. Anything but 200 makes the test register that reply
  // even if the document is empty.
  int deferredStatus;
  std::vector<std::string> errors;  // "%D" and "%L" stand for the paths
};

void PrintTo(const ContainerFailureCase& c, std::ostream* os) { *os << c.name; }

// Replaces each occurrence of a marker, searching from the start again after every replacement.
// With listing "/a", "container %L has" becomes "container /a has". A value must not contain its
// own marker, or the loop would never end; "%L" is handled first, so a "%D" inside the listing
// path would be replaced too.
std::string Fill(std::string text, const std::string& listing, const std::string& deferred) {
  for (auto [marker, value] : {std::pair{std::string("%L"), listing}, std::pair{std::string("%D"), deferred}}) {
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;) text.replace(at, marker.size(), value);
  }
  return text;
}

class ContainerFailureTest : public ContainerDownloadTest, public ::testing::WithParamInterface<ContainerFailureCase> {};

TEST_P(ContainerFailureTest, WholeContainerFailsWithItsStatus) {
  const ContainerFailureCase& c = GetParam();
  const std::string path = UniqueUrlPath("listing", "failing");
  const std::string deferredPath = UniqueUrlPath("listing", "failing-child");
  fake_.serveXml(path, Fill(c.listing, path, deferredPath));
  // Cases without a deferred reply leave the path unregistered. The second condition is for the
  // 503 case, whose document is empty but which still needs its status served.
  if (!c.deferredDocument.empty() || c.deferredStatus != 200) {
    fake_.serveXml(deferredPath, c.deferredDocument, c.deferredStatus);
  }

  const auto [container, status] = client_->getContainer(path);

  EXPECT_FALSE(container);
  // The status is that of the listing itself, even if the deferred request got 503. Status 200
  // therefore doesn't imply a container; callers have to check the pointer.
  EXPECT_EQ(status, 200);
  // Each expected line must appear exactly once. Other ERROR lines are not ruled out.
  for (const std::string& error : c.errors) {
    EXPECT_EQ(log_.count(LOG_ERR, Fill(error, path, deferredPath)), 1u) << Fill(error, path, deferredPath);
  }
}

// The first child is valid, so these cases also show that one bad deferred child fails the whole
// container instead of being left out.
const std::string kDeferredListing =
    R"(<MediaContainer><Video key="/v/1" title="A"/><Video deferred="1" key="%D"/></MediaContainer>)";

// A deferred reply must hold exactly one element under a MediaContainer root, so both two and none
// fail. Those cases expect one line with the reason and one naming the listing. A single element
// of unknown type passes that check and is reported by the item-making message instead.
INSTANTIATE_TEST_SUITE_P(
    Listings, ContainerFailureTest,
    ::testing::Values(
        ContainerFailureCase{"WrongRoot", R"(<Directory><Video key="/v/1"/></Directory>)", "", 200,
                    {"downloadContainer: expected MediaContainer element, found Directory"}},
        ContainerFailureCase{"UnknownElement", R"(<MediaContainer><Video key="/v/1"/><Gadget key="/g"/></MediaContainer>)",
                    "", 200,
                    {"Unknown item element type: Gadget", "downloadContainer - unable to make item for node Gadget"}},
        ContainerFailureCase{"DeferredWithoutKey", R"(<MediaContainer><Video deferred="1" title="A"/></MediaContainer>)", "",
                    200, {"downloadContainer: deferred element in container %L has no key"}},
        ContainerFailureCase{"DeferredWithTwoElements", kDeferredListing,
                    R"(<MediaContainer><Video key="/a"/><Video key="/b"/></MediaContainer>)", 200,
                    {"getDeferredItem - wrong number of children found in deferred element %D: 2",
                     "downloadContainer: unable to get deferred element in container %L"}},
        ContainerFailureCase{"DeferredWithoutElements", kDeferredListing, R"(<MediaContainer size="0"/>)", 200,
                    {"getDeferredItem - wrong number of children found in deferred element %D: 0",
                     "downloadContainer: unable to get deferred element in container %L"}},
        ContainerFailureCase{"DeferredWithWrongRoot", kDeferredListing, R"(<Directory><Video key="/a"/></Directory>)", 200,
                    {"getDeferredItem - expected MediaContainer element, found Directory",
                     "downloadContainer: unable to get deferred element in container %L"}},
        ContainerFailureCase{"DeferredEmptyReply", kDeferredListing, "", 503,
                    {"HTTP 503 downloading url", "downloadContainer: unable to get deferred element in container %L"}},
        ContainerFailureCase{"DeferredUnknownElement", kDeferredListing, R"(<MediaContainer><Gadget/></MediaContainer>)", 200,
                    {"downloadContainer - unable to make item for node Gadget"}}));

// Deferred children are awaited inside the download, not waited for on an
// HTTP completion thread: more concurrent downloads than there are
// completion threads (5) all reach their deferred request before any
// deferred answer is released.
TEST_F(ContainerDownloadTest, ManyConcurrentDeferredDownloadsAllFinish) {
  constexpr int kDownloads = 9;
  std::promise<void> release;
  // Every held reply gets a copy of this shared future, so a single set_value lets all nine
  // answers go.
  const std::shared_future<void> released = release.get_future().share();
  std::vector<std::string> paths;
  for (int i = 0; i < kDownloads; ++i) {
    const std::string path = UniqueUrlPath("listing", "concurrent");
    // The fixed prefix lets the wait below count deferred requests without knowing each path, and
    // the index keeps the nine paths distinct.
    const std::string deferredPath = "/deferred/concurrent/" + std::to_string(i);
    fake_.serveXml(path, "<MediaContainer><Video deferred=\"1\" key=\"" + deferredPath + "\"/></MediaContainer>");
    HttpTestResponse held = FakeMainServer::Xml("<MediaContainer><Video key=\"/v\" title=\"Item " +
                                                std::to_string(i) + "\"/></MediaContainer>");
    held.release = released;
    fake_.serve(deferredPath, held);
    paths.push_back(path);
  }

  std::vector<PromisePtr<ContainerDownload>> downloads;
  // All downloads are started before any is waited for. The blocking getContainer would hang on
  // the first one, whose deferred answer is still held.
  for (const std::string& path : paths) downloads.push_back(client_->downloadContainer(path, {}, "", {}, {}));
  // True once nine deferred requests have arrived, false if that takes longer than 20 seconds, so
  // a stall becomes a test failure instead of an endless wait.
  const bool allDeferredAsked = fake_.http().waitUntil(
      [&](const std::vector<HttpTestRequest>& requests) {
        return std::count_if(requests.begin(), requests.end(), [](const HttpTestRequest& request) {
                 // Searching backwards from position 0 can match only at the start, which makes
                 // this a prefix test.
                 return request.path().rfind("/deferred/concurrent/", 0) == 0;
               }) == kDownloads;
      },
      20s);
  // Comes before the assertion because a failed ASSERT leaves the test at once, and the held
  // answers would then not be released by this call.
  release.set_value();
  ASSERT_TRUE(allDeferredAsked);

  for (int i = 0; i < kDownloads; ++i) {
    const auto [container, status] = downloads[i]->wait();
    ASSERT_TRUE(container);
    // Download i must yield the title with its own number, so answers that were swapped between
    // concurrent downloads would be noticed.
    EXPECT_EQ(itemTitles(*container), std::vector<std::string>{"Item " + std::to_string(i)});
  }
}

}  // namespace
