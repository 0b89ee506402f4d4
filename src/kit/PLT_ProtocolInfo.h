// A UPnP AV protocolInfo value: four fields separated by ":", namely the
// protocol ("http-get"), the network ("*"), the content format (a MIME type)
// and the additional information (for DLNA the DLNA.ORG_* parameters, or "*").
//
// Threading: a value type; no shared state.
#pragma once

#include <string>
#include <string_view>

class PLT_ProtocolInfo {
 public:
  // An invalid value with empty fields.
  PLT_ProtocolInfo() = default;
  // Parses `text`. It is valid when it holds at least three ":" and the
  // protocol, network and content format (the texts before the first, second
  // and third ":") and the additional information (everything after the
  // third ":", which may itself hold ":") are all non-empty, and no byte is
  // a control character (so the value is safe in an HTTP header line).
  // Otherwise the value is invalid and every field empty.
  explicit PLT_ProtocolInfo(std::string_view text);
  // The value `protocol:network:contentType:extra` parses to, made from its
  // fields without joining and splitting them again (a resource of every
  // answered object has one); the joined text is parsed only when a field
  // would not come back unchanged from it.
  PLT_ProtocolInfo(std::string_view protocol, std::string_view network, std::string_view contentType,
                   std::string extra);

  // Makes this the value of the fields, as the constructor from fields
  // does, written into the room this value's texts have.
  void Assign(std::string_view protocol, std::string_view network, std::string_view contentType,
              std::string_view extra);
  // Makes this an invalid value with empty fields, keeping their room.
  void ClearKeepingRoom();

  bool IsValid() const { return valid_; }
  const std::string& GetProtocol() const { return protocol_; }
  const std::string& GetMask() const { return network_; }
  const std::string& GetContentType() const { return contentType_; }
  // The fourth field, unchanged (the DLNA parameters text).
  const std::string& GetExtra() const { return extra_; }

  // "protocol:network:contentFormat:additional", the parsed text unchanged;
  // "" for an invalid value.
  std::string ToString() const;

  bool operator==(const PLT_ProtocolInfo&) const = default;

 private:
  bool valid_ = false;
  std::string protocol_;
  std::string network_;
  std::string contentType_;
  std::string extra_;
};
