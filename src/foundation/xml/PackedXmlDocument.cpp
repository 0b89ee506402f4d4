#include "foundation/xml/PackedXmlDocument.h"

#include "foundation/xml/PackedXmlTree.h"
#include "foundation/xml/Xml.h"

PackedXmlDocument::PackedXmlDocument(const std::string& text) : packed_(PackedXmlTree::Parse(text)) {
  if (!packed_) tree_ = std::make_unique<XmlDocument>(text, XmlDocument::ReadOnly{});
}

PackedXmlDocument::~PackedXmlDocument() = default;

std::shared_ptr<XmlNode> PackedXmlDocument::getRootElement() const {
  if (packed_) return std::make_shared<XmlNode>(*packed_, packed_->root());
  return tree_->getRootElement();
}
