// A document that is parsed once and then only read, by any number of
// readers at once (a main-server reply, cached): packed (PackedXmlTree) when
// that form can hold it, else a read-only libxml2 tree. Read through XmlNode
// either way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class PackedXmlTree;
class XmlDocument;
class XmlNode;

class PackedXmlDocument {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Parses `text`. Raises std::runtime_error("Error parsing file") when it is
  // not well-formed, after the lines a read-only XmlDocument logs for it.
  explicit PackedXmlDocument(const std::string& text);
  // `text` in the packed form; null when that form cannot hold it (see
  // PackedXmlTree::Parse). Nothing reaches the log.
  static std::shared_ptr<PackedXmlDocument> Packed(std::string_view text);
  // `text` as a read-only libxml2 tree, for text the packed form refused;
  // raises as the first constructor.
  static std::shared_ptr<PackedXmlDocument> Tree(const std::string& text);

  // Use the factories.
  PackedXmlDocument(Token, std::unique_ptr<PackedXmlTree> packed, std::unique_ptr<XmlDocument> tree,
                    std::size_t textBytes);
  ~PackedXmlDocument();
  PackedXmlDocument(const PackedXmlDocument&) = delete;
  PackedXmlDocument& operator=(const PackedXmlDocument&) = delete;

  // The root element.
  std::shared_ptr<XmlNode> getRootElement() const;
  // True when held packed, false when as a libxml2 tree.
  bool isPacked() const { return packed_ != nullptr; }
  // The size of the text it was parsed from.
  std::size_t textBytes() const { return textBytes_; }
  // The memory it holds: the packed blocks exactly; a libxml2 tree, whose
  // many small blocks are not counted one by one, as 14 times its text.
  std::size_t heldBytes() const;

 private:
  // Shared: objects read from the tree may hold it (PackedXmlTree).
  std::shared_ptr<PackedXmlTree> packed_;
  std::unique_ptr<XmlDocument> tree_;  // when the packed form cannot hold it
  std::size_t textBytes_ = 0;
};
