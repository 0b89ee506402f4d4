#include "server_client/StreamedContainer.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/logging/HeldLogLines.h"
#include "foundation/xml/Xml.h"
#include "server_client/MakeItem.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "support/FakeMainServer.h"
#include "support/MainServerTestSettings.h"
#include "support/RecordingWriter.h"
#include "support/ServerRecord.h"
#include "support/SyslogCapture.h"
#include "support/UniqueUrlPath.h"

namespace {

// Everything a caller sees of a container: what it writes (its attributes,
// its items with theirs and their media, parts and streams, in order) and,
// per item, its type, the server of its client and whether it shares the
// container's key.
std::vector<std::string> Seen(const TarnContainer& container) {
  RecordingWriter writer;
  container.Serialize(writer);
  std::vector<std::string> seen = writer.events;
  for (const auto& item : container.items()) {
    seen.push_back("type " + std::to_string(static_cast<int>(item->itemType())) + " server " +
                   (item->client() ? item->client()->server().url : std::string("none")) +
                   (item->sharedContainerKey() == container.sharedKey() ? " shared key" : " own key"));
  }
  return seen;
}

// The container made from the parsed tree of `text`, child by child: what a
// listing without deferred children gives when read whole.
std::shared_ptr<TarnContainer> TreeContainer(const std::shared_ptr<TarnClient>& client, const std::string& key,
                                             const std::string& text) {
  const XmlDocument document(text, XmlDocument::ReadOnly{});
  const XmlNode root = *document.getRootElement();
  auto container = std::make_shared<TarnContainer>(client, key);
  container->readAttributes(root);
  for (XmlNode child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    container->items().push_back(makeItem(client, container, child));
  }
  return container;
}

// A listing long enough to be read one child at a time, of varied children:
// movies with media, parts, streams and tags, episodes, tracks, photos,
// folders, a folder naming its own server, and text and comments between
// them. `middle` goes after the first half of the children.
std::string LongListing(int children, const std::string& middle = "") {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"" +
                     std::to_string(children) + "\" identifier=\"com.tarnapp.plugins.library\" title1=\"Films &amp; TV\">\n";
  for (int i = 0; i < children; ++i) {
    if (i == children / 2) text += middle;
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0:
      case 1:
        text += "<Video ratingKey=\"" + n + "\" key=\"/library/metadata/" + n + "\" type=\"movie\" title=\"Film " + n +
                " &lt;cut&gt;\" year=\"2001\" rating=\"7.5\" summary=\"A summary long enough to fill the listing up.\">"
                "<Media id=\"" + n + "\" duration=\"5400000\" videoCodec=\"h264\" audioCodec=\"aac\" container=\"mkv\">"
                "<Part id=\"" + n + "\" key=\"/library/parts/" + n + "/file.mkv\" size=\"123456789\">"
                "<Stream id=\"1\" streamType=\"1\" codec=\"h264\" width=\"1920\" height=\"1080\"/>"
                "<Stream id=\"2\" streamType=\"2\" codec=\"aac\" channels=\"2\" selected=\"1\"/>"
                "<Stream id=\"3\" streamType=\"3\" codec=\"srt\" language=\"Deutsch\"/></Part></Media>"
                "<Genre tag=\"Drama\"/><Director tag=\"Someone\"/></Video>\n";
        break;
      case 2:
        text += "<Video ratingKey=\"" + n + "\" type=\"episode\" title=\"Episode " + n + "\" index=\"" + n +
                "\"><Media id=\"" + n + "\"><Part id=\"" + n + "\" key=\"/p/" + n + "\"/></Media></Video>\n"
                "<!-- between -->\n";
        break;
      case 3:
        text += "<Track ratingKey=\"" + n + "\" title=\"Track " + n + "\" key=\"/t/" + n + ".mp3\" duration=\"1000\"/>\n";
        break;
      case 4:
        text += "<Photo ratingKey=\"" + n + "\" title=\"Photo " + n + "\"><Media><Part key=\"/ph/" + n +
                ".jpg\"/></Media></Photo>\n";
        break;
      default:
        text += i % 12 == 5 ? "<Directory key=\"/d/" + n + "\" title=\"Folder " + n + "\" type=\"show\"/>\n"
                            : "<Directory key=\"/d/" + n + "\" host=\"10.0.0." + std::to_string(i % 200) +
                                  "\" port=\"32400\" machineIdentifier=\"m" + n + "\" title=\"Server " + n + "\"/>\n";
        break;
    }
  }
  return text + "</MediaContainer>\n";
}

constexpr int kLongListingChildren = 6000;

class StreamedContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainServerTestSettings::Install();
    client_ = TarnClient::Create(ServerRecord("2222222222222222222222222222222222222222", fake_.baseUrl(), ""), nullptr, 10);
  }

  FakeMainServer fake_;
  std::shared_ptr<TarnClient> client_;
};

// The fixtures are short, so the client reads them as trees: the streamed
// container must be the same.
TEST_F(StreamedContainerTest, GivesWhatTheTreeGivesForEachFixture) {
  for (const std::string name : {"library_section_all.xml", "library_sections.xml", "server_root.xml"}) {
    const std::string path = UniqueUrlPath("streamed", "fixture");
    fake_.serveFixture(path, name);
    const auto [tree, status] = client_->getContainer(path);
    ASSERT_TRUE(tree) << name;
    HeldLogLines lines;
    const std::shared_ptr<TarnContainer> streamed =
        ReadStreamedContainer(client_, path, FakeMainServer::Fixture(name), lines);
    ASSERT_TRUE(streamed) << name;
    EXPECT_FALSE(streamed->items().empty()) << name;
    EXPECT_EQ(Seen(*streamed), Seen(*tree)) << name;
  }
}

// A long listing is what its tree gives, whether it is held packed or, with
// a document type the packed form refuses, read one child at a time; a
// second download within the cache's time comes from the cache (the packed
// tree, or the text read again).
TEST_F(StreamedContainerTest, LongListingIsWhatItsTreeGives) {
  const std::string plain = LongListing(kLongListingChildren);
  const std::size_t declarationEnd = plain.find('\n') + 1;
  const std::string withDocumentType =
      plain.substr(0, declarationEnd) + "<!DOCTYPE MediaContainer>\n" + plain.substr(declarationEnd);
  for (const std::string& text : {plain, withDocumentType}) {
    SCOPED_TRACE(text.substr(0, declarationEnd + 30));
    const std::string path = UniqueUrlPath("streamed", "long");
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    fake_.serveXml(path, text);

    const auto [first, firstStatus] = client_->getContainer(path);
    const auto [second, secondStatus] = client_->getContainer(path);

    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(firstStatus, 200);
    EXPECT_EQ(secondStatus, -1);
    EXPECT_EQ(fake_.requestsFor(path).size(), 1u);
    EXPECT_EQ(first->items().size(), static_cast<std::size_t>(kLongListingChildren));
    const std::vector<std::string> expected = Seen(*TreeContainer(client_, path, text));
    EXPECT_EQ(Seen(*first), expected);
    EXPECT_EQ(Seen(*second), expected);
  }
}

// A long listing that is not a sound container fails as a read tree fails:
// the same outcome and the same log lines, each once.
struct LongListingFault {
  const char* name;
  std::string text;
  bool raises;                      // the download rejects (not well-formed)
  std::vector<std::string> errors;  // ERROR lines, each logged exactly once
};

void PrintTo(const LongListingFault& fault, std::ostream* os) { *os << fault.name; }

class LongListingFaultTest : public StreamedContainerTest, public ::testing::WithParamInterface<LongListingFault> {};

TEST_P(LongListingFaultTest, FailsAsTheTreeDoes) {
  const LongListingFault& fault = GetParam();
  ASSERT_GT(fault.text.size(), std::size_t{1} << 20);
  const std::string path = UniqueUrlPath("streamed", "fault");
  fake_.serveXml(path, fault.text);

  std::vector<std::string> treeErrors;  // what parsing the text as a tree logs
  if (fault.raises) {
    const SyslogCapture treeLog;
    EXPECT_THROW(XmlDocument(fault.text, XmlDocument::ReadOnly{}), std::runtime_error);
    for (const auto& line : treeLog.lines()) {
      if (line.priority == LOG_ERR) treeErrors.push_back(line.text);
    }
    ASSERT_FALSE(treeErrors.empty());
  }

  const SyslogCapture downloadLog;
  if (fault.raises) {
    EXPECT_THROW(client_->getContainer(path), std::runtime_error);
  } else {
    const auto [container, status] = client_->getContainer(path);
    EXPECT_FALSE(container);
    EXPECT_EQ(status, 200);
  }
  std::vector<std::string> downloadErrors;
  for (const auto& line : downloadLog.lines()) {
    if (line.priority == LOG_ERR) downloadErrors.push_back(line.text);
  }
  if (fault.raises) {
    EXPECT_EQ(downloadErrors, treeErrors);
  }
  for (const std::string& error : fault.errors) EXPECT_EQ(downloadLog.count(LOG_ERR, error), 1u) << error;
  EXPECT_EQ(downloadLog.count(LOG_INFO, "could not recognize item type"), fault.errors.empty() ? 0u : 1u);
}

std::string Truncated(std::string text, std::size_t cut) { return text.substr(0, text.size() - cut); }

INSTANTIATE_TEST_SUITE_P(
    Faults, LongListingFaultTest,
    ::testing::Values(
        LongListingFault{"CutOffAtTheEnd", Truncated(LongListing(kLongListingChildren), 40), true, {}},
        LongListingFault{"GarbageInTheMiddle", LongListing(kLongListingChildren, "<Video title=\"x\" <<garbage"), true, {}},
        LongListingFault{"UnknownChildAndCutOff", Truncated(LongListing(kLongListingChildren, "<Gadget/>"), 100), true, {}},
        LongListingFault{"UnknownChild",
                         LongListing(kLongListingChildren, "<Gadget key=\"/g\"/>"),
                         false,
                         {"Unknown item element type: Gadget", "downloadContainer - unable to make item for node Gadget"}}));

// A deferred child anywhere in a long listing is fetched as in a short one.
TEST_F(StreamedContainerTest, DeferredChildInLongListingIsFetched) {
  const std::string path = UniqueUrlPath("streamed", "deferred");
  const std::string deferredPath = UniqueUrlPath("streamed", "deferred-child");
  fake_.serveXml(path, LongListing(kLongListingChildren, "<Video deferred=\"1\" key=\"" + deferredPath + "\"/>"));
  fake_.serveXml(deferredPath, R"(<MediaContainer><Video type="episode" key="/v/2" title="Fetched"/></MediaContainer>)");

  const auto [container, status] = client_->getContainer(path);

  ASSERT_TRUE(container);
  ASSERT_EQ(container->items().size(), static_cast<std::size_t>(kLongListingChildren + 1));
  EXPECT_EQ(container->items()[kLongListingChildren / 2]->getOrDefault("title", ""), "Fetched");
  EXPECT_EQ(fake_.requestsFor(deferredPath).size(), 1u);
}

}  // namespace
