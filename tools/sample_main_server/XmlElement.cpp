/*
 * Builds an element tree in memory and turns it into XML text. Callers chain set and add, which
 * return the element itself; write then walks the tree depth first into one shared string, passing
 * each attribute value through EscapeXmlAttribute. Element and attribute names are written as
 * given, so they must already be valid XML names.
 */
#include "sample_main_server/XmlElement.h"

XmlElement& XmlElement::set(std::string_view name, std::string_view value) {
  // A replaced value keeps its first position: setting a, b, then a again still writes a before b.
  for (auto& [existing, text] : attributes_) {
    if (existing == name) {
      text = std::string(value);
      return *this;
    }
  }
  attributes_.emplace_back(std::string(name), std::string(value));
  return *this;
}

XmlElement& XmlElement::set(std::string_view name, std::int64_t value) { return set(name, std::to_string(value)); }

XmlElement& XmlElement::set(std::string_view name, std::uint64_t value) { return set(name, std::to_string(value)); }

XmlElement& XmlElement::setIfNotEmpty(std::string_view name, std::string_view value) {
  if (!value.empty()) set(name, value);
  return *this;
}

XmlElement& XmlElement::add(XmlElement child) {
  children_.push_back(std::move(child));
  return *this;
}

std::string XmlElement::attribute(std::string_view name) const {
  for (const auto& [existing, text] : attributes_) {
    if (existing == name) return text;
  }
  return {};
}

void XmlElement::write(std::string& out, int depth) const {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += '<';
  out += name_;
  for (const auto& [name, value] : attributes_) {
    out += ' ';
    out += name;
    out += "=\"";
    out += EscapeXmlAttribute(value);
    out += '"';
  }
  // A childless element ends here as a self-closing tag.
  if (children_.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const XmlElement& child : children_) child.write(out, depth + 1);
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += "</";
  out += name_;
  out += ">\n";
}

std::string XmlElement::document() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  write(out);
  return out;
}

std::string EscapeXmlAttribute(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      // Written as references because an XML parser turns literal tabs and line breaks in
      // attribute values into blanks.
      case '\t': escaped += "&#9;"; break;
      case '\n': escaped += "&#10;"; break;
      case '\r': escaped += "&#13;"; break;
      default:
        // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed, and be
        // dropped.
        if (static_cast<unsigned char>(c) >= 0x20) escaped += c;
    }
  }
  return escaped;
}
