// A document that is parsed once and then only read, by any number of
// readers at once (a main-server reply, cached): packed (PackedXmlTree) when
// that form can hold it, else a read-only libxml2 tree. Read through XmlNode
// either way.
#pragma once

#include <memory>
#include <string>

class PackedXmlTree;
class XmlDocument;
class XmlNode;

class PackedXmlDocument {
 public:
  // Parses `text`. Raises std::runtime_error("Error parsing file") when it is
  // not well-formed, after the lines a read-only XmlDocument logs for it.
  explicit PackedXmlDocument(const std::string& text);
  ~PackedXmlDocument();
  PackedXmlDocument(const PackedXmlDocument&) = delete;
  PackedXmlDocument& operator=(const PackedXmlDocument&) = delete;

  // The root element.
  std::shared_ptr<XmlNode> getRootElement() const;
  // True when held packed, false when as a libxml2 tree.
  bool isPacked() const { return packed_ != nullptr; }

 private:
  std::unique_ptr<PackedXmlTree> packed_;
  std::unique_ptr<XmlDocument> tree_;  // when the packed form cannot hold it
};
