#include "foundation/xml/XmlWriter.h"

#include <array>
#include <cstdint>
#include <type_traits>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence starting at `text[i]` (whose
// first byte is 0x80 or above), or 0 when it is not one. Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

bool IsNonCharacter(std::string_view sequence) { return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF"; }

// Printable ASCII other than the five markup characters: written as it is.
constexpr auto kXmlPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
  return plain;
}();

// Where the run of plain bytes starting at `i` ends: the first byte that is
// not plain, or the end of the text. Sixteen bytes a step where the
// processor can: in an escaped DIDL-Lite object the runs between markup
// characters are short and many, and this scan is most of the work.
std::size_t PlainRunEnd(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i quot = _mm_set1_epi8('"');
  const __m128i apos = _mm_set1_epi8('\'');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Signed, bytes of 0x80 and above are below 0x20 too.
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del));
    special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, lt)));
    special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(bytes, gt), _mm_cmpeq_epi8(bytes, quot)));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, apos));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < text.size() && kXmlPlainBytes[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of plain bytes, most of any text, are copied in one piece.
    const std::size_t end = PlainRunEnd(text, i);
    if (end != i) {
      out.append(text.data() + i, end - i);
      i = end;
      if (i == text.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += kReplacementCharacter;
        ++i;
        continue;
      }
      const std::string_view sequence = text.substr(i, length);
      out += IsNonCharacter(sequence) ? kReplacementCharacter : sequence;
      i += length;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (c >= 0x20) out += static_cast<char>(c);
        break;
    }
    ++i;
  }
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  AppendXmlEscaped(out, text);
  return out;
}

void XmlWriter::CloseStartTag() {
  if (!startTagOpen_) return;
  out_ += '>';
  startTagOpen_ = false;
}

void XmlWriter::Declaration() {
  if (out_.empty() && open_.empty()) out_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
}

void XmlWriter::Start(std::string_view name) {
  CloseStartTag();
  out_ += '<';
  out_ += name;
  open_.emplace_back(name);
  startTagOpen_ = true;
}

void XmlWriter::Attribute(std::string_view name, std::string_view value) {
  if (!startTagOpen_) return;
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  AppendXmlEscaped(out_, value);
  out_ += '"';
}

void XmlWriter::Text(std::string_view text) {
  CloseStartTag();
  AppendXmlEscaped(out_, text);
}

void XmlWriter::TextElement(std::string_view name, std::string_view text) {
  // Start, Text and End in one, without recording the name as open.
  CloseStartTag();
  out_ += '<';
  out_ += name;
  out_ += '>';
  AppendXmlEscaped(out_, text);
  out_ += "</";
  out_ += name;
  out_ += '>';
}

void XmlWriter::Raw(std::string_view xml) {
  CloseStartTag();
  out_ += xml;
}

void XmlWriter::End() {
  if (open_.empty()) return;
  if (startTagOpen_) {
    out_ += "/>";
    startTagOpen_ = false;
  } else {
    out_ += "</";
    out_ += open_.back();
    out_ += '>';
  }
  open_.pop_back();
}

void XmlWriter::Finish() {
  while (!open_.empty()) End();
}

std::string XmlWriter::take() {
  std::string text = std::move(out_);
  out_.clear();
  open_.clear();
  startTagOpen_ = false;
  return text;
}

void XmlWriter::StartElement(std::string_view name, bool /*flag*/) { Start(name); }

void XmlWriter::WriteAttribute(std::string_view name, const SerializableValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          Attribute(name, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          Attribute(name, v ? "1" : "0");
        } else {
          Attribute(name, fmt::format("{}", v));
        }
      },
      value);
}

void XmlWriter::EndElement() { End(); }

void XmlWriter::WriteTypedAttribute(std::string_view name, std::string_view value, AttributeType /*type*/) {
  Attribute(name, value);
}

void XmlWriter::EndStartTag() { CloseStartTag(); }

void XmlWriter::EndEmptyElement() {
  // Only an element without content can be closed as empty.
  if (startTagOpen_) End();
}

void XmlWriter::EndElementNamed(std::string_view /*name*/) {
  // The innermost open element is the one being closed; its recorded name is
  // written so the output stays well-formed.
  CloseStartTag();
  End();
}

void XmlWriter::ChildMark() {}
