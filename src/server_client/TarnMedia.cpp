/*
 * Turns a media element into an object tree and back. The constructor reads the attributes, then
 * makes one TarnPart per matching child, and each part builds its own streams in the same way.
 * Serialize runs the reverse path, with writeStart asking attributeType for the kind under which
 * each attribute is written.
 */
#include "server_client/TarnMedia.h"

#include "foundation/text/Serializable.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/xml/Xml.h"
#include "server_client/AttributeTypeTable.h"
#include "server_client/TarnPart.h"

namespace {

const AttributeTypeMap& MediaAttributeTypes() {
  constexpr AttributeType kInteger = AttributeType::Integer;
  constexpr AttributeType kReal = AttributeType::Real;
  constexpr AttributeType kBoolean = AttributeType::Boolean;
  // Built on the first call and shared by every media object afterwards; the language makes this
  // initialisation safe when several threads arrive at once.
  static NoDestructor<AttributeTypeMap> table(MakeAttributeTypeTable(
      {
          {"width", kInteger},
          {"height", kInteger},
          {"size", kInteger},
          {"duration", kInteger},
          {"bitrate", kInteger},
          {"audioChannels", kInteger},
          {"displayOffset", kInteger},
          {"interlaced", kBoolean},
          {"optimizedForStreaming", kBoolean},
          {"displayAspectRatio", kReal},
          {"sampleAspectRatio", kReal},
          {"framesPerSecond", kReal},
          {"mediaAnalysisVersion", kInteger},
          {"proxyType", kInteger},
          {"channelId", kInteger},
          {"beginsAt", kInteger},
          {"endsAt", kInteger},
          {"createdAt", kInteger},
          {"updatedAt", kInteger},
          {"deletedAt", kInteger},
      },
      MediaAttributeMaps::kMediaMap));
  return *table;
}

}  // namespace

TarnMedia::TarnMedia() = default;

TarnMedia::TarnMedia(const XmlNode& element) {
  readAttributes(element);
  // The count takes in children of other names too, so it is an upper bound: the loop never has to
  // regrow the vector.
  parts_.reserve(element.childElementCount());
  for (XmlNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    if (child.nameView() == "Part") parts_.push_back(std::make_shared<TarnPart>(child));
  }
}

TarnMedia::~TarnMedia() = default;

AttributeType TarnMedia::attributeType(std::string_view name) const {
  return LookupAttributeType(MediaAttributeTypes(), name);
}

std::string TarnMedia::ElementName() const { return "Media"; }

void TarnMedia::Serialize(ElementWriter& writer) const {
  // False leaves the element open, so the closing tag below is needed even when there are no
  // parts.
  writeStart(writer, false);
  for (const auto& part : parts_) {
    writer.ChildMark();
    part->Serialize(writer);
  }
  writer.EndElementNamed("Media");
}
