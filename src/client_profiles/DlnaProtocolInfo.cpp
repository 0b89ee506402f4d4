#include "client_profiles/DlnaProtocolInfo.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/text/StringUtils.h"

namespace {

constexpr std::string_view kFlagsKey = "DLNA.ORG_FLAGS";
constexpr std::string_view kOperationsKey = "DLNA.ORG_OP";

// The primary flags word takes the first 8 hexadecimal digits of the flags
// value; the 24 behind it are reserved and always zero.
constexpr size_t kPrimaryFlagsDigits = 8;
constexpr std::string_view kReservedFlagsDigits = "000000000000000000000000";

// The parameters written, in the order they are written.
constexpr std::string_view kWrittenKeys[] = {"DLNA.ORG_PN", "DLNA.ORG_OP", "DLNA.ORG_CI", "DLNA.ORG_PS",
                                             "DLNA.ORG_FLAGS"};

}  // namespace

DlnaProtocolInfo::DlnaProtocolInfo() { setFlags(kFlagsKey, kDefaultFlags); }

std::shared_ptr<const DlnaProtocolInfo::Parameter> DlnaProtocolInfo::findParameter(std::string_view key) const {
  const auto it = std::find_if(parameters_.begin(), parameters_.end(),
                               [key](const std::shared_ptr<const Parameter>& p) { return p->key == key; });
  return it == parameters_.end() ? nullptr : *it;
}

void DlnaProtocolInfo::setParameter(std::string_view key, std::string_view value) {
  auto replacement = std::make_shared<const Parameter>(Parameter{std::string(key), std::string(value)});
  for (std::shared_ptr<const Parameter>& parameter : parameters_) {
    if (parameter->key == key) {
      parameter = std::move(replacement);
      return;
    }
  }
  parameters_.push_back(std::move(replacement));
}

uint32_t DlnaProtocolInfo::getFlags(std::string_view key) const {
  const std::shared_ptr<const Parameter> parameter = findParameter(key);
  if (!parameter) return 0;
  uint32_t flags = 0;
  for (const char c : std::string_view(parameter->value).substr(0, kPrimaryFlagsDigits)) {
    const int digit = HexDigitValue(c);
    if (digit < 0) break;
    flags = flags << 4 | static_cast<uint32_t>(digit);
  }
  return flags;
}

void DlnaProtocolInfo::setFlags(std::string_view key, uint32_t flags) {
  const std::string digits = fmt::format("{:08x}", flags);
  const std::shared_ptr<const Parameter> parameter = findParameter(key);
  // A value too short to hold the primary word is not a flags value at all:
  // it is replaced whole rather than patched into something shorter than 32
  // digits.
  if (!parameter || parameter->value.size() < kPrimaryFlagsDigits) {
    setParameter(key, digits + std::string(kReservedFlagsDigits));
    return;
  }
  setParameter(key, digits + parameter->value.substr(kPrimaryFlagsDigits));
}

void DlnaProtocolInfo::setSeekSupport(int randomAccessDataModel, int seekCapability) {
  const bool byBytes = seekCapability == kSeekByBytes || seekCapability == kSeekByBoth;
  const bool byTime = seekCapability == kSeekByTime || seekCapability == kSeekByBoth;
  if (randomAccessDataModel == kLimitedRandomAccess) {
    uint32_t flags = getFlags(kFlagsKey) & ~(kByteSeekFlag | kTimeSeekFlag);
    if (byBytes) flags |= kByteSeekFlag;
    if (byTime) flags |= kTimeSeekFlag;
    setFlags(kFlagsKey, flags);
    return;
  }
  // DLNA.ORG_OP: the first digit is time seek, the second byte seek.
  setParameter(kOperationsKey, std::string{byTime ? '1' : '0', byBytes ? '1' : '0'});
}

void DlnaProtocolInfo::joinParameters(std::string& text, const std::shared_ptr<const Parameter>& parameter) {
  if (!parameter || parameter->value.empty()) return;
  if (!text.empty()) text += ';';
  text += parameter->key;
  text += '=';
  text += parameter->value;
}

std::string DlnaProtocolInfo::toString() const {
  std::string additional;
  if (parameters_.empty()) {
    additional = "*";
  } else {
    for (const std::string_view key : kWrittenKeys) joinParameters(additional, findParameter(key));
  }
  return fmt::format("{}:{}:{}:{}", protocol, network, contentFormat, additional);
}
