/*
 * Holds a parsed document in one of two forms and hides from the reader which one it is. Each way
 * of building it leaves exactly one of the packed form and the libxml2 tree set, and
 * getRootElement relies on this: without a packed form it uses the tree unchecked.
 */
#include "foundation/xml/PackedXmlDocument.h"

#include <utility>

#include "foundation/xml/PackedXmlTree.h"
#include "foundation/xml/Xml.h"

namespace {

// About what a libxml2 tree takes per byte of its text.
constexpr std::size_t kTreeBytesPerTextByte = 14;

}  // namespace

PackedXmlDocument::PackedXmlDocument(const std::string& text)
    : packed_(PackedXmlTree::Parse(text)), textBytes_(text.size()) {
  if (!packed_) tree_ = std::make_unique<XmlDocument>(text, XmlDocument::ReadOnly{});
}

// Public only so that std::make_shared can call it; the private Token keeps outside code from
// doing so.
PackedXmlDocument::PackedXmlDocument(Token, std::unique_ptr<PackedXmlTree> packed, std::unique_ptr<XmlDocument> tree,
                                     std::size_t textBytes)
    : packed_(std::move(packed)), tree_(std::move(tree)), textBytes_(textBytes) {}

std::shared_ptr<PackedXmlDocument> PackedXmlDocument::Packed(std::string_view text) {
  std::unique_ptr<PackedXmlTree> packed = PackedXmlTree::Parse(text);
  if (!packed) return nullptr;
  return std::make_shared<PackedXmlDocument>(Token{}, std::move(packed), nullptr, text.size());
}

std::shared_ptr<PackedXmlDocument> PackedXmlDocument::Tree(const std::string& text) {
  return std::make_shared<PackedXmlDocument>(Token{}, nullptr,
                                             std::make_unique<XmlDocument>(text, XmlDocument::ReadOnly{}), text.size());
}

// Defined here, where XmlDocument is complete; unique_ptr could not delete a type that the header
// only declares.
PackedXmlDocument::~PackedXmlDocument() = default;

std::shared_ptr<XmlNode> PackedXmlDocument::getRootElement() const {
  if (packed_) return std::make_shared<XmlNode>(*packed_, packed_->root());
  return tree_->getRootElement();
}

std::size_t PackedXmlDocument::heldBytes() const {
  // A tree from 1000 bytes of text counts as 14000 plus the object itself.
  return sizeof(*this) + (packed_ ? packed_->heldBytes() : textBytes_ * kTreeBytesPerTextByte);
}
