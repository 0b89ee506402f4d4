// Internal to the client-profile reader: the element readers, one per
// element of the format, shared by its source files. Each answers false when
// the element fails (which fails the enclosing element) and writes into the
// profile or record it is given; each logs with its own name first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client_profiles/ClientProfile.h"

class XmlNode;
struct Resolution;

namespace profile_reader {

// Identification, ProtocolInfo, DeviceDescription and Settings of a Client.
bool readIdentification(const XmlNode& element, ClientProfile& profile);
bool readProtocolInfo(const XmlNode& element, ClientProfile& profile);
bool readDeviceDescription(const XmlNode& element, ClientProfile& profile);
bool readSettings(const XmlNode& element, ClientProfile& profile);
// The name and value of a Setting, both required.
bool readSetting(const XmlNode& element, std::string& name, std::string& value);

// DirectPlayProfiles and TranscodeTargets.
bool readMediaProfiles(const XmlNode& element, ClientProfile& profile);
bool readTranscodeTargets(const XmlNode& element, ClientProfile& profile);

// CodecProfiles, ContainerProfiles, ProtocolProfiles, TranscodeTargetProfiles,
// DlnaMediaProfiles and the Limitations inside them.
bool readCodecProfiles(const XmlNode& element, ClientProfile& profile);
bool readContainerProfiles(const XmlNode& element, ClientProfile& profile);
bool readProtocolProfiles(const XmlNode& element, ClientProfile& profile);
bool readTranscodeTargetProfiles(const XmlNode& element, ClientProfile& profile);
bool readDlnaMediaProfiles(const XmlNode& element, ClientProfile& profile);
bool readLimitations(const XmlNode& element, ProfileLimitationList& limitations);

// Appends the limitations of the "*" record to every other record of `map`,
// once per record however many names it is filed under. The "*" record itself
// (also where it is filed under further names) is left as it is.
template <typename Profile>
void MergeStarLimitations(NameKeyedProfileMap<Profile>& map);

// Value rules.
// The pieces of `text` between commas and blanks; empty pieces dropped.
std::vector<std::string> splitList(std::string_view text);
// "true" or "false" ignoring case; anything else warns and gives false.
bool parseBool(std::string_view name, std::string_view value);
// A whole decimal 32-bit number with an optional sign into `field`; anything
// else logs an ERROR and leaves `field` as it was.
void parseIntSetting(std::string_view name, std::string_view value, int32_t& field);
// A resolution into `field`; anything else warns and leaves it.
void parseResolutionSetting(std::string_view name, std::string_view value, Resolution& field);
// "streaming" 1, "static" 2, "all" or empty -1 (ignoring case) into
// `context`; false, logged, for any other word.
bool getTranscodeContext(std::string_view value, int32_t& context);

}  // namespace profile_reader

template <typename Profile>
void profile_reader::MergeStarLimitations(NameKeyedProfileMap<Profile>& map) {
  const auto star = map.find(std::string_view("*"));
  if (star == map.end() || !star->second) return;
  // A snapshot: the "*" record may also be filed under other names.
  const std::shared_ptr<const Profile> starRecord = star->second;
  const ProfileLimitationList starLimitations = starRecord->limitations;
  std::vector<std::pair<const Profile*, std::shared_ptr<const Profile>>> merged;
  for (auto& [name, record] : map) {
    if (!record || record == starRecord) continue;
    std::shared_ptr<const Profile> replacement;
    for (const auto& [original, done] : merged) {
      if (original == record.get()) replacement = done;
    }
    if (!replacement) {
      auto copy = std::make_shared<Profile>(*record);
      copy->limitations.insert(copy->limitations.end(), starLimitations.begin(), starLimitations.end());
      replacement = copy;
      merged.emplace_back(record.get(), replacement);
    }
    record = replacement;
  }
}
