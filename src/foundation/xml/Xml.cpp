#include "foundation/xml/Xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/AtScopeExit.h"
#include "foundation/xml/AttributeNameKey.h"
#include "foundation/xml/PackedXmlTree.h"

namespace {

// No XML_PARSE_HUGE: it switches off libxml2's guard against entity
// expansion bombs and its node size limits. No XML_PARSE_NOENT or
// XML_PARSE_DTDLOAD: nothing outside the document is ever read.
constexpr int kParseOptions = XML_PARSE_NONET;

const xmlChar* ToXml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

struct XmlStringFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlStringFree>;

// Copies a string the library allocated and frees it; null gives nothing.
std::optional<std::string> TakeXmlString(xmlChar* text) {
  const XmlString owned(text);
  if (!owned) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(owned.get()));
}

// Swallows a diagnostic of the library.
void IgnoreXmlError(void* /*context*/, const char* /*format*/, ...) {}

// What read-only documents add: short texts (attribute values too) stored in
// their nodes instead of allocated apart; such a tree must not be changed.
constexpr int kReadOnlyParseOptions = kParseOptions | XML_PARSE_COMPACT;

// Parses `text` with `options`; null when it is not well-formed (or beyond
// the library's int-sized length).
xmlDocPtr ParseText(const std::string& text, int options = kParseOptions) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options);
}

// `node` or the first element node after it among its siblings; null when
// there is none.
xmlNodePtr ElementFrom(xmlNodePtr node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

// The node's name; "" for a null node or a nameless one.
std::string_view NodeName(xmlNodePtr node) {
  if (node == nullptr || node->name == nullptr) return {};
  return reinterpret_cast<const char*>(node->name);
}

// The content of the node's first text or CDATA child; "" when it has none.
std::string_view FirstTextContent(xmlNodePtr node) {
  if (node == nullptr) return {};
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      return child->content == nullptr ? std::string_view() : reinterpret_cast<const char*>(child->content);
    }
  }
  return {};
}

// The attribute `name` without namespace as xmlHasProp and xmlGetProp see
// it, read in one walk without a copy where that needs no more.
struct PlainAttribute {
  enum class Kind { kValue, kAbsent, kAskLibrary } kind;
  std::string_view value;
};
// kAskLibrary for a value made of entity references or without text, and for
// an attribute the element lacks while its document has a DTD, which may
// declare a default.
PlainAttribute FindPlainAttribute(xmlNodePtr node, const char* name) {
  using Kind = PlainAttribute::Kind;
  if (node->type != XML_ELEMENT_NODE) return {Kind::kAskLibrary, {}};
  const xmlChar* wanted = ToXml(name);
  for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    if (attribute->ns != nullptr || !xmlStrEqual(attribute->name, wanted)) continue;
    const xmlNode* text = attribute->children;
    if (text == nullptr) return {Kind::kValue, {}};
    if (text->next == nullptr && (text->type == XML_TEXT_NODE || text->type == XML_CDATA_SECTION_NODE) &&
        text->content != nullptr) {
      return {Kind::kValue, reinterpret_cast<const char*>(text->content)};
    }
    return {Kind::kAskLibrary, {}};
  }
  if (node->doc != nullptr && (node->doc->intSubset != nullptr || node->doc->extSubset != nullptr)) {
    return {Kind::kAskLibrary, {}};
  }
  return {Kind::kAbsent, {}};
}

// The first attribute of a packed element whose local name is `name`, in
// the namespace `nameSpace` (none when empty), or in any namespace when
// `nameSpace` is null; null when it has none. The element's key bits tell
// most absent names at once, and only attributes whose keys match have
// their names compared.
const PackedXmlTree::Attribute* FindPackedAttribute(const PackedXmlTree& tree, uint32_t element, std::string_view name,
                                                    const std::string_view* nameSpace) {
  const PackedXmlTree::Element& owner = tree.element(element);
  // A name too long for a key is compared with every attribute's name.
  const bool keyed = name.size() <= kAttributeNameSizeMask;
  const uint32_t key = keyed ? AttributeNameKey(name) : 0;
  if (keyed && (owner.attributeBits & AttributeNameBit(key)) == 0) return nullptr;
  const uint32_t* keys = tree.attributeKeys(owner.firstAttribute);
  for (uint32_t i = 0; i < owner.attributeCount; ++i) {
    if (keyed && keys[i] != key) continue;
    const uint32_t index = owner.firstAttribute + i;
    const PackedXmlTree::Attribute& attribute = tree.attribute(index);
    if (tree.name(attribute.name) == name &&
        (nameSpace == nullptr || tree.name(tree.attributeNameSpace(index)) == *nameSpace)) {
      return &attribute;
    }
  }
  return nullptr;
}

}  // namespace

void LogXmlError(void* /*context*/, const char* format, ...) {
  // The library's format stays the format, so its own conversions apply to
  // its own arguments; document text only ever arrives as an argument.
  const std::string prefixed = std::string("XML: ") + format;
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  Log::VPrintf(LogLevel::Error, prefixed.c_str(), args);
#pragma GCC diagnostic pop
  va_end(args);
}

void PrepareXmlLibrary() {
  // xmlInitParser is not safe to race.
  static std::once_flag initialized;
  std::call_once(initialized, [] { xmlInitParser(); });
  xmlSetGenericErrorFunc(nullptr, LogXmlError);
}

// ---- XmlNode ----

// In line: walking a listing's children makes one for every step.
[[gnu::always_inline]] inline XmlNode XmlNode::packedNode(uint32_t index, bool attribute) const {
  XmlNode node;
  if (index == PackedXmlTree::kNone) return node;
  node.packed_ = packed_;
  node.index_ = index;
  node.packedAttribute_ = attribute;
  return node;
}

std::string XmlNode::getName() const { return std::string(nameView()); }

std::string_view XmlNode::nameView() const {
  if (packed_ != nullptr) {
    return packed_->name(packedAttribute_ ? packed_->attribute(index_).name : packed_->element(index_).name);
  }
  return NodeName(node_);
}

int XmlNode::getType() const {
  if (packed_ != nullptr) return packedAttribute_ ? kAttributeNode : kElementNode;
  return node_ == nullptr ? 0 : static_cast<int>(node_->type);
}

std::string XmlNode::getAttribute(const char* name, const std::string& defaultValue, const char* nameSpace) const {
  if (packed_ != nullptr) {
    const std::string_view wantedSpace(nameSpace != nullptr ? nameSpace : "");
    const PackedXmlTree::Attribute* found =
        isPackedElement() ? FindPackedAttribute(*packed_, index_, name, &wantedSpace) : nullptr;
    return found != nullptr ? std::string(packed_->view(found->value)) : defaultValue;
  }
  if (node_ == nullptr) return defaultValue;
  const bool plain = nameSpace == nullptr || *nameSpace == '\0';
  if (plain) {
    const PlainAttribute found = FindPlainAttribute(node_, name);
    if (found.kind == PlainAttribute::Kind::kValue) return std::string(found.value);
    if (found.kind == PlainAttribute::Kind::kAbsent) return defaultValue;
  }
  std::optional<std::string> value;
  if (!plain) {
    value = TakeXmlString(xmlGetNsProp(node_, ToXml(name), ToXml(nameSpace)));
  } else if (xmlHasProp(node_, ToXml(name)) != nullptr) {
    // xmlGetProp gives "" for an attribute without a value and also reads a
    // default declared in the DTD, which xmlHasProp counts as present.
    value = TakeXmlString(xmlGetProp(node_, ToXml(name)));
  }
  return value.value_or(defaultValue);
}

std::string_view XmlNode::getAttributeView(const char* name, std::string& scratch) const {
  if (packed_ != nullptr) {
    const std::string_view noSpace;
    const PackedXmlTree::Attribute* found =
        isPackedElement() ? FindPackedAttribute(*packed_, index_, name, &noSpace) : nullptr;
    return found != nullptr ? packed_->view(found->value) : std::string_view();
  }
  if (node_ == nullptr) return {};
  const PlainAttribute found = FindPlainAttribute(node_, name);
  if (found.kind == PlainAttribute::Kind::kValue) return found.value;
  if (found.kind == PlainAttribute::Kind::kAbsent) return {};
  scratch = getAttribute(name);
  return scratch;
}

bool XmlNode::hasAttribute(const char* name) const {
  if (packed_ != nullptr) {
    // As xmlHasProp: an attribute of that local name in any namespace.
    return isPackedElement() && FindPackedAttribute(*packed_, index_, name, nullptr) != nullptr;
  }
  return node_ != nullptr && xmlHasProp(node_, ToXml(name)) != nullptr;
}

void XmlNode::setAttribute(const char* name, const std::string& value) {
  if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return;
  xmlSetProp(node_, ToXml(name), ToXml(value.c_str()));
}

bool XmlNode::removeAttribute(const char* name) {
  if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return false;
  return xmlUnsetProp(node_, ToXml(name)) == 0;
}

std::shared_ptr<XmlNode> XmlNode::getChild(const char* name) const {
  if (packed_ != nullptr) {
    for (XmlNode child = firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
      if (child.nameView() == name) return std::make_shared<XmlNode>(child);
    }
    return nullptr;
  }
  if (node_ == nullptr) return nullptr;
  for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, ToXml(name)) == 0) {
      return std::make_shared<XmlNode>(child);
    }
  }
  return nullptr;
}

std::vector<XmlNode> XmlNode::getChildElements() const {
  std::vector<XmlNode> elements;
  if (packed_ != nullptr) {
    // Counted first (a walk over the links alone): a listing's root has
    // thousands of children, which would otherwise be copied at every growth.
    elements.reserve(childElementCount());
    for (XmlNode child = firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
      elements.push_back(child);
    }
    return elements;
  }
  if (node_ == nullptr) return elements;
  for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) elements.emplace_back(child);
  }
  return elements;
}

XmlNode XmlNode::firstChildElement() const {
  if (packed_ != nullptr) return isPackedElement() ? packedNode(packed_->element(index_).firstChild) : XmlNode();
  return XmlNode(node_ == nullptr ? nullptr : ElementFrom(node_->children));
}

XmlNode XmlNode::nextSiblingElement() const {
  if (packed_ != nullptr) return isPackedElement() ? packedNode(packed_->element(index_).nextSibling) : XmlNode();
  return XmlNode(node_ == nullptr ? nullptr : ElementFrom(node_->next));
}

size_t XmlNode::childElementCount() const {
  size_t count = 0;
  if (packed_ != nullptr) {
    // The links of a packed tree join elements only: counted on them, with
    // no node made for each child.
    if (!isPackedElement()) return 0;
    for (uint32_t child = packed_->element(index_).firstChild; child != PackedXmlTree::kNone;
         child = packed_->element(child).nextSibling) {
      ++count;
    }
    return count;
  }
  for (XmlNode child = firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) ++count;
  return count;
}

std::vector<XmlNode> XmlNode::getAttributes() const {
  std::vector<XmlNode> attributes;
  if (isPackedElement()) {
    const PackedXmlTree::Element& element = packed_->element(index_);
    for (uint32_t i = 0; i < element.attributeCount; ++i) attributes.push_back(packedNode(element.firstAttribute + i, true));
    return attributes;
  }
  if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return attributes;
  for (xmlAttrPtr attribute = node_->properties; attribute != nullptr; attribute = attribute->next) {
    // An attribute record begins like a node record; libxml2 relies on that.
    attributes.emplace_back(reinterpret_cast<xmlNodePtr>(attribute));
  }
  return attributes;
}

std::vector<std::pair<std::string_view, std::string_view>> XmlNode::getAttributeTexts() const {
  std::vector<std::pair<std::string_view, std::string_view>> texts(getAttributeTexts({}));
  getAttributeTexts(texts);
  return texts;
}

std::size_t XmlNode::getAttributeTexts(std::span<std::pair<std::string_view, std::string_view>> out) const {
  if (packed_ != nullptr) {
    if (packedAttribute_) return 0;
    const PackedXmlTree::Element& element = packed_->element(index_);
    for (uint32_t i = 0; i < element.attributeCount && i < out.size(); ++i) {
      const PackedXmlTree::Attribute& attribute = packed_->attribute(element.firstAttribute + i);
      out[i] = {packed_->name(attribute.name), packed_->view(attribute.value)};
    }
    return element.attributeCount;
  }
  if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return 0;
  std::size_t count = 0;
  for (xmlAttrPtr attribute = node_->properties; attribute != nullptr; attribute = attribute->next, ++count) {
    if (count < out.size()) {
      out[count] = {NodeName(reinterpret_cast<xmlNodePtr>(attribute)),
                    FirstTextContent(reinterpret_cast<xmlNodePtr>(attribute))};
    }
  }
  return count;
}

std::vector<std::shared_ptr<XmlNode>> XmlNode::getChildrenNamed(const char* name) const {
  std::vector<std::shared_ptr<XmlNode>> children;
  if (packed_ != nullptr) {
    for (XmlNode child = firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
      if (child.nameView() == name) children.push_back(std::make_shared<XmlNode>(child));
    }
    return children;
  }
  if (node_ == nullptr) return children;
  for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
    if (xmlStrcmp(child->name, ToXml(name)) == 0) children.push_back(std::make_shared<XmlNode>(child));
  }
  return children;
}

std::string XmlNode::getText() const {
  if (packed_ != nullptr) {
    if (packedAttribute_) return std::string(packed_->view(packed_->attribute(index_).value));
    const PackedXmlTree::Element& element = packed_->element(index_);
    return element.hasText ? std::string(packed_->view(element.text)) : std::string();
  }
  return std::string(FirstTextContent(node_));
}

// ---- XmlDocument ----

void XmlDocument::DocFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

XmlDocument::XmlDocument() {
  PrepareXmlLibrary();
  doc_.reset(xmlNewDoc(ToXml("1.0")));
  if (!doc_) throw std::bad_alloc();
}

XmlDocument::XmlDocument(const std::string& text) : XmlDocument(text, kParseOptions) {}

XmlDocument::XmlDocument(const std::string& text, ReadOnly) : XmlDocument(text, kReadOnlyParseOptions) {}

XmlDocument::XmlDocument(const std::string& text, Untrusted) {
  PrepareXmlLibrary();
  // XML_PARSE_NOERROR does not cover every report: a failed encoding
  // conversion (text that starts like UCS-4, say) still reaches the thread's
  // generic handler. Nothing reaches the log while untrusted text is parsed;
  // the last error still records it.
  xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
  const AtScopeExit logAgain([] { xmlSetGenericErrorFunc(nullptr, LogXmlError); });
  xmlResetLastError();
  doc_.reset(ParseText(text, kParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc_) {
    const xmlError* error = xmlGetLastError();
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "not well-formed";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    throw std::runtime_error(reason);
  }
}

XmlDocument::XmlDocument(const std::string& text, int options) {
  PrepareXmlLibrary();
  doc_.reset(ParseText(text, options));
  if (!doc_) {
    Log::Printf(LogLevel::Error, "Error parsing content.");
    throw std::runtime_error("Error parsing file");
  }
}

XmlDocument::XmlDocument(const std::filesystem::path& file) {
  PrepareXmlLibrary();
  const std::string content = ReadFileContents(file.string());
  if (content.empty()) throw std::runtime_error("Empty or non-existant file.");
  doc_.reset(ParseText(content));
  if (!doc_) {
    Log::Printf(LogLevel::Error, "Error parsing content from %s.", file.c_str());
    throw std::runtime_error("Error parsing file at " + file.string());
  }
}

XmlDocument::~XmlDocument() = default;

std::shared_ptr<XmlDocument> XmlDocument::FromString(const std::string& text) {
  try {
    return std::make_shared<XmlDocument>(text);
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Error parsing XML: %s.", e.what());
    return nullptr;
  }
}

void XmlDocument::setRootElement(const char* name) {
  xmlNodePtr root = xmlNewDocNode(doc_.get(), nullptr, ToXml(name), nullptr);
  if (root == nullptr) throw std::bad_alloc();
  // The previous root, if any, is unlinked by the library and freed here.
  xmlNodePtr previous = xmlDocSetRootElement(doc_.get(), root);
  if (previous != nullptr) xmlFreeNode(previous);
}

std::shared_ptr<XmlNode> XmlDocument::getRootElement() const {
  return std::make_shared<XmlNode>(xmlDocGetRootElement(doc_.get()));
}

std::string XmlDocument::toString(int format) const {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc_.get(), &buffer, &size, "utf-8", format);
  const XmlString owned(buffer);
  if (!owned || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<size_t>(size));
}
