// Indirect media: TarnClient::resolveIndirectItem and ReplaceIndirectMedia.
#include "server_client/TarnClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/url/QueryString.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "support/FakeMainServer.h"
#include "support/HttpTestServer.h"
#include "support/MainServerTestSettings.h"
#include "support/ServerRecord.h"
#include "support/SyslogCapture.h"
#include "support/UniqueUrlPath.h"

namespace {

constexpr const char* kIndirectToken = "indirect-token";

// One item with one media whose part has `partAttributes`; the media is
// indirect when `indirect`.
std::string SingleItem(const std::string& partAttributes, bool indirect, const std::string& rootAttributes = "") {
  return "<MediaContainer" + rootAttributes + "><Video key=\"/v/9\" title=\"Resolved\"><Media container=\"mp4\"" +
         std::string(indirect ? " indirect=\"1\"" : "") + "><Part " + partAttributes +
         "/></Media></Video></MediaContainer>";
}

class IndirectItemTest : public ::testing::Test {
 protected:
  IndirectItemTest() : fake_(FakeMainServerOptions{0, kIndirectToken}) {}

  void SetUp() override {
    MainServerTestSettings::Install();
    client_ = TarnClient::Create(ServerRecord("3333333333333333333333333333333333333333", fake_.baseUrl(), kIndirectToken), nullptr, 10);
  }

  // The listed item whose media is indirect, its first part at `partAttributes`.
  std::shared_ptr<TarnItem> indirectItem(const std::string& partAttributes) {
    const std::string path = UniqueUrlPath("indirect", "listing");
    fake_.serveXml(path, "<MediaContainer><Video key=\"/v/1\" title=\"Listed\" year=\"2001\">"
                         "<Media indirect=\"1\" protocol=\"http\"><Part " + partAttributes +
                         "/></Media></Video></MediaContainer>");
    const auto listing = client_->getContainer(path).first;
    EXPECT_TRUE(listing);
    return listing ? listing->items().at(0) : nullptr;
  }

  std::shared_ptr<TarnContainer> resolve(const std::shared_ptr<TarnItem>& item) {
    return client_->resolveIndirectItem(item, item->media().at(0)->parts().at(0));
  }

  SyslogCapture log_;
  FakeMainServer fake_;
  std::shared_ptr<TarnClient> client_;
};

TEST_F(IndirectItemTest, GetOfThePartKeyResolvesAndReplacesTheMedia) {
  const std::string hop = UniqueUrlPath("indirect", "hop");
  fake_.serveXml(hop, SingleItem("key=\"/library/parts/5/file.mp4\" size=\"1234\"", false,
                                 " title=\"Container title\" librarySectionTitle=\"Online\""));
  const auto item = indirectItem("key=\"" + hop + "\"");
  ASSERT_TRUE(item);

  const auto resolved = resolve(item);

  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->key(), fake_.url(hop));
  const auto requests = fake_.requestsFor(hop);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("X-Tarn-Token"), kIndirectToken);

  const auto media = item->media()[0];
  ASSERT_TRUE(ReplaceIndirectMedia(resolved, item, media));
  EXPECT_EQ(media->getOrDefault("indirect", ""), "");
  EXPECT_EQ(media->getOrDefault("protocol", ""), "http");
  ASSERT_EQ(media->parts().size(), 1u);
  EXPECT_EQ(media->parts()[0], resolved->items()[0]->media()[0]->parts()[0]);
  EXPECT_EQ(media->parts()[0]->getOrDefault("size", ""), "1234");
  // The container's attributes join the item's without replacing them.
  EXPECT_EQ(item->getOrDefault("title", ""), "Listed");
  EXPECT_EQ(item->getOrDefault("librarySectionTitle", ""), "Online");
}

TEST_F(IndirectItemTest, ReplaceRefusesAnythingButOneItemWithOneMedia) {
  const auto item = indirectItem("key=\"/unused\"");
  ASSERT_TRUE(item);
  const auto media = item->media()[0];
  const auto originalPart = media->parts()[0];
  for (const char* xml : {R"(<MediaContainer><Video key="/a"><Media/></Video><Video key="/b"><Media/></Video></MediaContainer>)",
                          R"(<MediaContainer><Video key="/a"><Media/><Media/></Video></MediaContainer>)",
                          R"(<MediaContainer/>)"}) {
    const std::string path = UniqueUrlPath("indirect", "shape");
    fake_.serveXml(path, xml);
    const auto container = client_->getContainer(path).first;
    ASSERT_TRUE(container) << xml;
    EXPECT_FALSE(ReplaceIndirectMedia(container, item, media)) << xml;
  }
  EXPECT_EQ(media->getOrDefault("indirect", ""), "1");
  ASSERT_EQ(media->parts().size(), 1u);
  EXPECT_EQ(media->parts()[0], originalPart);
}

// A chain of indirect media `length` documents long starting at the returned
// path; every document but the last is indirect again.
std::string ServeChain(FakeMainServer& fake, int length) {
  const std::string base = UniqueUrlPath("indirect", "chain");
  for (int hop = 1; hop <= length; ++hop) {
    const std::string next = "key=\"" + base + "/" + std::to_string(hop + 1) + "\"";
    fake.serveXml(base + "/" + std::to_string(hop), SingleItem(hop < length ? next : "key=\"/final.mp4\"",
                                                               hop < length));
  }
  return base + "/1";
}

TEST_F(IndirectItemTest, ChainOfTwentyFiveHopsResolves) {
  const auto item = indirectItem("key=\"" + ServeChain(fake_, 25) + "\"");
  ASSERT_TRUE(item);
  const auto resolved = resolve(item);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->items()[0]->media()[0]->parts()[0]->getOrDefault("key", ""), "/final.mp4");
}

TEST_F(IndirectItemTest, ChainLongerThanTwentyFiveHopsGivesNothingWithoutError) {
  const auto item = indirectItem("key=\"" + ServeChain(fake_, 26) + "\"");
  ASSERT_TRUE(item);
  const std::size_t before = fake_.requestCount();
  log_.clear();

  EXPECT_FALSE(resolve(item));
  EXPECT_EQ(fake_.requestCount() - before, 25u);
  EXPECT_EQ(log_.count(LOG_ERR, ""), 0u);
}

struct ShapeCase {
  const char* name;
  std::string document;  // "" for none: the fake answers 404
  std::string error;     // followed by ": " and the part's key
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class IndirectShapeTest : public IndirectItemTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(IndirectShapeTest, AnswerOfTheWrongShapeFails) {
  const std::string hop = UniqueUrlPath("indirect", "shape");
  if (!GetParam().document.empty()) fake_.serveXml(hop, GetParam().document);
  const auto item = indirectItem("key=\"" + hop + "\"");
  ASSERT_TRUE(item);

  EXPECT_FALSE(resolve(item));
  EXPECT_EQ(log_.count(LOG_ERR, GetParam().error + ": " + hop), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, IndirectShapeTest,
    ::testing::Values(
        ShapeCase{"NoContainer", "", "Unable to obtain indirect container"},
        ShapeCase{"TwoItems",
                  R"(<MediaContainer><Video key="/a"><Media><Part key="/p"/></Media></Video><Video key="/b"/></MediaContainer>)",
                  "Indirect container does not contain single item"},
        ShapeCase{"NoItem", R"(<MediaContainer/>)", "Indirect container does not contain single item"},
        ShapeCase{"TwoMedia",
                  R"(<MediaContainer><Video key="/a"><Media><Part key="/p"/></Media><Media><Part key="/q"/></Media></Video></MediaContainer>)",
                  "Indirect item does not contain single media element"},
        ShapeCase{"MediaWithoutParts", R"(<MediaContainer><Video key="/a"><Media/></Video></MediaContainer>)",
                  "Indirect media has no parts"}));

// The content host a postURL names: a second loopback server.
class PostUrlTest : public IndirectItemTest {
 protected:
  HttpTestServer content_;
};

TEST_F(PostUrlTest, FetchedContentIsPostedWithItsHeadersToThePartKey) {
  HttpTestResponse page = HttpTestResponse::Text(200, "<html>stream page</html>", "text/html");
  page.headers.emplace_back("X-Custom", "first");
  page.headers.emplace_back("x-custom", "last");
  page.gzip = true;
  content_.route("GET", "/watch", page);
  const std::string postUrl = content_.url("/watch") + "?v=42&t=1";
  const std::string hop = UniqueUrlPath("indirect", "post");
  fake_.serveXml(hop, SingleItem("key=\"/library/parts/8/file.mp4\"", false));
  const auto item = indirectItem("key=\"" + hop + "?a=1\" postURL=\"" + content_.url("/watch") + "?v=42&amp;t=1\"");
  ASSERT_TRUE(item);

  ASSERT_TRUE(resolve(item));

  // The content host gets a plain GET: no token of the main server.
  const auto fetched = content_.requests();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].target, "/watch?v=42&t=1");
  EXPECT_FALSE(fetched[0].header("X-Tarn-Token"));
  // The main server gets its body after its headers, one line per name.
  const auto posted = fake_.requestsFor(hop);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  const QueryStringParser query(posted[0].query());
  EXPECT_EQ(query.get("a"), "1");
  EXPECT_EQ(query.get("postURL"), postUrl);
  EXPECT_EQ(posted[0].header("X-Tarn-Token"), kIndirectToken);
  const std::string& body = posted[0].body;
  EXPECT_NE(body.find("Content-Type: text/html\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("x-custom: last\r\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("first"), std::string::npos) << body;
  EXPECT_EQ(body.find("Content-Encoding"), std::string::npos) << body;
  EXPECT_EQ(body.substr(body.size() - 28), "\r\n\r\n<html>stream page</html>") << body;
}

TEST_F(PostUrlTest, PostsAreNeverCached) {
  content_.route("GET", "/watch", HttpTestResponse::Text(200, "page"));
  const std::string hop = UniqueUrlPath("indirect", "post-twice");
  fake_.serveXml(hop, SingleItem("key=\"/p.mp4\"", false));
  const auto item = indirectItem("key=\"" + hop + "\" postURL=\"" + content_.url("/watch") + "\"");
  ASSERT_TRUE(item);
  ASSERT_TRUE(resolve(item));
  ASSERT_TRUE(resolve(item));
  EXPECT_EQ(fake_.requestsFor(hop).size(), 2u);
  EXPECT_EQ(content_.requestCount(), 2u);
}

// Content that is not fetched, or not forwarded: nothing reaches the main
// server's key.
struct RefusedCase {
  const char* name;
  std::string postUrl;  // "%C" stands for the content host's base URL
  std::string logged;   // after "Post URL download failed: HTTP "
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class PostUrlRefusedTest : public PostUrlTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PostUrlRefusedTest, NothingIsPosted) {
  content_.route("GET", "/empty", HttpTestResponse::Text(204, ""));
  content_.route("GET", "/missing", HttpTestResponse::Text(404, "not here"));
  content_.route("GET", "/to-file", HttpTestResponse::Redirect("file:///etc/hostname"));
  content_.route("GET", "/huge", HttpTestResponse::Text(200, std::string((16 << 20) + 1, 'x')));
  std::string postUrl = GetParam().postUrl;
  if (postUrl.rfind("%C", 0) == 0) postUrl.replace(0, 2, content_.baseUrl());
  const std::string hop = UniqueUrlPath("indirect", "refused");
  fake_.serveXml(hop, SingleItem("key=\"/p.mp4\"", false));
  const auto item = indirectItem("key=\"" + hop + "\" postURL=\"" + postUrl + "\"");
  ASSERT_TRUE(item);

  EXPECT_FALSE(resolve(item));
  EXPECT_TRUE(fake_.requestsFor(hop).empty());
  EXPECT_EQ(log_.count(LOG_ERR, "Post URL download failed: HTTP " + GetParam().logged + " - " + postUrl), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Content, PostUrlRefusedTest,
    ::testing::Values(RefusedCase{"NoContent", "%C/empty", "204"}, RefusedCase{"NotFound", "%C/missing", "404"},
                      RefusedCase{"LocalFile", "file:///etc/hostname", "-1"},
                      RefusedCase{"RedirectToLocalFile", "%C/to-file", "-1"},
                      RefusedCase{"OverSizeLimit", "%C/huge", "400"}));

}  // namespace
