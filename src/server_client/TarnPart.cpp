/*
 * Builds a part and its streams from XML and writes them back in the same order. Both ways of
 * adding streams here end in keepSelection, so that later questions about the selected streams can
 * be answered from kept positions instead of a new search.
 */
#include "server_client/TarnPart.h"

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
  streams_.reserve(element.childElementCount());
  for (XmlNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    if (child.nameView() == "Stream") streams_.push_back(std::make_shared<TarnStream>(child));
  }
  // Called once, after the whole list is filled. Until then the new streams are not marked as
  // held, so parsing their attributes adds nothing to the shared change count.
  keepSelection();
}

TarnPart::~TarnPart() = default;

void TarnPart::addStream(std::shared_ptr<TarnStream> stream) {
  streams_.push_back(std::move(stream));
  // The kept positions were found among the shorter list; the new stream may change which one is
  // selected.
  keepSelection();
}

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
