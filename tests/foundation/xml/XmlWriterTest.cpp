#include "foundation/xml/XmlWriter.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/xml/Xml.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeXmlTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeXmlTest, WritesWhatAParserReadsBack) { EXPECT_EQ(EscapeXml(GetParam().input), GetParam().expected); }

// Appending measures the escaped text and writes it behind what is there:
// the text before it stays, growing or not.
TEST_P(EscapeXmlTest, AppendsBehindExistingText) {
  for (const std::size_t room : {std::size_t{0}, std::size_t{4096}}) {
    std::string out = "<kept attr=\"1\">";
    out.reserve(room);
    AppendXmlEscaped(out, GetParam().input);
    EXPECT_EQ(out, "<kept attr=\"1\">" + std::string(GetParam().expected)) << "room " << room;
  }
}

// Escaping twice in one pass gives what escaping the escaped text gives,
// behind what is there.
TEST_P(EscapeXmlTest, EscapedTwiceInOnePassAsInTwo) {
  std::string out = "&lt;kept&gt;";
  AppendXmlEscapedTwice(out, GetParam().input);
  EXPECT_EQ(out, "&lt;kept&gt;" + EscapeXml(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeXmlTest,
    testing::Values(EscapeCase{"Plain", "Movie 2 (1999)", "Movie 2 (1999)"},
                    EscapeCase{"Markup", "<a href=\"x\">Tom & Jerry's</a>",
                               "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;"},
                    EscapeCase{"EntityLookalike", "&amp;", "&amp;amp;"},
                    EscapeCase{"WhiteSpaceKept", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
                    EscapeCase{"ControlsDropped",
                               std::string_view("a\0b\x01\x08\x0B\x0C\x1F"
                                                "c",
                                                9),
                               "abc"},
                    EscapeCase{"DeleteKept", "a\x7F", "a\x7F"},
                    EscapeCase{"Utf8Kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                               "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                    EscapeCase{"LoneContinuation",
                               "a\x80"
                               "b",
                               "a\xEF\xBF\xBD"
                               "b"},
                    EscapeCase{"Latin1Byte", "Caf\xE9", "Caf\xEF\xBF\xBD"},
                    EscapeCase{"TruncatedAtEnd", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EscapeCase{"Overlong", "\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EscapeCase{"Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EscapeCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EscapeCase{"NonCharacter", "\xEF\xBF\xBF", "\xEF\xBF\xBD"}, EscapeCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Plain runs are found in blocks of the text: a byte to escape is replaced
// at every position of texts of every length around the block size, and the
// plain bytes around it are kept.
TEST(XmlWriterTest, EscapesAtEveryPositionOfALongText) {
  const std::pair<std::string_view, std::string_view> replaced[] = {
      {"&", "&amp;"},         {"<", "&lt;"},      {">", "&gt;"},   {"\"", "&quot;"},
      {"'", "&apos;"},        {"\t", "&#9;"},     {"\x01", ""},    {"\x7F", "\x7F"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xE9", "\xEF\xBF\xBD"}, {"~", "~"},      {" ", " "},
  };
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto& [text, escaped] : replaced) {
        const std::string before(at, 'a');
        const std::string after(length - at, 'b');
        EXPECT_EQ(EscapeXml(before + std::string(text) + after), before + std::string(escaped) + after)
            << "length " << length << ", at " << at;
      }
    }
  }
}

// A long text is escaped in pieces of its own: a text many times longer than
// any piece, dense with bytes to escape and with sequences of every kind, is
// escaped as its parts are one by one, also behind text already there.
TEST(XmlWriterTest, EscapesALongTextAsItsPartsOneByOne) {
  const std::string parts[] = {"<item id=\"", "Caf\xC3\xA9", "\x01", "&", "\xE9", "a plain title of some length ",
                               "'\t'", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", ">", "0123456789abcdef"};
  constexpr std::size_t kParts = std::size(parts);
  std::string text;
  std::string expected;
  for (std::size_t round = 0; round < 700; ++round) {
    for (std::size_t k = 0; k < kParts; ++k) {
      const std::string& part = parts[(round * 3 + k) % kParts];
      text += part;
      expected += EscapeXml(part);
    }
  }
  ASSERT_GT(text.size(), std::size_t{40000});
  EXPECT_EQ(EscapeXml(text), expected);
  std::string appended = "<kept>";
  AppendXmlEscaped(appended, text);
  EXPECT_EQ(appended, "<kept>" + expected);
}

// The strongest check of the escaper: whatever text goes in, libxml2 reads
// the same text back from an attribute and from element content.
TEST(XmlWriterTest, EveryTextRoundTripsThroughAParser) {
  const std::string texts[] = {
      "<>&\"'",
      "line one\nline two\r\nwith\ttabs",
      "  leading and trailing blanks  ",
      "]]> and <![CDATA[ and <!-- -->",
      "&lt; already escaped &#65;",
      "Caf\xC3\xA9 \xE2\x82\xAC",
  };
  for (const std::string& text : texts) {
    XmlWriter writer;
    writer.Start("root");
    writer.Attribute("value", text);
    writer.Text(text);
    writer.End();
    const auto document = XmlDocument::FromString(writer.text());
    ASSERT_TRUE(document) << writer.text();
    const auto root = document->getRootElement();
    EXPECT_EQ(root->getAttribute("value"), text);
    EXPECT_EQ(root->getText(), text);
  }
}

TEST(XmlWriterTest, WritesNestedAndEmptyElements) {
  XmlWriter writer;
  writer.Start("a");
  writer.Attribute("x", "1");
  writer.Start("b");
  writer.End();
  writer.TextElement("c", "t");
  writer.Start("d");
  writer.Attribute("y", "2");
  writer.Text("");
  writer.End();
  writer.End();
  EXPECT_EQ(writer.text(), "<a x=\"1\"><b/><c>t</c><d y=\"2\"></d></a>");
  EXPECT_EQ(writer.depth(), 0u);
}

TEST(XmlWriterTest, ContinuesTheTextItWasGiven) {
  XmlWriter writer(std::string("<a/>"));
  writer.TextElement("e", "");
  writer.Start("f");
  writer.TextElement("g", "<");
  writer.End();
  EXPECT_EQ(writer.depth(), 0u);
  EXPECT_EQ(writer.take(), "<a/><e></e><f><g>&lt;</g></f>");
}

TEST(XmlWriterTest, DeclarationOnlyAtTheStartOfADocument) {
  XmlWriter writer;
  writer.Declaration();
  writer.Start("root");
  writer.Attribute("xmlns", "urn:schemas-upnp-org:device-1-0");
  writer.Declaration();
  writer.End();
  EXPECT_EQ(writer.text(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"/>");
  EXPECT_TRUE(XmlDocument::FromString(writer.text()));
}

TEST(XmlWriterTest, RawFragmentGoesInUnchanged) {
  XmlWriter inner;
  inner.TextElement("item", "a&b");
  XmlWriter outer;
  outer.Start("DIDL-Lite");
  outer.Raw(inner.text());
  outer.End();
  EXPECT_EQ(outer.text(), "<DIDL-Lite><item>a&amp;b</item></DIDL-Lite>");
}

// A writer of escaped text writes what the writer of markup writes, escaped
// once more, for every kind of call (texts long enough to fill the
// escaper's buffer several times).
TEST(XmlWriterTest, EscapedTextIsTheMarkupEscaped) {
  const std::string longText = std::string(5000, 'x') + "&<>\"'\t\x01\xE9" + std::string(3000, 'y') + "\xEF\xBF\xBE";
  const auto write = [&](XmlWriter& writer) {
    writer.Declaration();
    writer.Start("DIDL-Lite");
    writer.Attribute("xmlns:dc", "http://purl.org/dc/elements/1.1/");
    writer.Start("item");
    writer.Attribute("id", "a\"b&c<d>'\n");
    writer.TextElement("dc:title", "Tom & Jerry's <b>\r</b>");
    writer.Start("res");
    writer.Text(longText);
    writer.End();
    writer.Start("empty");
    writer.Attribute("x", "&amp;");
    writer.End();
    writer.Raw("<raw a=\"1\">&amp;</raw>");
    writer.Finish();
  };
  XmlWriter markup;
  write(markup);
  XmlWriter escaped(std::string(), XmlWriterOutput::EscapedText);
  write(escaped);
  EXPECT_EQ(escaped.text(), EscapeXml(markup.text()));
  XmlWriter continued("&lt;a&gt;", XmlWriterOutput::EscapedText);
  continued.TextElement("b", "&");
  EXPECT_EQ(continued.take(), "&lt;a&gt;&lt;b&gt;&amp;amp;&lt;/b&gt;");
}

TEST(XmlWriterTest, CallsThatWouldBreakTheOutputAreIgnored) {
  XmlWriter writer;
  writer.End();  // nothing open
  writer.Start("a");
  writer.Text("x");
  writer.Attribute("late", "1");  // the start tag is closed already
  writer.Start("b");
  writer.Finish();
  EXPECT_EQ(writer.text(), "<a>x<b/></a>");
  EXPECT_EQ(writer.take(), "<a>x<b/></a>");
  EXPECT_EQ(writer.text(), "");
}

// A record written through the ElementWriter interface becomes an element
// with its attributes in key order.
class Sample : public Serializable {
 public:
  Sample() {
    attributes()["title"] = std::string("A & B");
    attributes()["count"] = int32_t{7};
    attributes()["size"] = int64_t{1} << 40;
    attributes()["live"] = true;
    attributes()["ratio"] = 1.5;
  }
  std::string ElementName() const override { return "Sample"; }
};

class Parent : public Serializable {
 public:
  std::string ElementName() const override { return "Parent"; }
  void Serialize(ElementWriter& writer) const override {
    WriteElement(writer, ElementName());
    writer.EndStartTag();
    writer.ChildMark();
    Sample().Serialize(writer);
    writer.EndElementNamed(ElementName());
  }
};

TEST(XmlWriterTest, WritesSerializableRecords) {
  XmlWriter writer;
  Sample().Serialize(writer);
  EXPECT_EQ(writer.take(), "<Sample count=\"7\" live=\"1\" ratio=\"1.5\" size=\"1099511627776\" title=\"A &amp; B\"/>");

  Parent().Serialize(writer);
  EXPECT_EQ(
      writer.take(),
      "<Parent><Sample count=\"7\" live=\"1\" ratio=\"1.5\" size=\"1099511627776\" title=\"A &amp; B\"/></Parent>");

  writer.StartElement("E", false);
  writer.WriteTypedAttribute("t", "<v>", AttributeType{0});
  writer.EndEmptyElement();
  EXPECT_EQ(writer.take(), "<E t=\"&lt;v&gt;\"/>");
}

}  // namespace
