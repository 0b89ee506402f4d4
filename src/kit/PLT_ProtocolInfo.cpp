/*
 * Builds, parses and joins four-field protocolInfo values. Parsing defines what is valid; building
 * from separate fields takes a shortcut when the fields would survive parsing unchanged, and
 * otherwise joins and parses them so both routes give the same value. An invalid value keeps all
 * four fields empty, so any two invalid values compare equal.
 */
#include "kit/PLT_ProtocolInfo.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

bool IsControl(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass as below 0x20; the
  // cast prevents that.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Whether any byte of `text` is a control character, looked for eight bytes
// at a time: every resource of every answer is checked.
bool HasControl(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t at = 0;
  for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
    uint64_t word = 0;
    // memcpy reads the word wherever the text starts, with no alignment needed. Byte order does
    // not matter, since only the presence of a hit counts.
    std::memcpy(&word, text.data() + at, sizeof(word));
    // A byte below 0x20, and a byte 0x7F (zero once 0x7F is taken out).
    const uint64_t below = (word - kOnes * 0x20) & ~word & kHighBits;
    const uint64_t del = word ^ (kOnes * 0x7F);
    const uint64_t deletes = (del - kOnes) & ~del & kHighBits;
    // For 0x0A, 0x0A - 0x20 gives 0xEA with the high bit set, a hit; for 'A', 0x41 - 0x20 gives
    // 0x21, none. A borrow can mark the next higher byte wrongly, but only a real hit starts a
    // borrow, so the yes or no stays right.
    if ((below | deletes) != 0) return true;
  }
  // Up to seven bytes are left over: a text of 12 has one word and four single bytes.
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), IsControl);
}

// A field before the fourth that parsing gives back unchanged.
bool IsWholeLeadingField(std::string_view field) {
  // A ":" here would move the split: content type "a:b" with extra "*" parses back as "a" and
  // "b:*".
  return !field.empty() && field.find(':') == std::string_view::npos && !HasControl(field);
}

}  // namespace

PLT_ProtocolInfo::PLT_ProtocolInfo(std::string_view protocol, std::string_view network, std::string_view contentType,
                                   std::string extra) {
  // The extra field may hold ":" because parsing takes everything after the third one.
  if (!IsWholeLeadingField(protocol) || !IsWholeLeadingField(network) || !IsWholeLeadingField(contentType) ||
      extra.empty() || HasControl(extra)) {
    std::string text;
    text.reserve(protocol.size() + network.size() + contentType.size() + extra.size() + 3);
    text.append(protocol).append(1, ':').append(network).append(1, ':').append(contentType);
    text.append(1, ':').append(extra);
    *this = PLT_ProtocolInfo(text);
    return;
  }
  protocol_ = protocol;
  network_ = network;
  contentType_ = contentType;
  extra_ = std::move(extra);
  valid_ = true;
}

// The views must not point into this value's other fields, as protocol_ is overwritten before the
// rest are read.
void PLT_ProtocolInfo::Assign(std::string_view protocol, std::string_view network, std::string_view contentType,
                              std::string_view extra) {
  if (!IsWholeLeadingField(protocol) || !IsWholeLeadingField(network) || !IsWholeLeadingField(contentType) ||
      extra.empty() || HasControl(extra)) {
    *this = PLT_ProtocolInfo(protocol, network, contentType, std::string(extra));
    return;
  }
  protocol_ = protocol;
  network_ = network;
  contentType_ = contentType;
  extra_ = extra;
  valid_ = true;
}

void PLT_ProtocolInfo::ClearKeepingRoom() {
  valid_ = false;
  protocol_.clear();
  network_.clear();
  contentType_.clear();
  extra_.clear();
}

PLT_ProtocolInfo::PLT_ProtocolInfo(std::string_view text) {
  if (HasControl(text)) return;
  std::array<std::string_view, 4> fields;
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    fields[i] = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  fields[3] = rest;
  // The fields are still views into the text, and members are set only after this last test, so a
  // refused text such as "http-get:*::*" leaves nothing half filled.
  if (std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); })) return;
  protocol_ = fields[0];
  network_ = fields[1];
  contentType_ = fields[2];
  extra_ = fields[3];
  valid_ = true;
}

std::string PLT_ProtocolInfo::ToString() const {
  // Without this an invalid value would come out as ":::".
  if (!valid_) return {};
  std::string text;
  text.reserve(protocol_.size() + network_.size() + contentType_.size() + extra_.size() + 3);
  text.append(protocol_)
      .append(1, ':')
      .append(network_)
      .append(1, ':')
      .append(contentType_)
      .append(1, ':')
      .append(extra_);
  return text;
}
