#include "server_client/TarnStream.h"

#include "foundation/media/NumberParsing.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/xml/Xml.h"
#include "server_client/AttributeTypeTable.h"

namespace {

const AttributeTypeMap& StreamAttributeTypes() {
  constexpr AttributeType kInteger = AttributeType::Integer;
  constexpr AttributeType kBoolean = AttributeType::Boolean;
  static NoDestructor<AttributeTypeMap> table(MakeAttributeTypeTable(
      {
          {"index", kInteger},
          {"streamType", kInteger},
          {"urlIndex", kInteger},
          {"channels", kInteger},
          {"bitrate", kInteger},
          {"createdAt", kInteger},
          {"updatedAt", kInteger},
          {"default", kBoolean},
          {"forced", kBoolean},
          {"selected", kBoolean},
      },
      MediaAttributeMaps::kStreamMap));
  return *table;
}

}  // namespace

TarnStream::TarnStream() = default;

TarnStream::TarnStream(const XmlNode& element) { readAttributes(element); }

TarnStream::~TarnStream() = default;

AttributeType TarnStream::attributeType(std::string_view name) const {
  return LookupAttributeType(StreamAttributeTypes(), name);
}

std::string TarnStream::ElementName() const { return "Stream"; }

void TarnStream::attributesChanged() {
  streamType_ = Parse(getView("streamType"));
  selected_ = Parse(getView("selected"));
  if (streamType_.state == ParsedInteger::State::kValue && streamType_.value == kVideoStream) {
    width_ = Parse(getView("width"));
    height_ = Parse(getView("height"));
  } else {
    width_.state = ParsedInteger::State::kNotRead;
    height_.state = ParsedInteger::State::kNotRead;
  }
}
