// The protocolInfo of a DIDL-Lite resource: "<protocol>:<network>:<content
// format>:<additional information>", whose fourth field carries the DLNA
// parameters (DLNA.ORG_PN, DLNA.ORG_OP, DLNA.ORG_CI, DLNA.ORG_PS,
// DLNA.ORG_FLAGS). The resource writer fills one value per resource and
// writes it with toString.
//
// Threading: a value belongs to one thread at a time. Parameters are shared
// between copies but never changed once made (setting a value replaces the
// parameter), so a copy is independent of the value it was copied from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One named DLNA parameter; keys compare byte for byte.
struct DlnaProtocolInfoParameter {
  std::string key;
  std::string value;
};

class DlnaProtocolInfo {
 public:
  using Parameter = DlnaProtocolInfoParameter;

  // Primary flags of DLNA.ORG_FLAGS: streaming and background transfer
  // modes, DLNA 1.5; and the two seek flags.
  static constexpr uint32_t kDefaultFlags = 0x01500000;
  static constexpr uint32_t kByteSeekFlag = 0x20000000;
  static constexpr uint32_t kTimeSeekFlag = 0x40000000;

  // Seek capabilities of a resource (setSeekSupport): byte ranges, time
  // ranges, both.
  static constexpr int kSeekByBytes = 4;
  static constexpr int kSeekByTime = 8;
  static constexpr int kSeekByBoth = 12;

  // The client profile's random-access data models.
  static constexpr int kFullRandomAccess = 0;
  static constexpr int kLimitedRandomAccess = 1;

  // Empty protocol, network and content format; one parameter,
  // DLNA.ORG_FLAGS, holding kDefaultFlags.
  DlnaProtocolInfo();

  // The parameter with exactly that key; empty when there is none.
  std::shared_ptr<const Parameter> findParameter(std::string_view key) const;
  // Gives the parameter with that key the value, keeping its place in the
  // list; a new key is appended at the end.
  void setParameter(std::string_view key, std::string_view value);

  // The primary flags word of a flags parameter: up to its first 8
  // characters read as hexadecimal, stopping at the first other character;
  // 0 when the parameter is absent.
  uint32_t getFlags(std::string_view key) const;
  // Writes the flags as 8 lower-case hexadecimal digits over the first 8
  // characters of the parameter's value, keeping the rest. A parameter that
  // is absent, or whose value is shorter than 8 characters, gets the 8 digits
  // followed by 24 zeros.
  void setFlags(std::string_view key, uint32_t flags);

  // Announces how the resource can be sought, for a seek capability
  // (kSeekByBytes, kSeekByTime, kSeekByBoth, or 0 for none). A client in the
  // limited random-access model (`randomAccessDataModel` 1) learns it from
  // the seek bits of DLNA.ORG_FLAGS, a client in the full model (0, and any
  // other value) from DLNA.ORG_OP ("01" bytes, "10" time, "11" both, "00"
  // none).
  void setSeekSupport(int randomAccessDataModel, int seekCapability);

  // Appends ";" (unless `text` is empty), the key, "=" and the value to
  // `text`; nothing when the parameter is empty or has an empty value.
  static void joinParameters(std::string& text, const std::shared_ptr<const Parameter>& parameter);

  // "<protocol>:<network>:<contentFormat>:<parameters>": the parameters
  // DLNA.ORG_PN, DLNA.ORG_OP, DLNA.ORG_CI, DLNA.ORG_PS and DLNA.ORG_FLAGS in
  // that order whatever the order they were set in; empty values and other
  // keys are left out; "*" when there are no parameters at all.
  std::string toString() const;

  // Every parameter in the order they were first set.
  const std::vector<std::shared_ptr<const Parameter>>& parameters() const { return parameters_; }

  std::string protocol;       // "http-get"
  std::string network;        // "*"
  std::string contentFormat;  // the MIME type

 private:
  std::vector<std::shared_ptr<const Parameter>> parameters_;
};
