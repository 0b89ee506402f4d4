#include "foundation/xml/PackedXmlTree.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "foundation/threads/AtScopeExit.h"
#include "foundation/xml/AttributeNameKey.h"
#include "foundation/xml/Xml.h"

namespace {

std::string_view ViewOf(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

std::string_view ViewOf(const xmlChar* begin, const xmlChar* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// How the streaming parser hands over an "&" of an attribute value when it
// leaves references in place: the one reference a tree still replaces.
constexpr std::string_view kAmpersandReference = "&#38;";

}  // namespace

// The SAX2 callbacks' state: the tree under construction and the path of
// open elements.
class PackedXmlBuilder {
 public:
  PackedXmlBuilder(PackedXmlTree& tree, xmlParserCtxtPtr context) : tree_(tree), context_(context) {}

  bool refused() const { return refused_; }

  // Gives up: the text needs a tree.
  void refuse() {
    refused_ = true;
    xmlStopParser(context_);
  }

  void startElement(const xmlChar* localName, int attributeCount, const xmlChar** attributes) {
    endRun();
    const auto index = static_cast<uint32_t>(tree_.elements_.size());
    if (index == PackedXmlTree::kNone) return refuse();
    tree_.elements_.emplace_back();
    if (open_.empty()) {
      tree_.root_ = index;
    } else {
      Open& parent = open_.back();
      if (parent.lastChild == PackedXmlTree::kNone) {
        tree_.elements_[parent.element].firstChild = index;
      } else {
        tree_.elements_[parent.lastChild].nextSibling = index;
      }
      parent.lastChild = index;
    }
    open_.push_back({index, PackedXmlTree::kNone});

    PackedXmlTree::Element& element = tree_.elements_[index];
    element.textsBegin = static_cast<uint32_t>(tree_.texts_.size());
    element.name = intern(localName);
    element.firstAttribute = static_cast<uint32_t>(tree_.attributes_.size());
    element.attributeCount = static_cast<uint32_t>(attributeCount);
    // Five pointers an attribute: local name, prefix, URI, value, value end.
    for (int i = 0; i < attributeCount && !refused_; ++i) {
      const xmlChar* const* fields = attributes + 5 * i;
      PackedXmlTree::Attribute attribute;
      attribute.name = intern(fields[0]);
      if (fields[2] != nullptr) {
        std::vector<uint32_t>& spaces = tree_.attributeSpaces_;
        spaces.resize(tree_.attributes_.size(), PackedXmlTree::kNone);
        spaces.push_back(intern(fields[2]));
        element.plainAttributes = false;
      }
      attribute.value = appendValue(ViewOf(fields[3], fields[4]));
      tree_.attributes_.push_back(attribute);
      const std::string_view name = tree_.name(attribute.name);
      const uint32_t key = name.size() <= kAttributeNameSizeMask ? AttributeNameKey(name) : 0;
      if (key == 0) element.plainAttributes = false;
      tree_.attributeKeys_.push_back(key);
      element.attributeBits |= AttributeNameBit(key);
    }
  }

  void endElement() {
    endRun();
    if (open_.empty()) return;
    PackedXmlTree::Element& element = tree_.elements_[open_.back().element];
    element.attributesEnd = static_cast<uint32_t>(tree_.attributes_.size());
    element.textsEnd = static_cast<uint32_t>(tree_.texts_.size());
    open_.pop_back();
  }

  // Character data: runs of one kind next to each other make one node of a
  // tree; only an element's first such node is kept.
  void characters(const xmlChar* text, int size, bool cdata) {
    if (open_.empty() || refused_) return;
    const Run kind = cdata ? Run::kCdata : Run::kText;
    PackedXmlTree::Element& element = tree_.elements_[open_.back().element];
    if (run_ != kind) {
      run_ = kind;
      recording_ = !element.hasText;
      if (recording_) {
        element.hasText = true;
        element.text = {static_cast<uint32_t>(tree_.texts_.size()), 0};
      }
    }
    if (!recording_) return;
    if (!fits(static_cast<std::size_t>(size))) return refuse();
    tree_.texts_.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    element.text.size += static_cast<uint32_t>(size);
  }

  // A comment or processing instruction: a node of its own in a tree, so
  // the text after it is another node.
  void otherNode() { endRun(); }

 private:
  enum class Run { kNone, kText, kCdata };
  struct Open {
    uint32_t element;
    uint32_t lastChild;
  };

  void endRun() { run_ = Run::kNone; }

  bool fits(std::size_t more) const { return tree_.texts_.size() + more <= PackedXmlTree::kNone; }

  PackedXmlTree::Span append(std::string_view text) {
    if (!fits(text.size())) {
      refuse();
      return {};
    }
    const PackedXmlTree::Span span{static_cast<uint32_t>(tree_.texts_.size()), static_cast<uint32_t>(text.size())};
    tree_.texts_.append(text);
    return span;
  }

  // Names come from the parser's dictionary, one pointer per name: each is
  // stored once. The text is compared too, so a pointer reused for another
  // name cannot give the wrong one.
  uint32_t intern(const xmlChar* name) {
    const std::string_view text = ViewOf(name);
    auto [known, added] = names_.try_emplace(name);
    if (added || tree_.name(known->second) != text) {
      known->second = static_cast<uint32_t>(tree_.names_.size());
      tree_.names_.push_back(append(text));
    }
    return known->second;
  }

  // The parser leaves an attribute's "&" as a character reference for a tree
  // to replace; any other reference left means entities of a document type.
  PackedXmlTree::Span appendValue(std::string_view value) {
    if (value.find('&') == std::string_view::npos) return append(value);
    std::string decoded;
    decoded.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
      const std::size_t ampersand = value.find('&', at);
      decoded.append(value.substr(at, ampersand - at));
      if (ampersand == std::string_view::npos) break;
      if (value.substr(ampersand, kAmpersandReference.size()) != kAmpersandReference) {
        refuse();
        return {};
      }
      decoded += '&';
      at = ampersand + kAmpersandReference.size();
    }
    return append(decoded);
  }

  PackedXmlTree& tree_;
  xmlParserCtxtPtr context_;
  std::vector<Open> open_;
  std::unordered_map<const xmlChar*, uint32_t> names_;
  Run run_ = Run::kNone;
  bool recording_ = false;
  bool refused_ = false;
};

namespace {

PackedXmlBuilder& BuilderOf(void* context) {
  return *static_cast<PackedXmlBuilder*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Runs a step that allocates; an exception must not cross the library's C
// frames: running out of memory refuses the packed form instead (the tree
// then meets the same shortage the way it always does).
template <typename Step>
void Guarded(void* context, Step step) {
  try {
    step(BuilderOf(context));
  } catch (const std::exception&) {
    BuilderOf(context).refuse();
  }
}

void OnStartElement(void* context, const xmlChar* localName, const xmlChar* /*prefix*/, const xmlChar* /*uri*/,
                    int /*namespaceCount*/, const xmlChar** /*namespaces*/, int attributeCount, int defaultedCount,
                    const xmlChar** attributes) {
  // Defaulted attributes come from a document type, which is refused first.
  if (defaultedCount != 0) return BuilderOf(context).refuse();
  Guarded(context, [&](PackedXmlBuilder& builder) { builder.startElement(localName, attributeCount, attributes); });
}

void OnEndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { BuilderOf(context).endElement(); }

void OnCharacters(void* context, const xmlChar* text, int size) {
  Guarded(context, [&](PackedXmlBuilder& builder) { builder.characters(text, size, false); });
}

void OnCdata(void* context, const xmlChar* text, int size) {
  Guarded(context, [&](PackedXmlBuilder& builder) { builder.characters(text, size, true); });
}

void OnComment(void* context, const xmlChar*) { BuilderOf(context).otherNode(); }

void OnProcessingInstruction(void* context, const xmlChar*, const xmlChar*) { BuilderOf(context).otherNode(); }

void OnDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { BuilderOf(context).refuse(); }

void OnReport(void* context, xmlErrorPtr) { BuilderOf(context).refuse(); }

// Reports that bypass the parser's own channel (a failed encoding
// conversion) reach the thread's generic handler.
thread_local bool tGenericReport = false;
void OnGenericReport(void*, const char*, ...) { tGenericReport = true; }

}  // namespace

namespace {

// What prefetchSubtree asks for of each block at most: an element with a
// large inside is not read whole by one reader.
constexpr std::size_t kMaxPrefetchBytes = 4096;
constexpr std::size_t kCacheLineBytes = 64;

void PrefetchBytes(const void* begin, std::size_t bytes) {
  const auto* at = static_cast<const char*>(begin);
  const char* const end = at + std::min(bytes, kMaxPrefetchBytes);
  if (at == end) return;
  for (; at < end; at += kCacheLineBytes) __builtin_prefetch(at);
  __builtin_prefetch(end - 1);  // the last line, which the steps may pass over
}

}  // namespace

void PackedXmlTree::prefetchSubtree(uint32_t index) const {
  const Element& element = elements_[index];
  const std::size_t attributes = element.attributesEnd - std::min(element.firstAttribute, element.attributesEnd);
  PrefetchBytes(attributeKeys_.data() + element.firstAttribute, attributes * sizeof(uint32_t));
  PrefetchBytes(attributes_.data() + element.firstAttribute, attributes * sizeof(Attribute));
  PrefetchBytes(texts_.data() + element.textsBegin, element.textsEnd - std::min(element.textsBegin, element.textsEnd));
}

void PackedXmlTree::prefetchSubtreeAndNext(uint32_t index) const {
  prefetchSubtree(index);
  const uint32_t next = elements_[index].nextSibling;
  if (next != kNone) prefetchSubtree(next);
}

std::size_t PackedXmlTree::heldBytes() const {
  return sizeof(*this) + texts_.capacity() + names_.capacity() * sizeof(Span) + elements_.capacity() * sizeof(Element) +
         attributes_.capacity() * sizeof(Attribute) + attributeKeys_.capacity() * sizeof(uint32_t) +
         attributeSpaces_.capacity() * sizeof(uint32_t);
}

std::unique_ptr<PackedXmlTree> PackedXmlTree::Parse(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  PrepareXmlLibrary();
  struct ContextFree {
    void operator()(xmlParserCtxtPtr context) const {
      if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
      xmlFreeParserCtxt(context);
    }
  };
  const std::unique_ptr<xmlParserCtxt, ContextFree> context(
      xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size())));
  if (!context) return nullptr;
  // The options of a read-only tree that concern the parse itself.
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);

  // Only these callbacks: nothing else builds a node.
  xmlSAXHandler& handler = *context->sax;
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = OnStartElement;
  handler.endElementNs = OnEndElement;
  handler.characters = OnCharacters;
  handler.ignorableWhitespace = OnCharacters;
  handler.cdataBlock = OnCdata;
  handler.comment = OnComment;
  handler.processingInstruction = OnProcessingInstruction;
  handler.internalSubset = OnDocumentType;
  handler.externalSubset = OnDocumentType;
  handler.serror = OnReport;

  auto tree = std::make_unique<PackedXmlTree>();
  // Room for all of it at once, by bounds read off the text: no block grows
  // by moving (a copy, and for a large one fresh pages of the system each
  // time). Room never written to costs no memory. An element takes at least
  // 4 bytes of text ("<a/>"), an attribute 5 (" a=''").
  tree->texts_.reserve(text.size());
  tree->elements_.reserve(
      std::min(static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')), text.size() / 4));
  tree->attributes_.reserve(
      std::min(static_cast<std::size_t>(std::count(text.begin(), text.end(), '=')), text.size() / 5));
  tree->attributeKeys_.reserve(tree->attributes_.capacity() + kKeyPadding);
  PackedXmlBuilder builder(*tree, context.get());
  context->_private = &builder;

  tGenericReport = false;
  xmlSetGenericErrorFunc(nullptr, OnGenericReport);
  {
    const AtScopeExit logAgain([] { xmlSetGenericErrorFunc(nullptr, LogXmlError); });
    xmlParseDocument(context.get());
  }
  if (!context->wellFormed || builder.refused() || tGenericReport || tree->root_ == kNone) return nullptr;
  tree->attributeKeys_.resize(tree->attributeKeys_.size() + kKeyPadding, 0);
  return tree;
}
