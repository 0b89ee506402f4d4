/*
 * Exercises XmlDocument and XmlNode over the whole path from text or file to tree, through reads
 * and edits of nodes, and back to text. Failure has two forms that the tests keep apart:
 * FromString logs and returns null, while the constructors raise a runtime_error, which
 * RuntimeErrorOf turns into a string to compare. Documents are built in the default, ReadOnly and
 * Untrusted modes; the first two must read alike, and the last must refuse bad text without a log
 * line. Tests that look at diagnostics create their LogCapture before parsing, since it is what
 * they count lines in afterwards.
 */
#include "foundation/xml/Xml.h"


#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestFiles.h"

namespace {

// Keeps order and duplicates, so comparing the result checks the sequence of the nodes as well as
// their names.
std::vector<std::string> Names(const std::vector<XmlNode>& nodes) {
  std::vector<std::string> names;
  for (const XmlNode& node : nodes) names.push_back(node.getName());
  return names;
}

// The runtime_error text a callable raises, or "" when it raises nothing.
template <typename Callable>
std::string RuntimeErrorOf(Callable call) {
  // Only runtime_error and what derives from it is caught; another exception type leaves the
  // helper and fails the test.
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

// Nested entities that would expand to 10^9 copies of "lol".
std::string BillionLaughs() {
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
  // Each level names the one below ten times: lol1 stands for 10 copies, lol2 for 100, and so on
  // up to lol9.
  for (int level = 1; level <= 9; ++level) {
    text += "<!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) text += "&lol" + std::to_string(level - 1) + ";";
    text += "\">";
  }
  // The top entity is used in an attribute and in content, since a parser expands entities in both
  // places.
  return text + "]><lolz a=\"&lol9;\">&lol9;</lolz>";
}

TEST(XmlDocumentTest, ParseFailureLogsAndGivesNoDocument) {
  LogCapture log;
  EXPECT_EQ(XmlDocument::FromString("<a><b></a>"), nullptr);
  // A lower bound, because the library may report more than one problem for a single text; the two
  // lines after it are the class's own and come exactly once.
  EXPECT_GE(log.errorCount("XML: "), 1U);
  EXPECT_EQ(log.errorCount("Error parsing content."), 1U);
  EXPECT_EQ(log.errorCount("Error parsing XML: Error parsing file."), 1U);
}

TEST(XmlDocumentTest, LibraryMessagesReachTheLogFromAnyThread) {
  LogCapture log;
  // libxml2 keeps its error handlers per thread, so a fresh thread shows whether the handler is in
  // place there too. The join makes sure its lines are in the log before they are counted.
  std::thread([] { EXPECT_EQ(XmlDocument::FromString("<a x='1' x='2'/>"), nullptr); }).join();
  EXPECT_GE(log.errorCount("XML: "), 1U);
  EXPECT_EQ(log.errorCount("XML: Attribute x redefined"), 1U);
}

TEST(XmlDocumentTest, ConstructorsRaiseTheirErrors) {
  LogCapture log;
  TempEnvironment environment;
  const std::string bad = environment.path("bad.xml");
  const std::string empty = environment.path("empty.xml");
  // One file has content that fails in the parser and the other has none, which is refused with
  // the same message as a missing file.
  WriteWholeFile(bad, "<a>");
  WriteWholeFile(empty, "");

  // The braces matter: with parentheses around std::string() this would declare a function and
  // construct nothing.
  EXPECT_EQ(RuntimeErrorOf([] { XmlDocument document{std::string()}; }), "Error parsing file");
  EXPECT_EQ(RuntimeErrorOf([] { XmlDocument document{std::string("<a></b>")}; }), "Error parsing file");
  // The argument type picks the constructor: a filesystem path is opened as a file, a std::string
  // is parsed as the content itself.
  EXPECT_EQ(RuntimeErrorOf([&] { XmlDocument document{std::filesystem::path(environment.path("missing.xml"))}; }),
            "Empty or non-existant file.");
  EXPECT_EQ(RuntimeErrorOf([&] { XmlDocument document{std::filesystem::path(empty)}; }),
            "Empty or non-existant file.");
  EXPECT_EQ(RuntimeErrorOf([&] { XmlDocument document{std::filesystem::path(bad)}; }), "Error parsing file at " + bad);
  EXPECT_EQ(log.errorCount("Error parsing content from " + bad + "."), 1U);
}

TEST(XmlDocumentTest, ReadsAFile) {
  TempEnvironment environment;
  const std::string path = environment.path("Preferences.xml");
  WriteWholeFile(path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Preferences FriendlyName=\"Den\"/>\n");
  const XmlDocument document{std::filesystem::path(path)};
  EXPECT_EQ(document.getRootElement()->getName(), "Preferences");
  EXPECT_EQ(document.getRootElement()->getAttribute("FriendlyName", "d"), "Den");
}

TEST(XmlNodeTest, AttributesWithDefaults) {
  const auto document = XmlDocument::FromString(
      "<!DOCTYPE a [<!ATTLIST a fromDtd CDATA \"dtd\">]>"
      "<a x=\"\" y=\"1\" xmlns:n=\"urn:n\" n:z=\"2\"/>");
  ASSERT_NE(document, nullptr);
  const auto a = document->getRootElement();
  // A present but empty attribute is a value, so the default must not replace it.
  EXPECT_EQ(a->getAttribute("x", "d"), "");
  EXPECT_EQ(a->getAttribute("y", "d"), "1");
  EXPECT_EQ(a->getAttribute("absent", "d"), "d");
  // The namespace is matched by its URI, not by the prefix n, and a URI that does not match falls
  // back to the default. An empty URI, as for y below, reads like none given.
  EXPECT_EQ(a->getAttribute("z", "d", "urn:n"), "2");
  EXPECT_EQ(a->getAttribute("z", "d", "urn:other"), "d");
  EXPECT_EQ(a->getAttribute("y", "d", ""), "1");
  EXPECT_EQ(a->getAttribute("fromDtd", "d"), "dtd");

  EXPECT_TRUE(a->hasAttribute("x"));
  EXPECT_TRUE(a->hasAttribute("fromDtd"));
  EXPECT_FALSE(a->hasAttribute("absent"));
  // The nodes come in document order with local names, so n:z is listed as z. The declaration of n
  // and the DTD default are left out, although hasAttribute() finds the latter.
  EXPECT_EQ(Names(a->getAttributes()), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(a->getAttributes()[1].getText(), "1");
  EXPECT_EQ(a->getAttributes()[1].getType(), XmlNode::kAttributeNode);

  // The same attributes as (name, value) views; DTD defaults are not among
  // them, as they are not among the attribute nodes.
  using Texts = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(a->getAttributeTexts(), (Texts{{"x", ""}, {"y", "1"}, {"z", "2"}}));
}

// Plain attribute reads over documents with and without a DTD, in the
// parser's two modes: values of every make-up, names only in a namespace,
// and defaults the DTD declares for attributes the element lacks.
TEST(XmlNodeTest, PlainAttributeReadsInEveryDocumentShape) {
  struct Case {
    const char* name;
    const char* text;
    const char* attribute;
    const char* expected;  // with the default "d"
  };
  // Several rows are near misses: n:k has the local name k but must not answer a plain read, even
  // when it comes first, and kk must not match k. Others need a value put together from pieces:
  // with e declared as ent, x&e;y reads as xenty.
  const Case cases[] = {
      {"plain value", "<a k=\"v\"/>", "k", "v"},
      {"empty value", "<a k=\"\"/>", "k", ""},
      {"absent, no DTD", "<a k=\"v\"/>", "other", "d"},
      {"character references", "<a k=\"x&amp;&#x41;&lt;\"/>", "k", "x&A<"},
      {"long value", "<a k=\"a value well beyond the size kept inside a node\"/>", "k",
       "a value well beyond the size kept inside a node"},
      {"only in a namespace", "<a xmlns:n=\"urn:n\" n:k=\"2\"/>", "k", "d"},
      {"namespaced first, plain after", "<a xmlns:n=\"urn:n\" n:k=\"2\" k=\"1\"/>", "k", "1"},
      {"a prefix of another name", "<a kk=\"2\" k=\"1\"/>", "k", "1"},
      {"entity of the DTD", "<!DOCTYPE a [<!ENTITY e \"ent\">]><a k=\"x&e;y\"/>", "k", "xenty"},
      {"entity alone", "<!DOCTYPE a [<!ENTITY e \"ent\">]><a k=\"&e;\"/>", "k", "ent"},
      {"default of the DTD", "<!DOCTYPE a [<!ATTLIST a k CDATA \"dtd\">]><a/>", "k", "dtd"},
      {"DTD without that default", "<!DOCTYPE a [<!ATTLIST a j CDATA \"dtd\">]><a/>", "k", "d"},
      {"value beats the DTD default", "<!DOCTYPE a [<!ATTLIST a k CDATA \"dtd\">]><a k=\"own\"/>", "k", "own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both modes parse the same text, so a row that fails for only one of them points at that
    // mode.
    const XmlDocument editable{std::string(c.text)};
    const XmlDocument readOnly(c.text, XmlDocument::ReadOnly{});
    for (const XmlDocument* document : {&editable, &readOnly}) {
      const std::shared_ptr<XmlNode> root = document->getRootElement();
      EXPECT_EQ(root->getAttribute(c.attribute, "d"), c.expected);
      // The view form reads the same, "" for absent; a value the document
      // does not hold whole lands in the scratch string.
      std::string scratch = "stale";
      // The scratch string starts out non-empty so that leftover text would show: an absent
      // attribute must give an empty view, not "stale". Since the view may point into the scratch
      // string, that string has to outlive it.
      EXPECT_EQ(root->getAttributeView(c.attribute, scratch), root->getAttribute(c.attribute));
    }
  }
}

// The span form gives what the vector form gives, also when too short.
TEST(XmlNodeTest, AttributeTextsIntoAGivenSpan) {
  const auto document = XmlDocument::FromString("<a x=\"1\" y=\"\" z=\"3\"/>");
  ASSERT_NE(document, nullptr);
  const auto a = document->getRootElement();
  using Pair = std::pair<std::string_view, std::string_view>;
  const std::vector<Pair> all = a->getAttributeTexts();
  // The return value is the number of attributes, not of pairs written. With room 2 the call
  // returns 3 and fills two slots; with room 4 it returns 3 and the last slot keeps "unset".
  for (std::size_t room = 0; room <= 4; ++room) {
    std::vector<Pair> out(room, Pair("unset", "unset"));
    EXPECT_EQ(a->getAttributeTexts(out), 3u) << room;
    for (std::size_t i = 0; i < room; ++i) EXPECT_EQ(out[i], i < all.size() ? all[i] : Pair("unset", "unset")) << i;
  }
  std::vector<Pair> out(2);
  EXPECT_EQ(XmlNode(nullptr).getAttributeTexts(out), 0u);
}

TEST(XmlNodeTest, AttributeTextsMatchTheAttributeNodes) {
  const auto document = XmlDocument::FromString(
      "<a amp=\"A &amp; B\" ref=\"&#x41;\" ws=\" x \" xmlns:n=\"urn:n\" k=\"1\" n:k=\"2\"><b c=\"d\"/></a>");
  ASSERT_NE(document, nullptr);
  const auto a = document->getRootElement();
  const auto texts = a->getAttributeTexts();
  const std::vector<XmlNode> nodes = a->getAttributes();
  // The sizes are asserted, not just expected, because the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(texts.size(), 5u);  // the namespace declaration is no attribute
  ASSERT_EQ(nodes.size(), 5u);
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(texts[i].first, nodes[i].getName());
    EXPECT_EQ(nodes[i].nameView(), nodes[i].getName());
    EXPECT_EQ(texts[i].second, nodes[i].getText());
  }
  EXPECT_EQ(texts[0].second, "A & B");
  EXPECT_EQ(texts[1].second, "A");
  EXPECT_EQ(texts[2].second, " x ");
  EXPECT_EQ(texts[3], (std::pair<std::string_view, std::string_view>("k", "1")));
  EXPECT_EQ(texts[4], (std::pair<std::string_view, std::string_view>("k", "2")));  // local name only
  EXPECT_EQ(a->getChild("b")->getAttributeTexts().size(), 1u);
  EXPECT_TRUE(XmlNode(nullptr).getAttributeTexts().empty());
}

TEST(XmlDocumentTest, ReadOnlyDocumentsReadTheSame) {
  // The values fall on both sides of sixteen bytes, as "hi" and the long texts do, and include an
  // empty one, references and CDATA, so that each way of holding a value is compared between the
  // modes.
  const std::string text =
      "<r short=\"1\" empty=\"\" long=\"a value well beyond sixteen bytes\" amp=\"&lt;&amp;\">"
      "<a>hi</a><b><![CDATA[x<y]]></b><c>a text well beyond sixteen bytes</c></r>";
  const XmlDocument editable(text);
  const XmlDocument readOnly(text, XmlDocument::ReadOnly{});
  const auto root = readOnly.getRootElement();
  EXPECT_EQ(root->getAttributeTexts(), editable.getRootElement()->getAttributeTexts());
  EXPECT_EQ(root->getAttribute("long"), "a value well beyond sixteen bytes");
  EXPECT_EQ(root->getAttribute("amp"), "<&");
  EXPECT_EQ(root->getChild("a")->getText(), "hi");
  EXPECT_EQ(root->getChild("b")->getText(), "x<y");
  EXPECT_EQ(root->getChild("c")->getText(), "a text well beyond sixteen bytes");
  // Writing both documents out compares the whole trees, including whatever the single reads above
  // do not touch.
  EXPECT_EQ(readOnly.toString(0), editable.toString(0));
  EXPECT_EQ(RuntimeErrorOf([] { XmlDocument document(std::string("<r>"), XmlDocument::ReadOnly{}); }),
            "Error parsing file");
}

TEST(XmlNodeTest, ElementChildrenOneByOne) {
  // Text, a comment, a blank and a processing instruction lie between the elements, so each step
  // of the walk has something to skip.
  const auto document = XmlDocument::FromString("<r>text<a/><!--c--><b>2</b> <?pi x?><c/>tail</r>");
  ASSERT_NE(document, nullptr);
  const auto root = document->getRootElement();
  std::vector<XmlNode> walked;
  for (XmlNode child = root->firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    walked.push_back(child);
  }
  EXPECT_EQ(Names(walked), Names(root->getChildElements()));
  EXPECT_EQ(Names(walked), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(root->childElementCount(), 3u);
  EXPECT_TRUE(walked[0].firstChildElement().isNull());  // "2" is text, not an element
  EXPECT_EQ(walked[1].childElementCount(), 0u);
}

TEST(XmlNodeTest, TextChildrenAndNamedChildren) {
  const auto document = XmlDocument::FromString("<r><a>hello<b/><!--c--><b>2</b></a><c><![CDATA[x<y]]></c></r>");
  ASSERT_NE(document, nullptr);
  const auto root = document->getRootElement();
  const auto a = root->getChild("a");
  ASSERT_NE(a, nullptr);
  // Only the element's own text counts: the "2" inside the second b is not added to "hello".
  EXPECT_EQ(a->getText(), "hello");
  EXPECT_EQ(Names(a->getChildElements()), (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(a->getChildElements()[1].getText(), "2");
  EXPECT_EQ(a->getChildElements()[0].getText(), "");

  // Here the match is on the node name, and text and comment nodes carry the fixed names "text"
  // and "comment", so this lookup finds more than elements.
  const auto texts = a->getChildrenNamed("text");
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(texts[0]->getType(), XmlNode::kTextNode);
  EXPECT_EQ(texts[0]->getName(), "text");
  EXPECT_EQ(a->getChildrenNamed("b").size(), 2U);
  EXPECT_EQ(a->getChildrenNamed("comment").size(), 1U);
  EXPECT_EQ(a->getChild("text"), nullptr);  // elements only
  EXPECT_EQ(a->getChild("missing"), nullptr);

  // A CDATA section counts as text, and its "<" comes back as it stands. The root below has only
  // element children, so its own text is empty.
  EXPECT_EQ(root->getChild("c")->getText(), "x<y");
  EXPECT_EQ(root->getText(), "");
}

TEST(XmlNodeTest, ANullNodeGivesEmptyAnswers) {
  const XmlDocument document;
  const auto root = document.getRootElement();
  // An empty document still gives a pointer, to a node that is null inside, so callers have to ask
  // isNull(). A getChild() that finds nothing gives a null pointer instead.
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->isNull());
  EXPECT_EQ(root->getAttribute("x", "d"), "d");
  EXPECT_FALSE(root->hasAttribute("x"));
  EXPECT_EQ(root->getChild("x"), nullptr);
  EXPECT_TRUE(root->getChildElements().empty());
  EXPECT_TRUE(root->firstChildElement().isNull());
  EXPECT_TRUE(root->nextSiblingElement().isNull());
  EXPECT_EQ(root->childElementCount(), 0u);
  EXPECT_TRUE(root->getAttributes().empty());
  EXPECT_TRUE(root->getAttributeTexts().empty());
  EXPECT_TRUE(root->getChildrenNamed("x").empty());
  EXPECT_EQ(root->getText(), "");
  EXPECT_EQ(root->getName(), "");
  EXPECT_EQ(root->nameView(), "");
  EXPECT_EQ(root->getType(), 0);
  // Setting an attribute on a null node does nothing and must not crash; the removal after it
  // finds nothing to remove.
  root->setAttribute("x", "1");
  EXPECT_FALSE(root->removeAttribute("x"));
}

TEST(XmlDocumentTest, NewDocumentWritesDeclarationAndRoot) {
  XmlDocument document;
  document.setRootElement("Preferences");
  EXPECT_EQ(document.toString(1), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Preferences/>\n");
}

TEST(XmlDocumentTest, ChangedAttributesRoundTripAsUtf8) {
  // Mixes the characters that need escaping in an attribute with UTF-8 sequences of two and three
  // bytes.
  const std::string awkward = "Caf\xC3\xA9 & <\"Den\"> \xE2\x9C\x93";
  XmlDocument document;
  document.setRootElement("Preferences");
  auto root = document.getRootElement();
  root->setAttribute("FriendlyName", awkward);
  root->setAttribute("logDebug", "1");
  root->setAttribute("Stale", "x");
  // A second set must replace the value. Were it added beside the first, the written text would
  // hold a duplicate attribute and fail to parse below.
  root->setAttribute("logDebug", "0");
  EXPECT_TRUE(root->removeAttribute("Stale"));
  EXPECT_FALSE(root->removeAttribute("Stale"));

  for (const int format : {0, 1}) {
    const std::string text = document.toString(format);
    EXPECT_NE(text.find("Caf\xC3\xA9"), std::string::npos) << text;  // not written as a character reference
    const auto reread = XmlDocument::FromString(text);
    ASSERT_NE(reread, nullptr) << text;
    const auto rereadRoot = reread->getRootElement();
    EXPECT_EQ(rereadRoot->getAttribute("FriendlyName"), awkward);
    EXPECT_EQ(rereadRoot->getAttribute("logDebug"), "0");
    EXPECT_FALSE(rereadRoot->hasAttribute("Stale"));
    // Writing the reread document gives the same text again, so saving and loading repeatedly does
    // not change it.
    EXPECT_EQ(reread->toString(format), text);
  }
}

TEST(XmlDocumentTest, ReplacingTheRootKeepsOneRoot) {
  XmlDocument document;
  document.setRootElement("First");
  // Both names are checked through the output: a First left in the tree would appear in the
  // written text.
  document.setRootElement("Second");
  EXPECT_EQ(document.getRootElement()->getName(), "Second");
  EXPECT_EQ(document.toString(0), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Second/>\n");
}

TEST(XmlSafetyTest, EntityExpansionBombIsRefused) {
  LogCapture log;
  // The steady clock is immune to changes of the system time. The limit catches a parser that
  // refuses the text only after expanding much of it.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(XmlDocument::FromString(BillionLaughs()), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_GE(log.errorCount("XML: Detected an entity reference loop"), 1U);
}

TEST(XmlDocumentTest, UntrustedTextIsRefusedWithoutLogging) {
  LogCapture log;
  // A start that looks like UCS-4 or an unknown encoding makes the library
  // report a failed conversion through its generic handler, not the parser's.
  const std::string refused[] = {"", "<a><b></a>", "<a x='1' x='2'/>", BillionLaughs(),
                                 std::string("<\0\0\0\0\0\0\0\0sion=\"1\"/>", 19),
                                 "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>",
                                 "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"};
  // The text with zero bytes is given its length, 1 + 8 + 10 = 19, because a string made from a
  // plain literal would end at the first zero and hold only "<".
  for (const std::string& text : refused) {
    const std::string reason = RuntimeErrorOf([&] { XmlDocument document(text, XmlDocument::Untrusted{}); });
    EXPECT_FALSE(reason.empty()) << text.substr(0, 30);
    // Messages of libxml2 end in a newline, which must not be carried into the exception text.
    EXPECT_NE(reason.back(), '\n');
  }
  EXPECT_EQ(log.count("ERROR"), 0U);
  EXPECT_EQ(log.count("XML: "), 0U);

  // Good text still parses in this mode, so the refusals above are due to the texts and not to the
  // mode.
  const XmlDocument accepted(std::string("<a><b>x</b></a>"), XmlDocument::Untrusted{});
  EXPECT_EQ(accepted.getRootElement()->getChild("b")->getText(), "x");
  // The thread's diagnostics reach the log again afterwards.
  EXPECT_EQ(XmlDocument::FromString("<a>"), nullptr);
  // The count was 0 just above, so what is found now comes from this last parse.
  EXPECT_GE(log.errorCount("XML: "), 1U);
}

TEST(XmlSafetyTest, ExternalEntitiesAndDtdsAreNotRead) {
  TempEnvironment environment;
  const std::string secret = environment.path("secret.txt");
  const std::string dtd = environment.path("external.dtd");
  WriteWholeFile(secret, "TOP-SECRET");
  WriteWholeFile(dtd, "<!ATTLIST a leaked CDATA \"TOP-SECRET\">");

  // The document itself is accepted and only the file's content stays out: the reference to e
  // reads as empty text, while the character reference &#65; is still resolved to A.
  const auto entity = XmlDocument::FromString("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret +
                                              "\">]><a x=\"&#65;\">&e;</a>");
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->getRootElement()->getText(), "");
  EXPECT_EQ(entity->getRootElement()->getAttribute("x"), "A");
  EXPECT_EQ(entity->toString(0).find("TOP-SECRET"), std::string::npos);

  const auto external = XmlDocument::FromString("<!DOCTYPE a SYSTEM \"file://" + dtd + "\"><a/>");
  ASSERT_NE(external, nullptr);
  // DTD defaults are visible to hasAttribute(), as AttributesWithDefaults shows, so the attribute
  // would be found here had the external DTD been loaded.
  EXPECT_FALSE(external->getRootElement()->hasAttribute("leaked"));
  EXPECT_EQ(external->toString(0).find("TOP-SECRET"), std::string::npos);
}

TEST(XmlDocumentTest, ParsesADocumentOfManyElementsBeyondTenMegabytes) {
  std::string text = "<MediaContainer size=\"200000\">";
  for (int i = 0; i < 200000; ++i) {
    text += "<Video key=\"/library/metadata/" + std::to_string(i) + "\" title=\"A title to pad each element\"/>";
  }
  text += "</MediaContainer>";
  // Each element takes 69 characters plus its number, about 14.9 million in all. The assertion
  // keeps the test above ten million should the padding be shortened.
  ASSERT_GT(text.size(), 10'000'000U);
  const auto document = XmlDocument::FromString(text);
  ASSERT_NE(document, nullptr);
  const auto children = document->getRootElement()->getChildElements();
  ASSERT_EQ(children.size(), 200000U);
  // Numbering starts at 0, so the last of 200000 elements is 199999; finding it shows that the end
  // of the text was read too.
  EXPECT_EQ(children.back().getAttribute("key"), "/library/metadata/199999");
}

}  // namespace
