/*
 * Checks the base object that pairs an element name with a sorted set of text attributes. The
 * constructor takes only the name from an element and readAttributes fills in the rest, so tests
 * that need attributes call both. The tests cover repeated names, independence from the source
 * document, reads from several threads, copying, and the events produced by Serialize and
 * writeStart. SizedObject stands in for classes that give some attributes a type other than text.
 */
#include "server_client/TarnObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "support/RecordingWriter.h"

namespace {

// An object whose "width" and "height" are integers, as classes with an
// attribute-type table answer.
class SizedObject : public TarnObject {
 public:
  using TarnObject::TarnObject;
  // Names are compared exactly, so "Height" is Text although "height" is an Integer. The type is
  // what the writer receives along with each value.
  AttributeType attributeType(std::string_view name) const override {
    return name == "width" || name == "height" ? AttributeType::Integer : AttributeType::Text;
  }
  void markElement() { setElementFlag(true); }
};

TEST(TarnObjectTest, ReadsElementNameAndAttributesInDocumentOrder) {
  const XmlDocument video(std::string(R"(<Video key="/library/metadata/1" title="A &amp; B" empty="" Title="x"/>)"));
  const XmlNode element = *video.getRootElement();
  TarnObject object(element);
  EXPECT_EQ(object.ElementName(), "Video");
  EXPECT_TRUE(object.properties().empty());  // the constructor reads no attribute
  EXPECT_EQ(object.name(), "");

  // A value already in the map is replaced.
  object.set("key", "old");
  object.readAttributes(element);
  EXPECT_EQ(object.getOrDefault("key", ""), "/library/metadata/1");
  EXPECT_EQ(object.getOrDefault("title", ""), "A & B");
  // Names differing only in case are separate attributes, so reading Title must not overwrite
  // title.
  EXPECT_EQ(object.getOrDefault("Title", ""), "x");
  EXPECT_EQ(object.properties().count("empty"), 1u);  // kept, but reads as absent
  std::string value = "unchanged";
  EXPECT_FALSE(object.get("empty", value));
}

TEST(TarnObjectTest, ALaterAttributeOfTheSameNameWins) {
  // Attributes in two namespaces share their local name; as a libxml2 tree
  // and packed.
  const std::string text = R"(<Video xmlns:n="urn:n" k="1" z="last" n:k="2" a="first"/>)";
  const XmlDocument document(text);
  const PackedXmlDocument packed(text);
  ASSERT_TRUE(packed.isPacked());
  // Runs the same checks on the tree and the packed form. Both documents are declared outside the
  // loop and so outlive the elements taken from them.
  for (const XmlNode& element : {*document.getRootElement(), *packed.getRootElement()}) {
    for (const bool filledBefore : {false, true}) {
      SCOPED_TRACE(filledBefore);
      TarnObject object(element);
      if (filledBefore) object.set("k", "old");
      object.readAttributes(element);
      // Both k attributes reduce to the same local name, and the later value 2 replaces 1 as well
      // as any "old" set beforehand. The namespace declaration itself is not stored.
      EXPECT_EQ(object.properties(), (PropertyContainer::Properties{{"a", "first"}, {"k", "2"}, {"z", "last"}}));
    }
  }
}

// Objects read from a packed document (which read its attributes in place)
// keep them after the document is gone, change as any object does, and copy
// with them; threads reading one document at once each keep what they read.
TEST(TarnObjectTest, ObjectsReadFromAPackedDocumentOutliveIt) {
  const std::string text =
      R"(<Video key="/library/metadata/1" title="A &amp; B" empty="" year="2019"><Genre tag="Drama"/></Video>)";
  const PropertyContainer::Properties expected{
      {"empty", ""}, {"key", "/library/metadata/1"}, {"title", "A & B"}, {"year", "2019"}};
  std::vector<std::unique_ptr<TarnObject>> objects;
  {
    const auto document = std::make_unique<PackedXmlDocument>(text);
    ASSERT_TRUE(document->isPacked());
    const XmlNode element = *document->getRootElement();
    for (int i = 0; i < 3; ++i) {
      objects.push_back(std::make_unique<TarnObject>(element));
      objects.back()->readAttributes(element);
    }
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the references to its slots stay valid. Each thread
    // writes only to its own slot and shares nothing but the element it reads.
    std::vector<std::unique_ptr<TarnObject>> read(4);
    for (std::unique_ptr<TarnObject>& slot : read) {
      threads.emplace_back([&slot, &element] {
        for (int i = 0; i < 200; ++i) {
          auto object = std::make_unique<TarnObject>(element);
          object->readAttributes(element);
          slot = std::move(object);
        }
      });
    }
    // Joining has to happen inside this block: the threads use the element and the slots by
    // reference, and the document is destroyed at the closing brace. It also makes the slots ready
    // to be moved out.
    for (std::thread& thread : threads) thread.join();
    for (std::unique_ptr<TarnObject>& object : read) objects.push_back(std::move(object));
  }
  // Compares seven objects, three read on this thread and the last one from each of the four
  // others, after the document is gone.
  for (const std::unique_ptr<TarnObject>& object : objects) EXPECT_EQ(object->properties(), expected);

  TarnObject& changed = *objects.front();
  changed.set("title", "C");
  changed.set("added", "1");
  changed.remove("year");
  // Copied after the edits, so the copy must show the added, changed and removed attributes and
  // not those first read.
  const TarnObject copy(changed);
  const PropertyContainer::Properties after{
      {"added", "1"}, {"empty", ""}, {"key", "/library/metadata/1"}, {"title", "C"}};
  EXPECT_EQ(changed.properties(), after);
  EXPECT_EQ(copy.properties(), after);
  int32_t year = 0;
  EXPECT_FALSE(changed.get("year", year));
  // The second object came from the same element but was never edited, so it still has the year
  // that was removed from the first.
  EXPECT_TRUE(objects[1]->get("year", year));
  EXPECT_EQ(year, 2019);
}

TEST(TarnObjectTest, ConstructorsSetOnlyTheElementName) {
  EXPECT_EQ(TarnObject().ElementName(), "");
  EXPECT_EQ(TarnObject(std::string("Part")).ElementName(), "Part");
  EXPECT_EQ(TarnObject(std::string("Part")).name(), "");
}

TEST(TarnObjectTest, CopiesAndAssignmentsKeepTheirOwnElementName) {
  struct Case {
    const char* source;
    const char* target;
  };
  for (const Case& c : {Case{"Video", "Track"}, Case{"", "Track"}, Case{"Video", ""}, Case{"", ""}}) {
    SCOPED_TRACE(std::string(c.source) + " onto " + c.target);
    auto source = std::make_unique<TarnObject>(std::string(c.source));
    const TarnObject copy(*source);
    TarnObject assigned{std::string(c.target)};
    // The target's previous name must be replaced completely, also when the source has none:
    // nothing of "Track" may remain.
    assigned = *source;
    TarnObject& self = assigned;
    // Assigning an object to itself must leave its name intact.
    assigned = self;
    // Destroys the source before the checks, so a copy that merely pointed at its name would be
    // caught.
    source.reset();
    EXPECT_EQ(copy.ElementName(), c.source);
    EXPECT_EQ(assigned.ElementName(), c.source);
  }
}

TEST(TarnObjectTest, SetIdSetStereoAndCopyAttribute) {
  TarnObject source(std::string("Stream"));
  source.setId(2147483633);
  source.setStereo();
  source.set("empty", "");
  EXPECT_EQ(source.getOrDefault("id", ""), "2147483633");
  EXPECT_EQ(source.getOrDefault("audioChannels", ""), "2");
  source.setId(-7);
  EXPECT_EQ(source.getOrDefault("id", ""), "-7");

  TarnObject target(std::string("Stream"));
  target.set("channels", "6");
  // Stores the value under another name and replaces the 6 already there. The calls after it show
  // id copied under its own name, while an attribute that is absent or has an empty value adds
  // nothing to the target.
  CopyAttribute(source, target, "audioChannels", "channels");
  CopyAttribute(source, target, "id", "");
  CopyAttribute(source, target, "missing", "other");
  CopyAttribute(source, target, "empty", "");
  EXPECT_EQ(target.properties(), (PropertyContainer::Properties{{"channels", "2"}, {"id", "-7"}}));
}

TEST(TarnObjectTest, SerializeWritesTypedAttributesThenMappedOnesAsEmptyElement) {
  SizedObject object(std::string("Stream"));
  object.set("width", "1920");
  object.set("codec", "h264");
  object.set("Height", "1080");  // not "height": Text
  object.attributes().emplace("selected", true);
  object.attributes().emplace("a", std::string("mapped"));

  RecordingWriter writer;
  object.Serialize(writer);
  // Typed attributes come first, sorted by name with capitals ahead of small letters, so Height
  // precedes codec. The mapped ones follow in their own sorted order, a before selected, although
  // they were added the other way round.
  const std::vector<std::string> expected = {
      "start Stream",       "typed Height=1080 0", "typed codec=h264 0", "typed width=1920 1",
      "attr a=text:mapped", "attr selected=bool:true",     "end-empty",
  };
  EXPECT_EQ(writer.events, expected);
}

TEST(TarnObjectTest, WriteStartWithChildrenEndsOnlyTheStartTag) {
  SizedObject object(std::string("Media"));
  object.markElement();
  object.set("height", "720");
  RecordingWriter writer;
  // Passing false leaves the element open for children: the start tag is finished, but no event
  // closes Media. The flag set by markElement shows in the start event.
  object.writeStart(writer, false);
  const std::vector<std::string> expected = {"start Media flag", "typed height=720 1", "end-start-tag"};
  EXPECT_EQ(writer.events, expected);
}

}  // namespace
