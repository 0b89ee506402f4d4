// A small XML element tree for the documents the sample main server answers
// with: attributes in the order they were set, children in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class XmlElement {
 public:
  explicit XmlElement(std::string name) : name_(std::move(name)) {}

  // Sets the attribute, replacing an earlier value of the same name.
  XmlElement& set(std::string_view name, std::string_view value);
  XmlElement& set(std::string_view name, const char* value) { return set(name, std::string_view(value)); }
  XmlElement& set(std::string_view name, std::int64_t value);
  XmlElement& set(std::string_view name, int value) { return set(name, static_cast<std::int64_t>(value)); }
  XmlElement& set(std::string_view name, std::uint64_t value);
  // Only when `value` is not empty.
  XmlElement& setIfNotEmpty(std::string_view name, std::string_view value);

  XmlElement& add(XmlElement child);

  const std::string& name() const { return name_; }
  // The attribute's value, or "" when it is not set.
  std::string attribute(std::string_view name) const;
  std::vector<XmlElement>& children() { return children_; }
  const std::vector<XmlElement>& children() const { return children_; }

  // The element as text, children indented by two blanks per level.
  void write(std::string& out, int depth = 0) const;
  // An XML declaration, then the element.
  std::string document() const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::vector<XmlElement> children_;
};

// `text` with the five XML special characters escaped and control characters
// other than tab, line feed and carriage return left out.
std::string EscapeXmlAttribute(std::string_view text);
