// Writing XML as text: the one escaper for every text and attribute value the
// program writes (DIDL-Lite, device descriptions, SOAP, events), and a small
// streaming writer that builds a fragment or document into a string. The
// writer is also the concrete ElementWriter of Serializable records.
//
// Threading: the escaper is a pure function; a writer belongs to one thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text/Serializable.h"

// Appends `text` to `out` so that any conforming XML parser reads back the
// same characters, in element content and in attribute values alike:
// - "&", "<", ">", "\"" and "'" become entity references;
// - tab, line feed and carriage return become character references (parsers
//   would otherwise normalise them in attribute values and line ends);
// - other control characters, which XML 1.0 cannot carry, are dropped;
// - bytes that are not well-formed UTF-8, and the non-characters U+FFFE and
//   U+FFFF, become U+FFFD, so the output is always well-formed.
void AppendXmlEscaped(std::string& out, std::string_view text);

// `text` escaped as by AppendXmlEscaped.
std::string EscapeXml(std::string_view text);

// What AppendXmlEscaped appends for the text AppendXmlEscaped makes of
// `text`, in one pass: a value inside XML that is itself carried as text in
// another document (DIDL-Lite in a SOAP answer).
void AppendXmlEscapedTwice(std::string& out, std::string_view text);

// What an XmlWriter makes: XML, or that XML already escaped as the text of
// another document's element (AppendXmlEscaped of it, written in one pass).
enum class XmlWriterOutput { Markup, EscapedText };

// Builds XML text element by element. Names are written as given (they come
// from code, never from outside input); every value and text goes through
// AppendXmlEscaped. The output is well-formed by construction: a call that
// would break it (an attribute after the start tag was closed, an end without
// an open element) is ignored.
//
// Example: Start("a"); Attribute("x", "1"); TextElement("b", "<"); End();
// gives <a x="1"><b>&lt;</b></a>.
class XmlWriter final : public ElementWriter {
 public:
  XmlWriter() = default;
  // Continues `text` (well-formed content written earlier, no element left
  // open): what is written is appended to it, and take() hands it back. Lets
  // a long document be written piece by piece without copying it. With
  // EscapedText, `text` is escaped text and all written is escaped as it.
  explicit XmlWriter(std::string text, XmlWriterOutput output = XmlWriterOutput::Markup)
      : out_(std::move(text)), markup_(output == XmlWriterOutput::EscapedText ? &kEscapedMarkup : &kMarkup) {}

  // The XML declaration <?xml version="1.0" encoding="utf-8"?>, for a whole
  // document (descriptions, SOAP envelopes, event bodies). Ignored unless
  // nothing has been written yet.
  void Declaration();

  // Opens an element; an open start tag of its parent is closed first.
  void Start(std::string_view name);
  // Adds an attribute to the open start tag; ignored when none is open.
  void Attribute(std::string_view name, std::string_view value);
  // Escaped character content inside the current element.
  void Text(std::string_view text);
  // `name` element holding `text`: <name>text</name>.
  void TextElement(std::string_view name, std::string_view text);
  // Appends `xml` unchanged inside the current element.
  // REQUIRES: `xml` is well-formed XML content (for example another
  // writer's finished output).
  void Raw(std::string_view xml);
  // Closes the innermost open element: "/>" when it has no content yet,
  // else its end tag. Ignored when no element is open.
  void End();
  // Closes every open element.
  void Finish();

  // The text so far, and the text taken out (the writer is left empty).
  const std::string& text() const { return out_; }
  std::string take();
  // How many elements are open.
  std::size_t depth() const { return open_.size(); }

  // ElementWriter: the element flag and the child mark carry nothing in XML
  // text; a typed attribute is written as its text; a boolean as "1"/"0".
  void StartElement(std::string_view name, bool flag) override;
  void WriteAttribute(std::string_view name, const SerializableValue& value) override;
  void EndElement() override;
  void WriteTypedAttribute(std::string_view name, std::string_view value, AttributeType type) override;
  void EndStartTag() override;
  void EndEmptyElement() override;
  void EndElementNamed(std::string_view name) override;
  void ChildMark() override;

 private:
  // Writes ">" when a start tag is open.
  void CloseStartTag();
  // Appends a text or attribute value, escaped once or, for escaped text,
  // twice.
  void Value(std::string_view value);

  struct MarkupTexts;
  static const MarkupTexts kMarkup;
  static const MarkupTexts kEscapedMarkup;

  std::string out_;
  std::vector<std::string> open_;  // names of the open elements, innermost last
  bool startTagOpen_ = false;
  const MarkupTexts* markup_ = &kMarkup;
};
