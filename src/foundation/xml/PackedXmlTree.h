// A parsed document packed for reading: its elements, their attributes and
// each element's first text, in three arrays and one block of text, built by
// libxml2's streaming (SAX2) parser without a node tree. A libxml2 tree takes
// about 14 times its text in many small blocks; this takes about twice, in a
// few large ones, and is built several times faster.
//
// It stands only for documents it can hold exactly as a tree reads them:
// Parse gives nothing for text that is not well-formed, that declares a
// document type (whose defaults and entities only a tree applies), or about
// which the library reports anything at all; the caller then parses a tree,
// which reports what it finds the usual way. Comments, processing
// instructions and an element's texts after its first one are not kept.
//
// Every attribute also has its name's key (AttributeNameKey.h) in an array
// of its own, and every element the bits of its attributes' keys: the
// attribute stores of main-server objects look names up in place through
// these (PropertyList), holding the tree by shared reference.
//
// Read through XmlNode (see PackedXmlDocument). Threading: built on one
// thread, then only read, by any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PackedXmlTree : public std::enable_shared_from_this<PackedXmlTree> {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // attributeKeys() can be read this many keys past the last attribute.
  static constexpr uint32_t kKeyPadding = 16;

  // A text of the tree: where it lies in the block, and its size.
  struct Span {
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  struct Element {
    uint32_t name = 0;  // of the local name, as a tree names the node
    // The content of the first text or CDATA child, when hasText.
    Span text;
    bool hasText = false;
    // No attribute has a namespace: their local names are all different.
    bool plainAttributes = true;
    uint32_t firstAttribute = 0;
    uint32_t attributeCount = 0;
    uint32_t firstChild = kNone;
    uint32_t nextSibling = kNone;
    // AttributeNameBit of each attribute's key, or'ed.
    uint32_t attributeBits = 0;
    // The element with everything inside it: its attributes and those of
    // the elements inside it are [firstAttribute, attributesEnd), and every
    // text they brought (names first met there, values, texts) lies in
    // [textsBegin, textsEnd) of the block.
    uint32_t attributesEnd = 0;
    uint32_t textsBegin = 0;
    uint32_t textsEnd = 0;
  };
  // Twelve bytes: look-ups read many of them, and namespaces, which few
  // documents give attributes, are kept apart (attributeNameSpace).
  struct Attribute {
    uint32_t name = 0;  // of the local name
    Span value;         // with references replaced, as a tree gives it
  };

  // The packed form of `text`, or null when it cannot stand for it (above).
  // Nothing reaches the log.
  static std::unique_ptr<PackedXmlTree> Parse(std::string_view text);

  // The root element; kNone for none.
  uint32_t root() const { return root_; }
  const Element& element(uint32_t index) const { return elements_[index]; }
  const Attribute& attribute(uint32_t index) const { return attributes_[index]; }
  // The name of the namespace URI of attribute `index`; kNone for none.
  uint32_t attributeNameSpace(uint32_t index) const {
    return index < attributeSpaces_.size() ? attributeSpaces_[index] : kNone;
  }
  // The keys of the attributes from `first` on, of their local names.
  const uint32_t* attributeKeys(uint32_t first) const { return attributeKeys_.data() + first; }
  std::string_view view(Span span) const { return {texts_.data() + span.offset, span.size}; }
  // Asks the processor to start loading what a reader of element `element`
  // and of the elements inside it reads: their attributes, keys and texts
  // (up to a few kilobytes of each). A reader about to look up many of them,
  // each lookup waiting for the last, then finds them loaded together.
  // Changes nothing.
  void prefetchSubtree(uint32_t element) const;
  // The same for `element` and for its next sibling, which a reader going
  // through siblings in order (a listing's children) reads next.
  void prefetchSubtreeAndNext(uint32_t element) const;
  // A name (Element::name, Attribute::name, attributeNameSpace); "" for kNone.
  std::string_view name(uint32_t index) const { return index == kNone ? std::string_view() : view(names_[index]); }
  // The first byte of a name that is not kNone: what a reader that knows
  // the name's size (from its key) compares.
  const char* nameBytes(uint32_t index) const { return texts_.data() + names_[index].offset; }

  // The bytes of the blocks it holds, as allocated (what a cache of such
  // trees keeps): room reserved and never written counts, though the system
  // may never have made it resident.
  std::size_t heldBytes() const;

 private:
  friend class PackedXmlBuilder;

  std::string texts_;
  std::vector<Span> names_;  // each name once
  std::vector<Element> elements_;
  std::vector<Attribute> attributes_;
  std::vector<uint32_t> attributeKeys_;  // one per attribute, then kKeyPadding more
  // attributeNameSpace of each attribute up to the last one with a
  // namespace; empty when none has one.
  std::vector<uint32_t> attributeSpaces_;
  uint32_t root_ = kNone;
};
