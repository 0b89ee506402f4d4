// A thin wrapper over libxml2: parse a document from text or a file, build a
// new one, walk its elements, read and change attributes, and write it as
// UTF-8 text. The library's own diagnostics reach the log with the prefix
// "XML: ".
//
// Documents come from other programs, so the parser never loads a DTD or an
// external entity, never touches the network and keeps libxml2's limits on
// entity expansion and node sizes (a "billion laughs" document is refused).
//
// Threading: no locking of its own. A document and its nodes belong to one
// thread at a time, or are shared read-only. The error handler is per thread
// in libxml2, so every constructor installs it for the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// libxml2's node and document records, used only through pointers here.
struct _xmlNode;
struct _xmlDoc;
class PackedXmlTree;

// libxml2's generic error callback: logs the library's message at ERROR as
// "XML: " followed by the message. `context` is ignored.
void LogXmlError(void* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Initialises libxml2 once per process and routes the calling thread's
// diagnostics to the log (LogXmlError). Every reader of XML text calls it.
void PrepareXmlLibrary();

// One node of a document, not owned: valid while its document lives. A node
// may hold no node at all (the root of an empty document, a default-made
// node); then every getter gives its empty answer and setters do nothing.
//
// A node of a packed tree (PackedXmlTree) is an element or an attribute and
// reads as the same node of a libxml2 tree would, with what a packed tree
// leaves out (see there): getChildrenNamed finds elements only, and the
// setters do nothing.
class XmlNode {
 public:
  // libxml2 node types this system meets.
  static constexpr int kElementNode = 1;
  static constexpr int kAttributeNode = 2;
  static constexpr int kTextNode = 3;
  static constexpr int kCdataNode = 4;

  XmlNode() = default;
  explicit XmlNode(_xmlNode* node) : node_(node) {}
  // Element `element` of `tree`.
  XmlNode(const PackedXmlTree& tree, uint32_t element) : packed_(&tree), index_(element) {}

  // True when this holds no node.
  bool isNull() const { return node_ == nullptr && packed_ == nullptr; }
  // The node's name ("" for a null node); text nodes are named "text".
  std::string getName() const;
  // The same as a view into the document: valid while it lives.
  std::string_view nameView() const;
  // The libxml2 node type (kElementNode, ...), 0 for a null node.
  int getType() const;

  // The attribute's value, "" when present without a value, or `defaultValue`
  // when absent. With a non-empty `nameSpace` the attribute is looked up in
  // that namespace. An attribute default declared in the document's own DTD
  // counts as present.
  std::string getAttribute(const char* name, const std::string& defaultValue = "",
                           const char* nameSpace = nullptr) const;
  // getAttribute(name) as a view: into the document when the value lies
  // there whole (always for a packed tree, mostly for a libxml2 one), else
  // into `scratch`, which then holds a copy. Valid while both live
  // unchanged. Spares the readers of one attribute of many elements a
  // string apiece.
  std::string_view getAttributeView(const char* name, std::string& scratch) const;
  // True when the attribute (without namespace) is present, also when empty.
  bool hasAttribute(const char* name) const;
  // Sets the attribute (without namespace) to `value`, adding it when absent.
  // The value is stored as plain text: "&" and "<" are escaped on output.
  void setAttribute(const char* name, const std::string& value);
  // Removes the attribute (without namespace). False when it was absent.
  bool removeAttribute(const char* name);

  // The first child element with that name, or an empty pointer.
  std::shared_ptr<XmlNode> getChild(const char* name) const;
  // The element children in document order (text and comments left out).
  std::vector<XmlNode> getChildElements() const;
  // The first element child, and the next element sibling: the element
  // children one by one without a vector. A null node when there is none.
  XmlNode firstChildElement() const;
  XmlNode nextSiblingElement() const;
  // The number of element children.
  size_t childElementCount() const;
  // The attribute nodes in document order.
  std::vector<XmlNode> getAttributes() const;
  // The name and value of every attribute in document order, the value as
  // getText gives it for the attribute node. The views point into the
  // document: valid while it lives and the attributes stay unchanged.
  std::vector<std::pair<std::string_view, std::string_view>> getAttributeTexts() const;
  // The same into `out` without a vector of its own: stores the first
  // out.size() pairs and returns how many attributes there are (more than
  // out.size() when they did not all fit).
  std::size_t getAttributeTexts(std::span<std::pair<std::string_view, std::string_view>> out) const;
  // Every child of any node type with that name, in document order (the name
  // "text" finds text nodes).
  std::vector<std::shared_ptr<XmlNode>> getChildrenNamed(const char* name) const;
  // The content of the first text or CDATA child; "" when there is none. For
  // an attribute node, its value.
  std::string getText() const;

  // The packed tree of an element node of one, else null; with the element's
  // index in it.
  const PackedXmlTree* packedTree() const { return isPackedElement() ? packed_ : nullptr; }
  uint32_t packedElement() const { return index_; }

 private:
  // A node of the packed tree, or the null node for kNone.
  XmlNode packedNode(uint32_t index, bool attribute = false) const;
  bool isPackedElement() const { return packed_ != nullptr && !packedAttribute_; }

  _xmlNode* node_ = nullptr;
  const PackedXmlTree* packed_ = nullptr;
  uint32_t index_ = 0;  // of the element or attribute in packed_
  bool packedAttribute_ = false;
};

// Owns one libxml2 document; shared by reference count where passed around.
class XmlDocument {
 public:
  // A new empty document with version "1.0".
  XmlDocument();
  // Parses `text`. Raises std::runtime_error("Error parsing file") when it is
  // not well-formed (after logging "Error parsing content."). A std::string
  // is always document text; pass a std::filesystem::path to read a file.
  explicit XmlDocument(const std::string& text);
  // Marks a document that is only ever read once parsed, such as one shared
  // through a cache.
  struct ReadOnly {};
  // Parses `text` as above, keeping short texts inside their nodes: one
  // allocation less for most attribute values, which a large listing feels.
  // REQUIRES: nothing changes the document's tree afterwards.
  XmlDocument(const std::string& text, ReadOnly);
  // Marks text from the network, which anyone may send: parsed as above, but
  // the library's diagnostics are not logged (a hostile peer must not be
  // able to fill the log). Raises std::runtime_error with the library's
  // message for the first error when it is not well-formed, so that the
  // caller can log one line for the request.
  struct Untrusted {};
  XmlDocument(const std::string& text, Untrusted);
  // Parses the whole file. Raises std::runtime_error("Empty or non-existant
  // file.") for a missing, unreadable or empty file, and
  // std::runtime_error("Error parsing file at <path>") when it does not parse.
  explicit XmlDocument(const std::filesystem::path& file);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // The parsed document, or an empty pointer after logging
  // "Error parsing XML: <reason>." when `text` does not parse.
  static std::shared_ptr<XmlDocument> FromString(const std::string& text);

  // Makes a new element without namespace and sets it as the root.
  void setRootElement(const char* name);
  // The root element; a node holding no node when the document has none.
  std::shared_ptr<XmlNode> getRootElement() const;
  // The whole document as UTF-8 text with the XML declaration; `format` 1
  // indents, 0 does not. "" when the library produces nothing.
  std::string toString(int format) const;

 private:
  // Parses `text` with the libxml2 parser options `options`.
  XmlDocument(const std::string& text, int options);

  struct DocFree {
    void operator()(_xmlDoc* doc) const;
  };
  std::unique_ptr<_xmlDoc, DocFree> doc_;
};
