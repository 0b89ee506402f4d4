/*
 * Drives an ElementWriter through one record: start tag and mapped attributes first, then the
 * derived class's own, then the end, so WriteExtraAttributes must leave the element open.
 */
#include "foundation/text/Serializable.h"

std::shared_ptr<Serializable> Serializable::SerializeAndReturnChild(ElementWriter& writer) const {
  Serialize(writer);
  return nullptr;
}

void Serializable::Serialize(ElementWriter& writer) const {
  WriteElement(writer, ElementName());
  WriteExtraAttributes(writer);
  writer.EndElement();
}

void Serializable::WriteExtraAttributes(ElementWriter& /*writer*/) const {}

void Serializable::WriteMore(ElementWriter& /*writer*/) const {}

void Serializable::WriteElement(ElementWriter& writer, std::string_view name) const {
  writer.StartElement(name, elementFlag_);
  for (const auto& [attribute, value] : attributes_) writer.WriteAttribute(attribute, value);
}

void Serializable::WriteAttribute(ElementWriter& writer, std::string_view name, const SerializableValue& value,
                                  bool skipIfMapped) const {
  // With "id" in the map, a derived "id" passed with true is dropped here; with false the writer
  // would receive that name twice.
  if (skipIfMapped && attributes_.find(name) != attributes_.end()) return;
  writer.WriteAttribute(name, value);
}
