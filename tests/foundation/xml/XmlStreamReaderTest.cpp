/*
 * Checks a reader that gives out the root element first and then its child elements one at a time,
 * against literal expectations and against XmlDocument as the reference parser. A caller takes
 * root(), pulls with nextChild() until a null node comes back, then asks finish() whether the
 * whole text was read without a fault. Verdicts on faulty text come from two helpers that hold a
 * LogCapture while they parse: the tree parser's complaints show up as log lines, while the reader
 * must log nothing. The last test uses heap figures to show that children do not pile up.
 */
#include "foundation/xml/XmlStreamReader.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xml/Xml.h"
#include "support/LogCapture.h"

namespace {

// The root's children as the reader gives them: name and attributes, then
// those of the grandchildren, "|" between children.
std::string StreamedChildren(XmlStreamReader& reader) {
  std::string seen;
  // Whatever is wanted from a child is copied into the string before the next nextChild(), because
  // a child is freed once the reader moves on.
  for (XmlNode child = reader.nextChild(); !child.isNull(); child = reader.nextChild()) {
    if (!seen.empty()) seen += "|";
    seen += child.getName();
    for (const auto& [name, value] : child.getAttributeTexts()) seen += " " + std::string(name) + "=" + std::string(value);
    // Goes one level down only, so the Part inside Media m1 leaves no trace in the expected
    // string.
    for (XmlNode inner = child.firstChildElement(); !inner.isNull(); inner = inner.nextSiblingElement()) {
      seen += " <" + inner.getName() + " " + inner.getAttribute("id") + ">";
    }
    if (const std::string text = child.getText(); !text.empty()) seen += " '" + text + "'";
  }
  return seen;
}

TEST(XmlStreamReaderTest, GivesRootThenEachChildWhole) {
  // Text, a comment and a processing instruction stand between the children, and comments before
  // and after the root; the reader must pass over them and still finish cleanly.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- listing -->\n"
      "<Root size=\"3\" title=\"A &amp; B\">\n"
      "  <Video key=\"/1\" title=\"One\"><Media id=\"m1\"><Part id=\"p1\"/></Media><Media id=\"m2\"/></Video>\n"
      "  text between <!-- a comment --> <?pi here?>\n"
      "  <Track key=\"/2\">Words &lt;here&gt;</Track><Directory key=\"/3\"/>\n"
      "</Root>\n<!-- after -->\n";
  XmlStreamReader reader(text);

  const XmlNode root = reader.root();
  ASSERT_FALSE(root.isNull());
  EXPECT_EQ(root.getName(), "Root");
  EXPECT_EQ(root.getAttribute("size"), "3");
  EXPECT_EQ(root.getAttribute("title"), "A & B");
  EXPECT_EQ(StreamedChildren(reader),
            "Video key=/1 title=One <Media m1> <Media m2>|Track key=/2 'Words <here>'|Directory key=/3");
  EXPECT_TRUE(reader.nextChild().isNull());
  EXPECT_TRUE(reader.finish());
}

TEST(XmlStreamReaderTest, RootWithoutChildren) {
  for (const std::string text : {"<Root a=\"1\"/>", "<Root a=\"1\"></Root>", "<Root a=\"1\">  <!-- none --> </Root>"}) {
    XmlStreamReader reader(text);
    EXPECT_EQ(reader.root().getAttribute("a"), "1") << text;
    EXPECT_TRUE(reader.nextChild().isNull()) << text;
    EXPECT_TRUE(reader.finish()) << text;
  }
}

// Whether XmlDocument takes `text` without a line from the library.
bool TreeTakesCleanly(const std::string& text) {
  LogCapture log;
  try {
    XmlDocument document(text, XmlDocument::ReadOnly{});
  } catch (const std::runtime_error&) {
    return false;
  }
  // The tree parser can build a document and still report something, as it does for an undeclared
  // prefix, so the absence of an exception is not enough.
  return log.count("XML: ") == 0;
}

// Whether the reader reads all of `text` cleanly, and logs nothing either way.
bool StreamReadsCleanly(const std::string& text) {
  LogCapture log;
  XmlStreamReader reader(text);
  reader.root();
  // No nextChild() comes first, so finish() has to go through the unread children itself;
  // otherwise a fault inside a child would go unseen here.
  const bool clean = reader.finish();
  EXPECT_EQ(log.text(), "") << text;
  return clean;
}

TEST(XmlStreamReaderTest, AnythingTheLibraryReportsMakesTheReadUnclean) {
  const std::vector<std::pair<const char*, std::string>> faults = {
      {"empty", ""},
      {"garbage", "this is not XML at all"},
      {"truncated in a child", "<Root><Video key=\"/1\"/><Video key="},
      {"root not closed", "<Root><Video/>"},
      {"wrong end tag", "<Root><Video></Track></Root>"},
      {"content after the root", "<Root/><Root/>"},
      {"undeclared entity", "<Root><Video title=\"&nope;\"/></Root>"},
      {"undeclared prefix (well-formed, reported)", "<Root><p:Video/></Root>"},
      {"control character", std::string("<Root><Video title=\"a\x01\"/></Root>")},
      {"duplicate attribute", "<Root><Video a=\"1\" a=\"2\"/></Root>"},
  };
  for (const auto& [name, text] : faults) {
    EXPECT_FALSE(StreamReadsCleanly(text)) << name;
    EXPECT_FALSE(TreeTakesCleanly(text)) << name;
  }
}

std::string Listing(int children) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"" + std::to_string(children) + "\">\n";
  for (int i = 0; i < children; ++i) {
    const std::string n = std::to_string(i);
    text += "<Video ratingKey=\"" + n + "\" key=\"/library/metadata/" + n + "\" title=\"Film " + n +
            " &amp; more\" summary=\"A long summary of the film that takes some room in the listing, as they do.\">"
            "<Media id=\"" + n + "\" videoCodec=\"h264\"><Part id=\"" + n + "\" file=\"/films/" + n + ".mkv\">"
            "<Stream id=\"1\" streamType=\"1\"/><Stream id=\"2\" streamType=\"2\"/></Part></Media>"
            "<Genre tag=\"Drama\"/></Video>\n";
  }
  return text + "</MediaContainer>\n";
}

// Every prefix of a listing: the reader is clean exactly when the tree
// parser takes it cleanly, which for a cut-off text is never.
TEST(XmlStreamReaderTest, CutOffListingIsNeverCleanWhereverItEnds) {
  const std::string whole = Listing(3);
  EXPECT_TRUE(StreamReadsCleanly(whole));
  // The bound stops two characters short of the end: a cut that loses only the final newline is
  // still a complete document and would be clean.
  for (std::size_t length = 0; length + 1 < whole.size(); length += 7) {
    const std::string cut = whole.substr(0, length);
    EXPECT_EQ(StreamReadsCleanly(cut), TreeTakesCleanly(cut)) << length;
  }
}

// The reader frees each child before reading the next: reading a long
// listing holds about one child, not the tree (which takes many times the
// text).
TEST(XmlStreamReaderTest, LongListingIsReadInLittleMemory) {
  const std::string text = Listing(20000);
  ASSERT_GT(text.size(), 4u << 20);
  XmlStreamReader reader(text);
  ASSERT_FALSE(reader.root().isNull());
  // Taken once the text and the root are in memory, so that only growth while pulling children
  // counts.
  const std::size_t before = mallinfo2().uordblks;
  // Starting from the baseline keeps the unsigned subtraction at the end from wrapping when no
  // sample is higher.
  std::size_t most = before;
  int children = 0;
  for (XmlNode child = reader.nextChild(); !child.isNull(); child = reader.nextChild()) {
    ++children;
    if (children % 500 == 0) most = std::max(most, static_cast<std::size_t>(mallinfo2().uordblks));
  }
  EXPECT_EQ(children, 20000);
  EXPECT_TRUE(reader.finish());
  // The text is over 4 MiB, so the bound is over 1 MiB: ample for one child, too little for a
  // whole tree.
  EXPECT_LT(most - before, text.size() / 4);
}

}  // namespace
