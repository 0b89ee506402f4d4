/*
 * Checks which value type is reported for an attribute name, first on tables built by hand and
 * then through objects of several element classes. A table joins a class's own names with an
 * optional shared catalogue. Own names take precedence, and a name found in neither is reported as
 * Text rather than as an error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server_client/AttributeTypeTable.h"
#include "server_client/ItemType.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "server_client/TarnTag.h"

namespace {

constexpr AttributeType kText = AttributeType::Text;
constexpr AttributeType kInteger = AttributeType::Integer;
constexpr AttributeType kReal = AttributeType::Real;
constexpr AttributeType kBoolean = AttributeType::Boolean;

TEST(AttributeTypeTableTest, OwnNamesWinOverTheCatalogue) {
  // "indirect" is in both sources with different types, so its lookup shows which source wins.
  const AttributeTypeMap table =
      MakeAttributeTypeTable({{"indirect", kText}, {"size", kInteger}}, MediaAttributeMaps::kMediaMap);
  EXPECT_EQ(LookupAttributeType(table, "indirect"), kText);            // the catalogue says Boolean
  EXPECT_EQ(LookupAttributeType(table, "has64bitOffsets"), kBoolean);  // from the catalogue
  EXPECT_EQ(LookupAttributeType(table, "size"), kInteger);
  EXPECT_EQ(LookupAttributeType(table, "Size"), kText);  // names are case-sensitive
  // With neither own names nor a catalogue the table is empty, and even "size" falls back to Text.
  EXPECT_EQ(LookupAttributeType(MakeAttributeTypeTable({}, std::nullopt), "size"), kText);
}

TEST(AttributeTypeTableTest, EachClassAnswersFromItsTable) {
  const TarnItem item(nullptr, ItemType::Movie, "");
  const TarnMedia media;
  const TarnPart part;
  const TarnStream stream;
  const TarnTag tag("Genre");
  const TarnContainer container(nullptr, "");
  struct Case {
    // A base reference lets one table mix the classes without slicing; the objects above must
    // outlive it.
    const TarnObject& object;
    const char* name;
    AttributeType expected;
  };
  // The same name can differ by class: "bitrate" is Integer on media but Text on an item.
  const Case cases[] = {
      {item, "rating", kReal},
      {item, "score", kReal},
      {item, "lastViewedAt", kInteger},
      {item, "matched", kBoolean},
      {item, "viewOffset", kInteger},  // from the catalogue
      {item, "preview", kBoolean},  // from the catalogue
      {item, "title", kText},
      {item, "bitrate", kText},
      {media, "bitrate", kInteger},
      {media, "framesPerSecond", kReal},
      {media, "interlaced", kBoolean},
      {media, "indirect", kBoolean},  // from the catalogue
      {media, "index", kText},
      {part, "fps", kReal},
      {part, "deletedAt", kInteger},
      {part, "optimizedForStreaming", kBoolean},  // from the catalogue
      {part, "streamType", kText},
      {stream, "selected", kBoolean},
      {stream, "urlIndex", kInteger},
      {stream, "frameRate", kReal},  // from the catalogue
      {stream, "samplingRate", kInteger},  // from the catalogue
      {stream, "language", kText},
      {tag, "mixtape-street", kBoolean},
      {tag, "locked", kBoolean},
      {tag, "index", kText},
      {container, "size", kText},
  };
  for (const Case& c : cases) {
    // All cases share one assertion, so the trace tells which element and attribute failed.
    SCOPED_TRACE(std::string(c.object.ElementName()) + "." + c.name);
    EXPECT_EQ(c.object.attributeType(c.name), c.expected);
  }
}

}  // namespace
