#include "server_client/TarnPart.h"

#include <cstddef>
#include <memory>

#include "foundation/text/Serializable.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/xml/Xml.h"
#include "server_client/AttributeTypeTable.h"
#include "server_client/TarnStream.h"

namespace {

const AttributeTypeMap& PartAttributeTypes() {
  constexpr AttributeType kInteger = AttributeType::Integer;
  constexpr AttributeType kReal = AttributeType::Real;
  static NoDestructor<AttributeTypeMap> table(MakeAttributeTypeTable(
      {
          {"index", kInteger},
          {"size", kInteger},
          {"width", kInteger},
          {"height", kInteger},
          {"bitrate", kInteger},
          {"duration", kInteger},
          {"displayAspectRatio", kReal},
          {"audioChannels", kInteger},
          {"fps", kReal},
          {"createdAt", kInteger},
          {"updatedAt", kInteger},
          {"deletedAt", kInteger},
      },
      MediaAttributeMaps::kPartMap));
  return *table;
}

}  // namespace

TarnPart::TarnPart() = default;

TarnPart::TarnPart(const XmlNode& element) {
  readAttributes(element);
  std::size_t count = 0;
  for (XmlNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    if (child.nameView() == "Stream") ++count;
  }
  if (count == 0) return;
  // The streams of a part are made and dropped together: one block holds
  // them all, and each handle shares it, instead of a block per stream.
  const std::shared_ptr<TarnStream[]> block = std::make_shared<TarnStream[]>(count);
  streams_.reserve(count);
  std::size_t made = 0;
  for (XmlNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    if (child.nameView() != "Stream") continue;
    TarnStream& stream = block[made++];
    stream.readAttributes(child);
    streams_.emplace_back(block, &stream);
  }
}

TarnPart::~TarnPart() = default;

AttributeType TarnPart::attributeType(std::string_view name) const {
  return LookupAttributeType(PartAttributeTypes(), name);
}

std::string TarnPart::ElementName() const { return "Part"; }

void TarnPart::Serialize(ElementWriter& writer) const {
  writeStart(writer, false);
  for (const auto& stream : streams_) {
    writer.ChildMark();
    stream->Serialize(writer);
  }
  writer.EndElementNamed("Part");
}
