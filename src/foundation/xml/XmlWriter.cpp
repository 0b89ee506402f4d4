#include "foundation/xml/XmlWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

// What an ASCII byte that is not plain is written as: an entity, itself
// (delete) or nothing (the other controls, which XML cannot carry). Padded
// to a fixed width so that it is copied in one move.
template <std::size_t Width>
struct XmlAsciiReplacement {
  char text[Width];
  std::size_t size;
};
template <std::size_t Width>
constexpr std::array<XmlAsciiReplacement<Width>, 128> XmlAsciiReplacementTable(std::string_view ampersand) {
  std::array<XmlAsciiReplacement<Width>, 128> table{};
  // An entity is its name between `ampersand` (itself escaped, for text
  // escaped twice) and ";".
  const auto put = [&table, ampersand](unsigned char c, std::string_view entity) {
    std::size_t size = 0;
    for (const char k : ampersand) table[c].text[size++] = k;
    for (const char k : entity) table[c].text[size++] = k;
    table[c].text[size++] = ';';
    table[c].size = size;
  };
  put('&', "amp");
  put('<', "lt");
  put('>', "gt");
  put('"', "quot");
  put('\'', "apos");
  put('\t', "#9");
  put('\n', "#10");
  put('\r', "#13");
  table[0x7F].text[0] = '\x7F';
  table[0x7F].size = 1;
  return table;
}
constexpr auto kXmlAsciiReplacements = XmlAsciiReplacementTable<8>("&");
constexpr auto kXmlAsciiReplacementsTwice = XmlAsciiReplacementTable<16>("&amp;");

// The escaped text is gathered in a buffer on the stack and added to the
// output a buffer at a time: in an escaped DIDL-Lite object the runs between
// markup characters are short and many, and adding each run and each entity
// to the string apart cost more than finding them.
class XmlEscapeStage {
 public:
  explicit XmlEscapeStage(std::string& out) : out_(out) {}
  XmlEscapeStage(const XmlEscapeStage&) = delete;
  XmlEscapeStage& operator=(const XmlEscapeStage&) = delete;

  // Where the next bytes go, with room for at least kRoom of them.
  char* next() {
    if (kSize - used_ < kRoom) {
      out_.append(buffer_, used_);
      used_ = 0;
    }
    return buffer_ + used_;
  }
  void advance(std::size_t count) { used_ += count; }
  // Adds what is gathered to the output (not on the way out of a scope: an
  // append may throw).
  void finish() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  // Every write between two next() calls fits in this.
  static constexpr std::size_t kRoom = 16;

 private:
  static constexpr std::size_t kSize = 2048;
  std::string& out_;
  std::size_t used_ = 0;
  char buffer_[kSize];
};

#if defined(__SSE2__)
__m128i LoadSixteen(const char* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }

// A bit for each of the sixteen `bytes` that is not plain.
unsigned NotPlainMask(__m128i bytes) {
  // Signed, bytes of 0x80 and above are below 0x20 too.
  __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
  special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')),
                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))));
  special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')),
                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\'')));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// How many bytes at the start of `text` are plain.
std::size_t PlainPrefixLength(std::string_view text) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if (size >= 16) {
    for (; i + 16 <= size; i += 16) {
      if (const unsigned mask = NotPlainMask(LoadSixteen(data + i)); mask != 0) {
        return i + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
    if (i == size) return size;
    // The last bytes in a block that ends with the text, overlapping the
    // bytes already found plain.
    const std::size_t overlap = i + 16 - size;
    const unsigned mask = NotPlainMask(LoadSixteen(data + size - 16)) >> overlap;
    return mask == 0 ? size : i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < size && kXmlPlainBytes[static_cast<unsigned char>(data[i])]) ++i;
  return i;
}

// AppendXmlEscaped with the replacements of `table` for ASCII bytes that are
// not plain (other bytes are written the same in text escaped once or twice).
template <std::size_t Width>
void AppendXmlEscapedWith(std::string& out, std::string_view text,
                          const std::array<XmlAsciiReplacement<Width>, 128>& table) {
  static_assert(Width <= XmlEscapeStage::kRoom);
  // Most texts (titles, dates, most URLs) are plain throughout, and many
  // start with a long plain run: that much goes to the output as it is,
  // without passing through the stage.
  std::size_t i = PlainPrefixLength(text);
  out.append(text.data(), i);
  if (i == text.size()) return;
  XmlEscapeStage stage(out);
  const char* const data = text.data();
  while (i < text.size()) {
    char* to = stage.next();
#if defined(__SSE2__)
    // Sixteen bytes a step: all copied, and the run kept up to the first
    // byte that is not plain.
    if (i + 16 <= text.size()) {
      const __m128i bytes = LoadSixteen(data + i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
      const unsigned mask = NotPlainMask(bytes);
      if (mask == 0) {
        stage.advance(16);
        i += 16;
        continue;
      }
      const auto plain = static_cast<std::size_t>(__builtin_ctz(mask));
      stage.advance(plain);
      i += plain;
      to = stage.next();
    }
#endif
    // A run of plain bytes (the last few of the text), at most the room.
    const std::size_t limit = std::min(text.size(), i + XmlEscapeStage::kRoom);
    std::size_t end = i;
    while (end < limit && kXmlPlainBytes[static_cast<unsigned char>(data[end])]) ++end;
    if (end != i) {
      std::memcpy(to, data + i, end - i);
      stage.advance(end - i);
      i = end;
      continue;
    }
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      const XmlAsciiReplacement<Width>& replacement = table[c];
      std::memcpy(to, replacement.text, sizeof replacement.text);
      stage.advance(replacement.size);
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    std::string_view written = kReplacementCharacter;
    if (length != 0) {
      const std::string_view sequence = text.substr(i, length);
      if (!IsNonCharacter(sequence)) written = sequence;
    }
    std::memcpy(to, written.data(), written.size());
    stage.advance(written.size());
    i += length != 0 ? length : 1;
  }
  stage.finish();
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view text) {
  AppendXmlEscapedWith(out, text, kXmlAsciiReplacements);
}

void AppendXmlEscapedTwice(std::string& out, std::string_view text) {
  AppendXmlEscapedWith(out, text, kXmlAsciiReplacementsTwice);
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  AppendXmlEscaped(out, text);
  return out;
}

// The characters around names, as XML and as escaped text.
struct XmlWriter::MarkupTexts {
  std::string_view open;         // <
  std::string_view close;        // >
  std::string_view openEnd;      // </
  std::string_view closeEmpty;   // />
  std::string_view equalsQuote;  // ="
  std::string_view quote;        // "
};

const XmlWriter::MarkupTexts XmlWriter::kMarkup{"<", ">", "</", "/>", "=\"", "\""};
const XmlWriter::MarkupTexts XmlWriter::kEscapedMarkup{"&lt;", "&gt;", "&lt;/", "/&gt;", "=&quot;", "&quot;"};

void XmlWriter::Value(std::string_view value) {
  if (markup_ == &kEscapedMarkup) {
    AppendXmlEscapedTwice(out_, value);
  } else {
    AppendXmlEscaped(out_, value);
  }
}

void XmlWriter::CloseStartTag() {
  if (!startTagOpen_) return;
  out_ += markup_->close;
  startTagOpen_ = false;
}

void XmlWriter::Declaration() {
  if (!out_.empty() || !open_.empty()) return;
  constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  if (markup_ == &kEscapedMarkup) {
    AppendXmlEscaped(out_, kDeclaration);
  } else {
    out_ = kDeclaration;
  }
}

// Names are plain (they come from code): only the characters around them
// differ between XML and escaped text.
void XmlWriter::Start(std::string_view name) {
  CloseStartTag();
  out_ += markup_->open;
  out_ += name;
  open_.emplace_back(name);
  startTagOpen_ = true;
}

void XmlWriter::Attribute(std::string_view name, std::string_view value) {
  if (!startTagOpen_) return;
  out_ += ' ';
  out_ += name;
  out_ += markup_->equalsQuote;
  Value(value);
  out_ += markup_->quote;
}

void XmlWriter::Text(std::string_view text) {
  CloseStartTag();
  Value(text);
}

void XmlWriter::TextElement(std::string_view name, std::string_view text) {
  // Start, Text and End in one, without recording the name as open.
  CloseStartTag();
  out_ += markup_->open;
  out_ += name;
  out_ += markup_->close;
  Value(text);
  out_ += markup_->openEnd;
  out_ += name;
  out_ += markup_->close;
}

void XmlWriter::Raw(std::string_view xml) {
  CloseStartTag();
  if (markup_ == &kEscapedMarkup) {
    AppendXmlEscaped(out_, xml);
  } else {
    out_ += xml;
  }
}

void XmlWriter::End() {
  if (open_.empty()) return;
  if (startTagOpen_) {
    out_ += markup_->closeEmpty;
    startTagOpen_ = false;
  } else {
    out_ += markup_->openEnd;
    out_ += open_.back();
    out_ += markup_->close;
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
