/*
 * Writes a named group of items as one element, with the size and attributes placed before the
 * start tag ends and the items after it.
 */
#include "server_client/TarnItemContainer.h"

#include "foundation/text/Serializable.h"
#include "server_client/TarnItem.h"

TarnItemContainer::TarnItemContainer(std::string groupName) : TarnNamedObject(std::move(groupName)) {}

TarnItemContainer::~TarnItemContainer() = default;

void TarnItemContainer::Serialize(ElementWriter& writer) const {
  const std::string name = ElementName();
  writer.StartElement(name, elementFlag());
  // Counted at writing time, so items added through items() are included.
  WriteAttribute(writer, "size", static_cast<int32_t>(items_.size()), true);
  writeAttributes(writer);
  for (const auto& [attribute, value] : attributes()) writer.WriteAttribute(attribute, value);
  writer.EndStartTag();
  for (const auto& item : items_) {
    writer.ChildMark();
    item->Serialize(writer);
  }
  writer.EndElementNamed(name);
}
