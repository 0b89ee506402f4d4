#include "server_client/TarnObject.h"

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "foundation/threads/NoDestructor.h"
#include "foundation/xml/PackedXmlTree.h"
#include "foundation/xml/Xml.h"

namespace {

// A share of `tree` for the objects the calling thread reads from it: one
// share per run of objects, counted apart from the tree's own count, which
// otherwise every thread reading a cached tree at once would update for every
// object it makes and frees (one word bouncing between the cores). Kept
// weakly: the tree goes once the objects read from it are gone. Null when no
// shared owner holds the tree.
std::shared_ptr<const PackedXmlTree> ThreadShareOf(const PackedXmlTree& tree) {
  thread_local const PackedXmlTree* keptTree = nullptr;
  thread_local std::weak_ptr<const PackedXmlTree> kept;
  if (keptTree == &tree) {
    // A live share holds the tree: the address still names it.
    if (std::shared_ptr<const PackedXmlTree> share = kept.lock()) return share;
  }
  std::shared_ptr<const PackedXmlTree> owner = tree.weak_from_this().lock();
  if (!owner) return nullptr;
  std::shared_ptr<const PackedXmlTree> share(std::make_shared<std::shared_ptr<const PackedXmlTree>>(std::move(owner)),
                                             &tree);
  keptTree = &tree;
  kept = share;
  return share;
}

}  // namespace

TarnObject::TarnObject() : MediaObject(std::string()) {}

TarnObject::TarnObject(const XmlNode& element) : TarnObject(element.getName()) {}

TarnObject::TarnObject(std::string elementName) : MediaObject(std::string()) {
  if (!elementName.empty()) elementName_ = std::make_unique<const std::string>(std::move(elementName));
}

TarnObject::~TarnObject() = default;

TarnObject::TarnObject(const TarnObject& other) : PropertyContainer(other), MediaObject(other) {
  if (other.elementName_) elementName_ = std::make_unique<const std::string>(*other.elementName_);
}

TarnObject& TarnObject::operator=(const TarnObject& other) {
  if (this == &other) return *this;
  PropertyContainer::operator=(other);
  MediaObject::operator=(other);
  elementName_ = other.elementName_ ? std::make_unique<const std::string>(*other.elementName_) : nullptr;
  return *this;
}

std::string TarnObject::ElementName() const { return elementName(); }

const std::string& TarnObject::elementName() const {
  static NoDestructor<const std::string> none;
  return elementName_ ? *elementName_ : *none;
}

void TarnObject::Serialize(ElementWriter& writer) const { writeStart(writer, true); }

void TarnObject::readAttributes(const XmlNode& element) {
  // An element of a packed tree is read in place when this object has no
  // attributes yet (it was just made): no copy of the texts, no block of
  // its own.
  if (const PackedXmlTree* tree = element.packedTree(); tree != nullptr && properties().empty()) {
    const uint32_t index = element.packedElement();
    if (tree->element(index).plainAttributes) {
      if (std::shared_ptr<const PackedXmlTree> owner = ThreadShareOf(*tree)) {
        borrowAttributes(std::move(owner), index);
        return;
      }
    }
  }
  // Elements rarely carry more attributes than this: their views are
  // gathered on the stack, not in a vector of their own.
  constexpr std::size_t kGatheredOnStack = 48;
  std::array<Properties::value_type, kGatheredOnStack> gathered;
  const std::size_t count = element.getAttributeTexts(gathered);
  if (count <= gathered.size()) {
    setAllFrom(std::span(gathered).first(count));
    return;
  }
  std::vector<Properties::value_type> all(count);
  element.getAttributeTexts(all);
  setAllFrom(all);
}

void TarnObject::setId(int64_t id) { set("id", std::to_string(id)); }

void TarnObject::setStereo() { set("audioChannels", "2"); }

void TarnObject::writeStart(ElementWriter& writer, bool empty) const {
  writer.StartElement(ElementName(), elementFlag());
  writeAttributes(writer);
  for (const auto& [name, value] : attributes()) writer.WriteAttribute(name, value);
  if (empty) {
    writer.EndEmptyElement();
  } else {
    writer.EndStartTag();
  }
}

void TarnObject::writeAttributes(ElementWriter& writer) const {
  for (const auto& [name, value] : properties()) writer.WriteTypedAttribute(name, value, attributeType(name));
}

void CopyAttribute(const PropertyContainer& source, PropertyContainer& target, std::string_view name,
                   std::string_view targetName) {
  std::string value;
  if (source.get(name, value)) target.set(targetName.empty() ? name : targetName, value);
}
