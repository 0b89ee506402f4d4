#include "kit/PLT_ProtocolInfo.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool HasControl(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControl); }

// A field before the fourth that parsing gives back unchanged.
bool IsWholeLeadingField(std::string_view field) {
  return !field.empty() && field.find(':') == std::string_view::npos && !HasControl(field);
}

}  // namespace

PLT_ProtocolInfo::PLT_ProtocolInfo(std::string_view protocol, std::string_view network, std::string_view contentType,
                                   std::string extra) {
  if (!IsWholeLeadingField(protocol) || !IsWholeLeadingField(network) || !IsWholeLeadingField(contentType) ||
      extra.empty() || HasControl(extra)) {
    std::string text;
    text.reserve(protocol.size() + network.size() + contentType.size() + extra.size() + 3);
    text.append(protocol).append(1, ':').append(network).append(1, ':').append(contentType).append(1, ':').append(extra);
    *this = PLT_ProtocolInfo(text);
    return;
  }
  protocol_ = protocol;
  network_ = network;
  contentType_ = contentType;
  extra_ = std::move(extra);
  valid_ = true;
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
  if (std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); })) return;
  protocol_ = fields[0];
  network_ = fields[1];
  contentType_ = fields[2];
  extra_ = fields[3];
  valid_ = true;
}

std::string PLT_ProtocolInfo::ToString() const {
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
