/*
 * Turns a client-profile XML document into ClientProfile objects. ClientProfileReader::read parses
 * the file and hands each "Client" element to readProfile, which looks up every child element in a
 * table and calls the matching reader on the profile being built. A reader returns false to make
 * the whole profile unusable, and that result travels up through readProfile to read; whatever is
 * merely unknown is logged and skipped. Once all children are in, the "*" limitations are merged
 * into the named records.
 */
#include "client_profiles/ClientProfileReader.h"

#include <exception>
#include <filesystem>
#include <optional>

#include <boost/regex.hpp>

#include "client_profiles/ProfileReaderParts.h"
#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"
#include "foundation/xml/Xml.h"

// The element readers live in the profile reader's namespace with the other
// parts of the reader.
namespace profile_reader {
namespace {

using ElementReader = bool (*)(const XmlNode&, ClientProfile&);

// Ties the name of a child of "Client" to the function that reads it. Names are matched with case,
// and supporting another element takes one more row in the table below.
struct ClientChild {
  const char* name;
  ElementReader reader;
};

// clang-format off
constexpr ClientChild kClientChildren[] = {
    {"Identification", readIdentification},
    {"ProtocolInfo", readProtocolInfo},
    {"DeviceDescription", readDeviceDescription},
    {"Settings", readSettings},
    {"DirectPlayProfiles", readMediaProfiles},
    {"TranscodeTargets", readTranscodeTargets},
    {"CodecProfiles", readCodecProfiles},
    {"ContainerProfiles", readContainerProfiles},
    {"ProtocolProfiles", readProtocolProfiles},
    {"TranscodeTargetProfiles", readTranscodeTargetProfiles},
    {"DlnaMediaProfiles", readDlnaMediaProfiles},
};
// clang-format on

// Fills `pattern` from the "substring" and "regex" attributes of `element`.
// Answers nothing when exactly one of the two is given and usable, else the
// reason it is not: "exactly one" when both or neither are given, "regex"
// when the expression does not compile (logged here with `prefix`).
enum class PatternProblem { kNone, kNotExactlyOne, kInvalidRegex };

PatternProblem ReadPattern(const XmlNode& element, const char* prefix, IdentificationPattern& pattern) {
  const std::string substring = element.getAttribute("substring");
  const std::string regex = element.getAttribute("regex");
  // An attribute that reads as empty counts as not given. Both empty or both filled make the two
  // sides equal, so substring="tv" with regex="" passes, while substring="tv" with regex="tv.*" is
  // refused.
  if (substring.empty() == regex.empty()) return PatternProblem::kNotExactlyOne;
  pattern.substring = substring;
  if (regex.empty()) return PatternProblem::kNone;
  try {
    // Compiled once, while the profile loads, so a bad expression shows up here as an exception
    // and not at matching time. Matching ignores case because of icase.
    pattern.regex = std::make_shared<const boost::regex>(regex, boost::regex::perl | boost::regex::icase);
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "%s - invalid regular expression '%s' in %s element: %s", prefix, regex.c_str(),
                element.getName().c_str(), e.what());
    return PatternProblem::kInvalidRegex;
  }
  return PatternProblem::kNone;
}

// Maps an element name, matched with case, to the description field it tests. An empty result lets
// the caller warn and carry on with the next element.
std::optional<DeviceDescriptionField> FieldOfElement(const std::string& name) {
  static constexpr std::pair<const char*, DeviceDescriptionField> kFields[] = {
      {"FriendlyName", DeviceDescriptionField::FriendlyName},
      {"ModelName", DeviceDescriptionField::ModelName},
      {"ModelNumber", DeviceDescriptionField::ModelNumber},
      {"ModelUrl", DeviceDescriptionField::ModelUrl},
      {"ModelDescription", DeviceDescriptionField::ModelDescription},
      {"Manufacturer", DeviceDescriptionField::Manufacturer},
      {"ManufacturerUrl", DeviceDescriptionField::ManufacturerUrl},
      {"SerialNumber", DeviceDescriptionField::SerialNumber},
  };
  for (const auto& [elementName, field] : kFields) {
    if (name == elementName) return field;
  }
  return std::nullopt;
}

// An identification "DeviceDescription": the rule, or nothing when a field
// pattern names both or neither of substring and regex (the rule is dropped,
// reading goes on). False only when an expression does not compile, which
// fails the whole Identification.
bool readIdentificationDeviceDescription(const XmlNode& element,
                                         std::shared_ptr<ClientIdentificationDeviceDescriptionMechanism>& mechanism) {
  constexpr const char* kPrefix = "readIdentificationDeviceDescription";
  auto rule = std::make_shared<ClientIdentificationDeviceDescriptionMechanism>();
  rule->type = element.getAttribute("type");
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    const auto field = FieldOfElement(name);
    if (!field) {
      Log::Printf(LogLevel::Warn, "%s - Unrecognized element %s", kPrefix, name.c_str());
      continue;
    }
    auto pattern = std::make_shared<IdentificationDeviceDescription>();
    pattern->field = *field;
    // A pattern joins the rule only when it is usable. One ambiguous pattern discards the patterns
    // gathered before it as well, so the caller never receives a rule with a condition silently
    // left out.
    switch (ReadPattern(child, kPrefix, *pattern)) {
      case PatternProblem::kNone:
        rule->patterns.push_back(std::move(pattern));
        break;
      case PatternProblem::kNotExactlyOne:
        Log::Printf(LogLevel::Error, "%s - %s element must specify exactly one of substring and regex attributes",
                    kPrefix, name.c_str());
        mechanism.reset();
        return true;
      case PatternProblem::kInvalidRegex:
        return false;
    }
  }
  // Handed over only after every child has been read, so the caller sees a finished rule or none.
  // An element without recognised children still gives a rule, with an empty pattern list.
  mechanism = std::move(rule);
  return true;
}

// Writes one setting into the profile, trying the on/off flags first and then the settings that
// carry a value. Setting names are matched without regard to case. Nothing is returned, so an
// unknown name or an unusable value cannot fail the profile.
void ApplySetting(ClientProfile& profile, const std::string& name, const std::string& value) {
  struct FlagSetting {
    const char* name;
    uint32_t flag;
  };
  static constexpr FlagSetting kFlags[] = {
      {"OnlyPlainVideoItems", ProfileSettingFlag::kOnlyPlainVideoItems},
      {"OnlyStorageFolders", ProfileSettingFlag::kOnlyStorageFolders},
      {"IgnoreTranscodeByteRangeRequests", ProfileSettingFlag::kIgnoreTranscodeByteRangeRequests},
      {"EmitAlbumArtResources", ProfileSettingFlag::kEmitAlbumArtResources},
      {"EmitSinglePhotoResource", ProfileSettingFlag::kEmitSinglePhotoResource},
      {"DirectPlayStreamSelection", ProfileSettingFlag::kDirectPlayStreamSelection},
      {"StreamUnselectedIncompatibleAudioStreams", ProfileSettingFlag::kStreamUnselectedIncompatibleAudioStreams},
  };
  const std::string lower = ToLower(name);
  for (const FlagSetting& setting : kFlags) {
    if (lower != ToLower(setting.name)) continue;
    // False clears the bit instead of leaving it alone, so when a setting is repeated the last one
    // counts. For example, with flags 0101 and a setting whose bit is 0100, false leaves 0001 and
    // true leaves 0101.
    if (parseBool(name, value)) {
      profile.settingFlags |= setting.flag;
    } else {
      profile.settingFlags &= ~setting.flag;
    }
    return;
  }
  // From here on the literals must be in lower case, because they are compared with the lowered
  // name; one containing a capital would never match.
  if (lower == "timelinebufferoffset") {
    parseIntSetting(name, value, profile.timelineBufferOffset);
  } else if (lower == "iconresolution") {
    parseResolutionSetting(name, value, profile.iconResolution);
  } else if (lower == "albumartresolution") {
    parseResolutionSetting(name, value, profile.albumArtResolution);
  } else if (lower == "albumartpn") {
    profile.albumArtPN = value;
  } else if (lower == "randomaccessdatamodel") {
    // Unlike the setting's name, its value is compared with case: "Full" ends in the warning and
    // the field keeps what it had.
    if (value == "full") {
      profile.randomAccessDataModel = 0;
    } else if (value == "limited") {
      profile.randomAccessDataModel = 1;
    } else {
      Log::Printf(LogLevel::Warn, "%s - Unrecognized value for setting %s: %s", "ApplySetting", name.c_str(),
                  value.c_str());
    }
  } else {
    Log::Printf(LogLevel::Warn, "%s - Unrecognized setting name %s", "ApplySetting", name.c_str());
  }
}

}  // namespace

// Collects the ways a device can be recognised into three separate lists on the profile, each in
// document order. Order between the kinds is not kept: a Header after a DeviceDescription simply
// goes to the header list. A false return may leave earlier entries in the profile, which
// readProfile then discards.
bool readIdentification(const XmlNode& element, ClientProfile& profile) {
  constexpr const char* kPrefix = "readIdentification";
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    if (name == "Header") {
      auto mechanism = std::make_shared<ClientIdentificationHeaderMechanism>();
      mechanism->header = child.getAttribute("name");
      if (mechanism->header.empty()) {
        Log::Printf(LogLevel::Error, "%s - Missing name attribute", kPrefix);
        return false;
      }
      switch (ReadPattern(child, kPrefix, *mechanism)) {
        case PatternProblem::kNone:
          break;
        // Stricter than for a DeviceDescription, where the same mistake costs only that rule: here
        // it fails the whole profile.
        case PatternProblem::kNotExactlyOne:
          Log::Printf(LogLevel::Error, "%s - Header must specify exactly one of substring and regex attributes",
                      kPrefix);
          return false;
        case PatternProblem::kInvalidRegex:
          return false;
      }
      profile.headerMechanisms.push_back(std::move(mechanism));
    } else if (name == "DeviceDescription") {
      std::shared_ptr<ClientIdentificationDeviceDescriptionMechanism> mechanism;
      if (!readIdentificationDeviceDescription(child, mechanism)) return false;
      // Null with a true result means the rule was dropped and already logged; storing it would
      // put an empty handle in the list.
      if (mechanism) profile.deviceDescriptionMechanisms.push_back(std::move(mechanism));
    } else if (name == "Consider") {
      std::string consider = child.getAttribute("name");
      if (consider.empty()) {
        Log::Printf(LogLevel::Error, "%s - Consider must specify a name attribute", kPrefix);
        return false;
      }
      profile.considerNames.push_back(std::move(consider));
    } else {
      Log::Printf(LogLevel::Warn, "%s - Unrecognized element %s", kPrefix, name.c_str());
    }
  }
  return true;
}

// Never fails. If "Source" is repeated, the last one overwrites the others.
bool readProtocolInfo(const XmlNode& element, ClientProfile& profile) {
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    if (name == "Source") {
      profile.protocolInfoSource = child.getText();
    } else {
      Log::Printf(LogLevel::Warn, "%s - Unrecognized element %s", "readProtocolInfo", name.c_str());
    }
  }
  return true;
}

bool readDeviceDescription(const XmlNode& element, ClientProfile& profile) {
  auto description = std::make_shared<DeviceDescription>();
  // Pairs each element name with a pointer to the member that takes its text, so one loop serves
  // all the fields. Fields whose element is absent keep their default.
  const std::pair<const char*, std::optional<std::string> DeviceDescription::*> kItems[] = {
      {"FriendlyName", &DeviceDescription::friendlyName},
      {"Manufacturer", &DeviceDescription::manufacturer},
      {"ManufacturerUrl", &DeviceDescription::manufacturerUrl},
      {"ModelName", &DeviceDescription::modelName},
      {"ModelUrl", &DeviceDescription::modelUrl},
      {"ModelNumber", &DeviceDescription::modelNumber},
      {"ModelDescription", &DeviceDescription::modelDescription},
      {"X-DlnaDoc", &DeviceDescription::dlnaDoc},
      {"X-DlnaCap", &DeviceDescription::dlnaCap},
      {"Sony-AggregationFlags", &DeviceDescription::sonyAggregationFlags},
  };
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    bool known = false;
    for (const auto& [itemName, member] : kItems) {
      if (name != itemName) continue;
      (*description).*member = child.getText();
      known = true;
      break;
    }
    if (!known) Log::Printf(LogLevel::Warn, "%s - Unrecognized element %s", "readDeviceDescription", name.c_str());
  }
  // Replaces the description as a whole: after a second DeviceDescription element, nothing from
  // the first remains.
  profile.deviceDescription = std::move(description);
  return true;
}

// Both attributes are required, and an empty one counts as missing, so a setting cannot be given
// an empty value. On false the output strings may be partly filled and are not to be used.
bool readSetting(const XmlNode& element, std::string& name, std::string& value) {
  name = element.getAttribute("name");
  if (name.empty()) {
    Log::Printf(LogLevel::Error, "%s - Missing name attribute", "readSetting");
    return false;
  }
  value = element.getAttribute("value");
  if (value.empty()) {
    Log::Printf(LogLevel::Error, "%s - Missing value attribute", "readSetting");
    return false;
  }
  return true;
}

// Applies the settings in document order. A Setting without a name or value fails the profile,
// whereas one with an unknown name only warns in ApplySetting.
bool readSettings(const XmlNode& element, ClientProfile& profile) {
  for (const XmlNode& child : element.getChildElements()) {
    const std::string childName = child.getName();
    if (childName != "Setting") {
      Log::Printf(LogLevel::Warn, "%s - Unrecognized element %s", "readSettings", childName.c_str());
      continue;
    }
    std::string name;
    std::string value;
    if (!readSetting(child, name, value)) {
      Log::Printf(LogLevel::Error, "%s - Unable to read Setting element", "readSettings");
      return false;
    }
    ApplySetting(profile, name, value);
  }
  return true;
}

}  // namespace profile_reader

// Builds a fresh profile, so a failure halfway simply drops it and no caller sees a half-filled
// one. The name is checked first because a profile without one is unusable whatever its children
// hold.
std::shared_ptr<ClientProfile> ClientProfileReader::readProfile(const XmlNode& element) {
  using namespace profile_reader;
  constexpr const char* kPrefix = "readProfile";
  auto profile = std::make_shared<ClientProfile>();
  profile->name = element.getAttribute("name");
  if (profile->name.empty()) {
    Log::Printf(LogLevel::Error, "%s - missing name attribute", kPrefix);
    return nullptr;
  }
  // Kept as a bare name, with empty meaning no redirect. Nothing is followed here;
  // ClientProfileManager::getProfile turns the name into a file.
  profile->redirect = element.getAttribute("redirect");

  // Every child has to be read before the merges below, since a "*" record may stand after the
  // named records it applies to.
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    const ClientChild* known = nullptr;
    for (const ClientChild& candidate : kClientChildren) {
      if (name == candidate.name) known = &candidate;
    }
    if (!known) {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", kPrefix, name.c_str());
      continue;
    }
    // Runs once per occurrence, in document order, on the same profile. A repeated element
    // therefore adds to or overwrites what the earlier one left, depending on its reader.
    if (!known->reader(child, *profile)) {
      Log::Printf(LogLevel::Error, "%s - unable to read %s element", kPrefix, name.c_str());
      return nullptr;
    }
  }

  // The "*" record's limitations hold for every name of its map (protocols
  // excepted).
  MergeStarLimitations(profile->videoCodecProfiles);
  MergeStarLimitations(profile->videoAudioCodecProfiles);
  MergeStarLimitations(profile->musicCodecProfiles);
  MergeStarLimitations(profile->subtitleCodecProfiles);
  MergeStarLimitations(profile->videoContainerProfiles);
  MergeStarLimitations(profile->musicContainerProfiles);
  MergeStarLimitations(profile->photoContainerProfiles);
  return profile;
}

// Accepts both root forms and appends to the list without clearing it, so the caller passes an
// empty one. ClientProfileManager wants exactly one profile: a "Clients" root around a single
// "Client" serves it as well as a bare "Client", but two are read here and then turned away there.
bool ClientProfileReader::read(ClientProfileFile& file) {
  std::unique_ptr<XmlDocument> document;
  try {
    document = std::make_unique<XmlDocument>(std::filesystem::path(file.path));
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Failed to parse %s: %s", QuotedPath(file.path).c_str(), e.what());
    return false;
  }
  const auto root = document->getRootElement();
  // A document without a root gets an empty name, which matches neither form and ends in the error
  // at the bottom. Dereferencing root in the two branches is therefore never done on null.
  const std::string rootName = root ? root->getName() : std::string();
  if (rootName == "Clients") {
    for (const XmlNode& child : root->getChildElements()) {
      const std::string name = child.getName();
      if (name != "Client") {
        Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", "read", name.c_str());
        continue;
      }
      auto profile = readProfile(child);
      if (!profile) return false;
      file.profiles.push_back(std::move(profile));
    }
    return true;
  }
  if (rootName == "Client") {
    auto profile = readProfile(*root);
    if (!profile) return false;
    file.profiles.push_back(std::move(profile));
    return true;
  }
  Log::Printf(LogLevel::Error, "%s - unrecognized element %s", "read", rootName.c_str());
  return false;
}
