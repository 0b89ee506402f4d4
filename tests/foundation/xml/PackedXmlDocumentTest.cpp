#include "foundation/xml/PackedXmlDocument.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xml/PackedXmlTree.h"
#include "foundation/xml/Xml.h"
#include "support/LogCapture.h"

namespace {

// Every read of XmlNode on `packed` gives what it gives on `tree`, down the
// whole element tree.
void ExpectSameReads(const XmlNode& packed, const XmlNode& tree, const std::string& path) {
  SCOPED_TRACE(path);
  ASSERT_EQ(packed.isNull(), tree.isNull());
  if (tree.isNull()) return;
  EXPECT_EQ(packed.getName(), tree.getName());
  EXPECT_EQ(packed.nameView(), tree.nameView());
  EXPECT_EQ(packed.getType(), tree.getType());
  EXPECT_EQ(packed.getText(), tree.getText());
  EXPECT_EQ(packed.getAttributeTexts(), tree.getAttributeTexts());
  const std::vector<XmlNode> packedAttributes = packed.getAttributes();
  const std::vector<XmlNode> treeAttributes = tree.getAttributes();
  ASSERT_EQ(packedAttributes.size(), treeAttributes.size());
  for (std::size_t i = 0; i < treeAttributes.size(); ++i) {
    const std::string name = treeAttributes[i].getName();
    EXPECT_EQ(packedAttributes[i].getName(), name);
    EXPECT_EQ(packedAttributes[i].getType(), XmlNode::kAttributeNode);
    EXPECT_EQ(packedAttributes[i].getText(), treeAttributes[i].getText());
    EXPECT_TRUE(packedAttributes[i].firstChildElement().isNull());
    EXPECT_EQ(packed.getAttribute(name.c_str(), "absent"), tree.getAttribute(name.c_str(), "absent")) << name;
    std::string packedScratch;
    std::string treeScratch;
    EXPECT_EQ(packed.getAttributeView(name.c_str(), packedScratch), tree.getAttributeView(name.c_str(), treeScratch))
        << name;
    EXPECT_EQ(packed.hasAttribute(name.c_str()), tree.hasAttribute(name.c_str())) << name;
  }
  EXPECT_EQ(packed.getAttribute("never-there", "absent"), "absent");
  std::string scratch;
  EXPECT_EQ(packed.getAttributeView("never-there", scratch), "");
  EXPECT_FALSE(packed.hasAttribute("never-there"));
  EXPECT_EQ(packed.childElementCount(), tree.childElementCount());

  const std::vector<XmlNode> packedChildren = packed.getChildElements();
  const std::vector<XmlNode> treeChildren = tree.getChildElements();
  ASSERT_EQ(packedChildren.size(), treeChildren.size());
  XmlNode walked = packed.firstChildElement();
  for (std::size_t i = 0; i < treeChildren.size(); ++i, walked = walked.nextSiblingElement()) {
    const std::string name = treeChildren[i].getName();
    EXPECT_EQ(walked.getName(), name);
    ASSERT_NE(packed.getChild(name.c_str()), nullptr);
    EXPECT_EQ(packed.getChild(name.c_str())->getAttributeTexts(), tree.getChild(name.c_str())->getAttributeTexts());
    EXPECT_EQ(packed.getChildrenNamed(name.c_str()).size(), tree.getChildrenNamed(name.c_str()).size());
    ExpectSameReads(packedChildren[i], treeChildren[i], path + "/" + name + "[" + std::to_string(i) + "]");
  }
  EXPECT_TRUE(walked.isNull());
  EXPECT_EQ(packed.getChild("never-there"), nullptr);
}

std::size_t Occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Packs `text` and reads it against a read-only libxml2 tree of it.
void ExpectReadsAsTree(const std::string& text, bool packed) {
  const PackedXmlDocument document(text);
  const XmlDocument tree(text, XmlDocument::ReadOnly{});
  EXPECT_EQ(document.isPacked(), packed);
  ExpectSameReads(*document.getRootElement(), *tree.getRootElement(), "");
}

// What a tree gives a reader, a packed document gives alike: names, attribute
// values with their references replaced and white space normalised, the
// first text of an element (text, CDATA, references, comments and
// processing instructions between them), namespaces, other encodings.
TEST(PackedXmlDocumentTest, ReadsAsATreeOfTheSameText) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"nested elements and attributes",
       "<MediaContainer size=\"2\" title=\"Movies\"><Video key=\"/1\" title=\"One\"><Media id=\"5\"><Part id=\"6\">"
       "<Stream id=\"1\" codec=\"h264\"/><Stream id=\"2\" codec=\"ac3\"/></Part></Media><Genre tag=\"Drama\"/></Video>"
       "<Video key=\"/2\" title=\"\"/></MediaContainer>"},
      {"references in attributes",
       "<a amp=\"A &amp; B\" ref=\"&#x41;&#66;\" lt=\"&lt;&gt;&quot;&apos;\" kept=\"&#38;#38;\" twice=\"&amp;amp;\" "
       "only=\"&amp;\"/>"},
      {"white space in attributes", "<a tab=\"x\ty\" newline=\"x\ny\" crlf=\"x\r\ny\" edges=\" x \"/>"},
      {"text only", "<r>some text</r>"},
      {"text after an element", "<r><a/>later<b/>last</r>"},
      {"references in text", "<r>a &amp; b &#x41;&lt;</r>"},
      {"CDATA first", "<r><![CDATA[x<y]]>after</r>"},
      {"CDATA sections side by side", "<r><![CDATA[x]]><![CDATA[y]]>z</r>"},
      {"text, then CDATA", "<r>a<![CDATA[b]]></r>"},
      {"a comment splits text", "<r>a<!--c-->b</r>"},
      {"a processing instruction splits text", "<r>a<?pi x?>b</r>"},
      {"white space between elements", "<r>\n  <a/>\n  <b> </b>\n</r>"},
      {"empty CDATA", "<r><![CDATA[]]></r>"},
      {"namespaces", "<a xmlns=\"urn:d\" xmlns:n=\"urn:n\" n:k=\"2\" k=\"1\" xml:lang=\"en\"><n:b n:x=\"3\"/><c/></a>"},
      {"nodes around the root", "<?xml version=\"1.0\"?>\n<!-- before --><?pi x?>\n<r a=\"1\"/>\n<!-- after -->\n"},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r k=\"caf\xe9\">d\xe9j\xe0</r>"},
      {"long texts", "<r k=\"" + std::string(5000, 'v') + "\">" + std::string(70000, 't') + "</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectReadsAsTree(c.text, true);
  }
}

TEST(PackedXmlDocumentTest, ManyChildrenReadAsATree) {
  std::string text = "<MediaContainer size=\"300\">";
  for (int i = 0; i < 300; ++i) {
    const std::string id = std::to_string(i);
    text += "<Video ratingKey=\"" + id + "\" title=\"T &amp; " + id + "\"><Media id=\"" + id + "\"><Part key=\"/p/" + id +
            "\"/></Media>" + (i % 3 == 0 ? "<Genre tag=\"g\"/>" : "") + "</Video>\n";
  }
  ExpectReadsAsTree(text + "</MediaContainer>", true);
}

// Namespaced look-ups find an attribute by its namespace's URI only.
TEST(PackedXmlDocumentTest, NamespacedAttributes) {
  const PackedXmlDocument document("<a xmlns:n=\"urn:n\" xmlns:m=\"urn:m\" n:k=\"2\" k=\"1\"/>");
  const XmlNode root = *document.getRootElement();
  EXPECT_EQ(root.getAttribute("k"), "1");
  EXPECT_EQ(root.getAttribute("k", "d", "urn:n"), "2");
  EXPECT_EQ(root.getAttribute("k", "d", "urn:m"), "d");
  EXPECT_EQ(root.getAttribute("k", "d", ""), "1");

  // Namespaces are kept apart from the attributes: those before, between
  // and after namespaced ones, on this element and others, have none.
  const PackedXmlDocument mixed(
      "<r k=\"0\"><a j=\"1\" xmlns:m=\"urn:m\" m:k=\"2\" k=\"3\" m:j=\"4\" i=\"5\"/><b k=\"6\"/></r>");
  const XmlNode r = *mixed.getRootElement();
  const XmlNode a = r.firstChildElement();
  const XmlNode b = a.nextSiblingElement();
  struct Case {
    const XmlNode* node;
    const char* name;
    const char* nameSpace;
    const char* expected;
  };
  const Case cases[] = {
      {&r, "k", "", "0"},    {&r, "k", "urn:m", "d"}, {&a, "j", "", "1"},      {&a, "k", "urn:m", "2"},
      {&a, "k", "", "3"},    {&a, "j", "urn:m", "4"}, {&a, "i", "", "5"},      {&a, "i", "urn:m", "d"},
      {&b, "k", "", "6"},    {&b, "k", "urn:m", "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->getAttribute(c.name, "d", c.nameSpace), c.expected) << c.name << " in " << c.nameSpace;
  }
  ExpectReadsAsTree(std::string("<r k=\"0\"><a j=\"1\" xmlns:m=\"urn:m\" m:k=\"2\" k=\"3\"/><b k=\"6\"/></r>"), true);
}

// What a packed tree reports holding counts every block it keeps: each
// element and attribute added adds at least its text, its record and, for
// an attribute, its key.
TEST(PackedXmlDocumentTest, HeldBytesCountEveryBlock) {
  const auto Text = [](int elements) {
    std::string text = "<r>";
    for (int i = 0; i < elements; ++i) text += "<e a=\"\" b=\"\" c=\"\" d=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\" k=\"\"/>";
    return text + "</r>";
  };
  const auto Held = [](const std::string& text) {
    const std::unique_ptr<PackedXmlTree> tree = PackedXmlTree::Parse(text);
    return tree ? tree->heldBytes() : 0;
  };
  const std::string few = Text(10);
  const std::string many = Text(110);
  ASSERT_GT(Held(few), 0u);
  const std::size_t added = Held(many) - Held(few);
  EXPECT_GE(added, (many.size() - few.size()) + 100 * sizeof(PackedXmlTree::Element) +
                       1000 * (sizeof(PackedXmlTree::Attribute) + sizeof(uint32_t)));
}

// The bounds of what lies inside each element (itself, the elements within
// it, their attributes and texts) are exact: every attribute and text of the
// inside lies within them, and the element after the inside starts at or
// after their ends. A reader loads the inside of an element by them.
struct InsideCase {
  const char* name;
  std::string text;
};

void PrintTo(const InsideCase& inside, std::ostream* out) { *out << inside.name; }

class PackedXmlInsideTest : public testing::TestWithParam<InsideCase> {};

// Checks the inside of `index` and of every element in it; returns the
// attribute after the last one of the inside, as the walk found it.
uint32_t ExpectExactInside(const PackedXmlTree& tree, uint32_t index) {
  const PackedXmlTree::Element& element = tree.element(index);
  SCOPED_TRACE("element " + std::to_string(index) + " <" + std::string(tree.name(element.name)) + ">");
  EXPECT_LE(element.textsBegin, element.textsEnd);
  const auto inside = [&](PackedXmlTree::Span span) {
    return span.size == 0 || (span.offset >= element.textsBegin && span.offset + span.size <= element.textsEnd);
  };
  if (element.hasText) {
    EXPECT_TRUE(inside(element.text));
  }
  for (uint32_t at = element.firstAttribute; at < element.firstAttribute + element.attributeCount; ++at) {
    EXPECT_TRUE(inside(tree.attribute(at).value)) << "attribute " << at;
  }
  uint32_t attributesEnd = element.firstAttribute + element.attributeCount;
  for (uint32_t child = element.firstChild; child != PackedXmlTree::kNone; child = tree.element(child).nextSibling) {
    const PackedXmlTree::Element& inner = tree.element(child);
    EXPECT_EQ(inner.firstAttribute, attributesEnd);
    EXPECT_GE(inner.textsBegin, element.textsBegin);
    EXPECT_LE(inner.textsEnd, element.textsEnd);
    attributesEnd = ExpectExactInside(tree, child);
  }
  EXPECT_EQ(element.attributesEnd, attributesEnd);
  if (element.nextSibling != PackedXmlTree::kNone) {
    EXPECT_GE(tree.element(element.nextSibling).textsBegin, element.textsEnd);
  }
  // Asking for it to be loaded changes nothing a reader sees.
  tree.prefetchSubtreeAndNext(index);
  return element.attributesEnd;
}

TEST_P(PackedXmlInsideTest, EveryElementKnowsTheBoundsOfItsInside) {
  const std::unique_ptr<PackedXmlTree> tree = PackedXmlTree::Parse(GetParam().text);
  ASSERT_NE(tree, nullptr);
  const uint32_t root = tree->root();
  ASSERT_NE(root, PackedXmlTree::kNone);
  const PackedXmlTree::Element& element = tree->element(root);
  EXPECT_EQ(element.firstAttribute, 0u);
  EXPECT_EQ(ExpectExactInside(*tree, root), tree->element(root).attributesEnd);
}

std::string LongListing() {
  std::string text = "<MediaContainer size=\"300\">";
  for (int i = 0; i < 300; ++i) {
    const std::string id = std::to_string(i);
    text += "<Video ratingKey=\"" + id + "\" title=\"T " + id + " &amp; more\"><Media id=\"" + id +
            "\"><Part key=\"/p/" + id + "\"><Stream streamType=\"1\"/><Stream streamType=\"2\"/></Part></Media>" +
            "<Genre tag=\"g" + id + "\"/></Video>\n";
  }
  return text + "</MediaContainer>";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PackedXmlInsideTest,
    testing::Values(InsideCase{"LoneElement", "<r/>"}, InsideCase{"AttributesOnly", "<r a=\"1\" b=\"\"/>"},
                    InsideCase{"NamesFirstMetDeepInside",
                               "<r a=\"1\"><s><t deep=\"x\" a=\"2\">text</t></s><u/><s b=\"3\"/></r>"},
                    InsideCase{"TextsAndCdataBetweenChildren",
                               "<r>lead<a x=\"1\">one<![CDATA[two]]></a>mid<b y=\"2\"><c/>tail</b>end</r>"},
                    InsideCase{"ParentTextAfterAChild", "<r><a x=\"1\"/>first<b y=\"2\"/>second</r>"},
                    InsideCase{"ElementsWithoutAttributesAmongOthers",
                               "<r><a/><b><c/><d k=\"v\"/></b><e/><f g=\"h\"><i/></f></r>"},
                    InsideCase{"LongListing", LongListing()}),
    [](const testing::TestParamInfo<InsideCase>& info) { return std::string(info.param.name); });

// Look-ups go by a key of the name's size and end bytes first: names that
// share a key, present or absent, are still told apart by their bytes, also
// on an element with more attributes than the key bits can tell apart.
TEST(PackedXmlDocumentTest, LookUpsTellNamesWithTheSameKeyApart) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(100 + i) + "z=\"" + std::to_string(i) + "\"";
  const std::string text = "<r xmlns:n=\"urn:n\" kax=\"1\" n:kbx=\"2\" kcx=\"3\" ab=\"4\" n:ab=\"5\"" + many + "/>";
  const PackedXmlDocument document(text);
  ASSERT_TRUE(document.isPacked());
  const XmlDocument tree(text, XmlDocument::ReadOnly{});
  const XmlNode packed = *document.getRootElement();
  const XmlNode plain = *tree.getRootElement();
  const char* names[] = {"kax", "kbx", "kcx", "kdx", "kx", "ab", "aab", "a", "b", "a100z", "a139z", "a140z", "a1z0z"};
  const char* spaces[] = {nullptr, "", "urn:n", "urn:m"};
  for (const char* name : names) {
    EXPECT_EQ(packed.hasAttribute(name), plain.hasAttribute(name)) << name;
    for (const char* space : spaces) {
      EXPECT_EQ(packed.getAttribute(name, "absent", space), plain.getAttribute(name, "absent", space))
          << name << " in " << (space != nullptr ? space : "(null)");
    }
  }
  EXPECT_EQ(packed.getAttribute("kax"), "1");
  EXPECT_EQ(packed.getAttribute("kbx", "absent"), "absent");
  EXPECT_EQ(packed.getAttribute("kbx", "absent", "urn:n"), "2");
  EXPECT_TRUE(packed.hasAttribute("kbx"));
  EXPECT_FALSE(packed.hasAttribute("kdx"));
  EXPECT_EQ(packed.getAttribute("ab", "absent", "urn:n"), "5");
  EXPECT_EQ(packed.getAttribute("a139z"), "39");
}

// A document type may declare entities and attribute defaults, which only a
// tree applies; a namespace fault is reported. Such text is read as a tree,
// and reads the same.
TEST(PackedXmlDocumentTest, TextThePackedFormCannotHoldIsReadAsATree) {
  const std::string cases[] = {
      "<!DOCTYPE a [<!ENTITY e \"ent\">]><a k=\"x&e;y\">&e;</a>",
      "<!DOCTYPE a [<!ATTLIST a k CDATA \"dtd\">]><a/>",
      "<!DOCTYPE a SYSTEM \"a.dtd\"><a k=\"1\"/>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ExpectReadsAsTree(text, false);
  }
  const PackedXmlDocument withDefault("<!DOCTYPE a [<!ATTLIST a k CDATA \"dtd\">]><a/>");
  EXPECT_EQ(withDefault.getRootElement()->getAttribute("k"), "dtd");

  // The library's report reaches the log once, from the tree.
  const std::string undeclaredPrefix = "<a n:k=\"1\"><b/></a>";
  std::size_t treeReportLines = 0;
  {
    LogCapture log;
    const XmlDocument tree(undeclaredPrefix, XmlDocument::ReadOnly{});
    treeReportLines = log.count("XML: ");
    EXPECT_EQ(log.count("Namespace prefix n for k on a is not defined"), 1u);
  }
  LogCapture log;
  const PackedXmlDocument document(undeclaredPrefix);
  EXPECT_FALSE(document.isPacked());
  EXPECT_EQ(log.count("XML: "), treeReportLines) << log.text();
  EXPECT_EQ(log.count("Namespace prefix n for k on a is not defined"), 1u);
  EXPECT_EQ(document.getRootElement()->childElementCount(), 1u);
}

// The constructor's two steps, one at a time, as a cache of parsed documents
// takes them: Packed gives nothing, and logs nothing, where the constructor
// falls back to a tree; Tree reads such text alike and raises for text that
// is not well-formed.
TEST(PackedXmlDocumentTest, PackedAndTreeAreTheConstructorsTwoSteps) {
  const std::string cases[] = {"<a k=\"1\"><b>t</b><b/></a>", "<!DOCTYPE a [<!ATTLIST a k CDATA \"dtd\">]><a/>",
                               "<a n:k=\"1\"><b/></a>"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const PackedXmlDocument whole(text);
    std::shared_ptr<PackedXmlDocument> packed;
    {
      LogCapture log;
      packed = PackedXmlDocument::Packed(text);
      EXPECT_EQ(log.count("XML: "), 0u) << log.text();
    }
    EXPECT_EQ(packed != nullptr, whole.isPacked());
    const std::shared_ptr<PackedXmlDocument> tree = PackedXmlDocument::Tree(text);
    EXPECT_FALSE(tree->isPacked());
    ExpectSameReads(*tree->getRootElement(), *whole.getRootElement(), "");
    if (packed) ExpectSameReads(*packed->getRootElement(), *whole.getRootElement(), "");
    EXPECT_EQ(whole.textBytes(), text.size());
    EXPECT_EQ(tree->textBytes(), text.size());
    if (packed) {
      EXPECT_EQ(packed->textBytes(), text.size());
    }
  }
  EXPECT_EQ(PackedXmlDocument::Packed("<r>"), nullptr);
  EXPECT_THROW(PackedXmlDocument::Tree("<r>"), std::runtime_error);
}

// Text that is not well-formed raises what a read-only tree raises, after
// the same lines, and nothing more.
TEST(PackedXmlDocumentTest, FaultyTextRaisesAsATreeDoes) {
  const std::string cases[] = {"<r>", "<r a=\"1\" a=\"2\"/>", "<r>&undeclared;</r>", "", "no markup", "<r/><s/>"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string treeLog;
    {
      LogCapture log;
      EXPECT_THROW(XmlDocument(text, XmlDocument::ReadOnly{}), std::runtime_error);
      treeLog = log.text();
    }
    LogCapture log;
    try {
      PackedXmlDocument document(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Error parsing file");
    }
    EXPECT_EQ(log.count("XML: "), Occurrences(treeLog, "XML: "));
    EXPECT_EQ(log.count("Error parsing content."), 1u);
  }
}

}  // namespace
