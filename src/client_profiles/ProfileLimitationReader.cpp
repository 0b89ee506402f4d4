// The limitation records of a client profile: codec, container and protocol
// profiles, conversion target profiles, DLNA media profiles and the
// limitations inside them.
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "client_profiles/AttributeReads.h"
#include "client_profiles/ProfileReaderParts.h"
#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"
#include "foundation/xml/Xml.h"

namespace profile_reader {
namespace {

// The operator of a limitation element, 0 for any other name.
int32_t OperatorOfElement(const std::string& name) {
  // Element names are matched exactly. The operators start at 1, which leaves 0 free to mean none.
  if (name == "Match") return static_cast<int32_t>(LimitationOperator::Match);
  if (name == "UpperBound") return static_cast<int32_t>(LimitationOperator::UpperBound);
  if (name == "LowerBound") return static_cast<int32_t>(LimitationOperator::LowerBound);
  if (name == "NotMatch") return static_cast<int32_t>(LimitationOperator::NotMatch);
  return 0;
}

// One scope per word, in any letter case, with "photo" as a second word for media. Returns 0 for
// everything else, including "all", so a rule read from a profile has a single scope.
uint32_t ScopeOfWord(const std::string& word) {
  const std::string lower = ToLower(word);
  if (lower == "part") return LimitationScope::kPart;
  if (lower == "video") return LimitationScope::kVideo;
  if (lower == "audio") return LimitationScope::kAudio;
  if (lower == "subtitle") return LimitationScope::kSubtitle;
  if (lower == "media" || lower == "photo") return LimitationScope::kMedia;
  if (lower == "synthetic") return LimitationScope::kSynthetic;
  return 0;
}

// "scope.property" into the limitation; false, logged, when it is not that.
bool ReadLimitationName(const std::string& name, ProfileLimitation& limitation) {
  std::vector<std::string> parts;
  // Neighbouring dots count as one separator: "video..width" gives two parts and is accepted,
  // while "width" gives one and "video.width.max" three, and both are refused.
  boost::split(parts, name, boost::is_any_of("."), boost::token_compress_on);
  if (parts.size() != 2) {
    Log::Printf(LogLevel::Error, "Invalid attribute value: '%s'", name.c_str());
    return false;
  }
  // Trimmed before use, so "video . width" reads the same as "video.width".
  boost::trim(parts[0]);
  boost::trim(parts[1]);
  limitation.scope = ScopeOfWord(parts[0]);
  if (limitation.scope == 0) {
    Log::Printf(LogLevel::Warn, "Unrecognized scope attribute: '%s'", name.c_str());
    return false;
  }
  // Reached by a name such as "video.", where the split yields an empty second part.
  if (parts[1].empty()) {
    Log::Printf(LogLevel::Error, "Invalid scope attribute value: '%s'", name.c_str());
    return false;
  }
  limitation.property = parts[1];
  return true;
}

// Builds one rule, or logs the reason and returns null. The caller treats null as a failure of the
// whole limitations element, so a malformed rule is not silently dropped.
std::shared_ptr<ProfileLimitation> readLimitation(const XmlNode& element, LimitationOperator op) {
  constexpr const char* kPrefix = "readLimitation";
  auto limitation = std::make_shared<ProfileLimitation>();
  limitation->op = op;
  const std::string name = element.getAttribute("name");
  if (name.empty()) {
    Log::Printf(LogLevel::Error, "%s - Missing name attribute", kPrefix);
    return nullptr;
  }
  if (!ReadLimitationName(name, *limitation)) {
    Log::Printf(LogLevel::Error, "%s - Invalid name attribute", kPrefix);
    return nullptr;
  }
  // Tests for the attribute itself, not for its text, so an empty value still counts as a given
  // limit.
  if (element.hasAttribute("value")) {
    limitation->value = element.getAttribute("value");
    limitation->hasValue = true;
    // This call and the next both work from the stored value, so they must follow its assignment.
    limitation->valueKinds = ClassifyValue(limitation->value);
    PrepareLimitValue(*limitation);
  }
  limitation->substring = element.getAttribute("substring");
  const std::string list = element.getAttribute("list");
  if (!list.empty()) {
    // A list means that the actual value equals one of several, so it is refused with the other
    // operators. An empty list attribute does not get this far and counts as not given.
    if (op != LimitationOperator::Match) {
      Log::Printf(LogLevel::Error, "%s - list attribute is only valid on Match elements", kPrefix);
      return nullptr;
    }
    // Neighbouring bars count as one separator, so "a||b" gives "a" and "b". The items are not
    // trimmed: blanks around a bar stay part of the item.
    boost::split(limitation->list, list, boost::is_any_of("|"), boost::token_compress_on);
  }
  // Counts the kinds of limit given. An empty value together with substring "x" gives 1 + 1 + 0 =
  // 2 and is refused. An empty substring alone gives 0 and is refused too.
  const int given = int{limitation->hasValue} + int{!limitation->substring.empty()} + int{!limitation->list.empty()};
  if (given != 1) {
    Log::Printf(LogLevel::Error, "%s - limitation must specify exactly one of value, substring and list attributes",
                kPrefix);
    return nullptr;
  }
  // Pairs each attribute with the member it sets, so a new flag needs just one more row here.
  const std::pair<const char*, bool ProfileLimitation::*> kFlags[] = {
      {"isRequired", &ProfileLimitation::isRequired},
      {"allStreams", &ProfileLimitation::allStreams},
      {"onlyTranscodes", &ProfileLimitation::onlyTranscodes},
      {"onlyDirectPlay", &ProfileLimitation::onlyDirectPlay},
  };
  for (const auto& [attribute, member] : kFlags) {
    // An absent attribute leaves the member at its default, which is false for all four.
    if (element.hasAttribute(attribute)) (*limitation).*member = parseBool(attribute, element.getAttribute(attribute));
  }
  // Must follow ReadLimitationName, which stores the trimmed property that the slot is looked up
  // by.
  limitation->readSlot = AttributeReadSlotOf(limitation->property);
  return limitation;
}

// One codec, container or protocol record: its "name" list and limitations,
// filed under every name of the list. `settingsAllowed`: codec records accept
// (and ignore) Setting children.
template <typename Profile>
bool ReadNamedRecord(const XmlNode& element, const char* prefix, bool settingsAllowed,
                     NameKeyedProfileMap<Profile>& map) {
  const std::string names = element.getAttribute("name");
  // An empty name list is refused at once, because the record could not be filed under anything.
  if (names.empty()) {
    Log::Printf(LogLevel::Error, "%s - Missing name attribute", prefix);
    return false;
  }
  auto record = std::make_shared<Profile>();
  for (const XmlNode& child : element.getChildElements()) {
    const std::string childName = child.getName();
    if (childName == "Limitations") {
      // Several Limitations children add to the same list. A failure here drops the record before
      // the map is touched.
      if (!readLimitations(child, record->limitations)) return false;
    } else if (!(settingsAllowed && childName == "Setting")) {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", prefix, childName.c_str());
    }
  }
  // The names share one record, not copies of it: a list of two names gives two keys to the same
  // object, and a change made through one shows under the other. A name already in the map gets
  // the new record, and the limitations of the old one are not carried over.
  for (const std::string& name : splitList(names)) map[name] = record;
  return true;
}

bool readCodecProfile(const XmlNode& element, NameKeyedProfileMap<CodecProfile>& map) {
  return ReadNamedRecord(element, "readCodecProfile", /*settingsAllowed=*/true, map);
}

bool readContainerProfile(const XmlNode& element, NameKeyedProfileMap<ContainerProfile>& map) {
  return ReadNamedRecord(element, "readContainerProfile", /*settingsAllowed=*/false, map);
}

bool readProtocolProfile(const XmlNode& element, NameKeyedProfileMap<ProtocolProfile>& map) {
  return ReadNamedRecord(element, "readProtocolProfile", /*settingsAllowed=*/false, map);
}

// Reads the codec rules that apply to one protocol and context. They go into maps of this record,
// separate from the codec maps of the profile, and the record joins the list only when all of it
// was read.
bool readTranscodeTargetProfile(const XmlNode& element, TranscodeTargetProfileList& list) {
  constexpr const char* kPrefix = "readTranscodeTargetProfile";
  const std::string protocol = element.getAttribute("protocol");
  if (protocol.empty()) {
    Log::Printf(LogLevel::Error, "%s - Missing protocol attribute", kPrefix);
    return false;
  }
  // Stays at kAll unless getTranscodeContext changes it.
  int32_t context = TranscodeContext::kAll;
  if (!getTranscodeContext(element.getAttribute("context"), context)) return false;
  auto record = std::make_shared<TranscodeTargetProfile>(protocol, context);
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    if (name == "VideoCodec") {
      if (!readCodecProfile(child, record->videoCodecProfiles)) {
        Log::Printf(LogLevel::Error, "%s - Unable to read VideoCodec element", kPrefix);
        return false;
      }
    } else if (name == "VideoAudioCodec" || name == "MusicCodec") {
      // Both element names fill the one audio map, so a later record replaces an earlier one of
      // the same codec name even if the element names differ. The error text says VideoAudioCodec
      // for either.
      if (!readCodecProfile(child, record->audioCodecProfiles)) {
        Log::Printf(LogLevel::Error, "%s - Unable to read VideoAudioCodec element", kPrefix);
        return false;
      }
    } else {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", kPrefix, name.c_str());
    }
  }
  // Runs after the loop, when both maps are filled, so the order of the codec elements inside the
  // target does not matter to it.
  MergeStarLimitations(record->videoCodecProfiles);
  MergeStarLimitations(record->audioCodecProfiles);
  list.push_back(std::move(record));
  return true;
}

// Decides which attributes of a DLNA element name its codecs, and which codecs are set to "*".
enum class DlnaKind { kVideo, kMusic, kPhoto };

// The names of a list attribute, or "*" alone when it names none.
std::vector<std::string> NamesOrAny(const XmlNode& element, const char* attribute) {
  // The result is never empty, which the nested loops in readDlnaMediaProfile rely on: an empty
  // list would make them produce no record at all.
  std::vector<std::string> names = splitList(element.getAttribute(attribute));
  if (names.empty()) names.emplace_back("*");
  return names;
}

// Expands one element into a record for every combination of container, codec and audio codec. Two
// containers, one codec and three audio codecs give 2 x 1 x 3 = 6 records.
bool readDlnaMediaProfile(const XmlNode& element, DlnaKind kind, DlnaMediaProfileList& list) {
  // Collected in a local list first, so an element with a bad limitation adds no records.
  ProfileLimitationList limitations;
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    if (name == "Limitations") {
      if (!readLimitations(child, limitations)) return false;
    } else {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", "readDlnaMediaProfile", name.c_str());
    }
  }
  const std::vector<std::string> containers = NamesOrAny(element, "container");
  const std::vector<std::string> anyName = {"*"};
  // A music element's "codec" names audio codecs.
  const std::vector<std::string> codecs = kind == DlnaKind::kVideo ? NamesOrAny(element, "codec") : anyName;
  // A photo element takes "*" here and for the codec above, so it yields one record per container.
  const std::vector<std::string> audioCodecs = kind == DlnaKind::kVideo   ? NamesOrAny(element, "audioCodec")
                                               : kind == DlnaKind::kMusic ? NamesOrAny(element, "codec")
                                                                          : anyName;
  const std::string mimeType = element.getAttribute("mimeType");
  const std::string extension = element.getAttribute("extension");
  const std::vector<std::string> pns = splitList(element.getAttribute("pn"));
  // Kept beside the list so that a "pn" attribute given without names can be told from one that is
  // absent.
  const bool hasPn = element.hasAttribute("pn");
  for (const std::string& container : containers) {
    for (const std::string& codec : codecs) {
      for (const std::string& audioCodec : audioCodecs) {
        // The fields are filled by position, and container, codec and audio codec are all strings,
        // so a swapped pair would still compile. Each record has its own list of limitations, but
        // the handles in it lead to the same shared rules.
        list.push_back(std::make_shared<const DlnaMediaProfile>(
            DlnaMediaProfile{limitations, container, codec, audioCodec, mimeType, extension, pns, hasPn}));
      }
    }
  }
  return true;
}

}  // namespace

// Appends to the caller's list and does not clear it. An unknown element is skipped with a
// warning, but a known one that cannot be read ends the read with false, and the rules added
// before it stay in the list.
bool readLimitations(const XmlNode& element, ProfileLimitationList& limitations) {
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    const int32_t op = OperatorOfElement(name);
    if (op == 0) {
      Log::Printf(LogLevel::Warn, "%s - unrecognized limitation element '%s'", "readLimitations", name.c_str());
      continue;
    }
    // The cast is sound because a non-zero result of OperatorOfElement comes from one of the
    // enumerators.
    auto limitation = readLimitation(child, static_cast<LimitationOperator>(op));
    if (!limitation) return false;
    // The list holds handles to constant rules, so a rule has to be complete before it is added.
    limitations.push_back(std::move(limitation));
  }
  return true;
}

bool readCodecProfiles(const XmlNode& element, ClientProfile& profile) {
  // Built on every call, since it holds pointers into the profile passed in. A new codec element
  // needs only another row.
  const std::pair<const char*, NameKeyedProfileMap<CodecProfile>*> kMaps[] = {
      {"VideoCodec", &profile.videoCodecProfiles},
      {"VideoAudioCodec", &profile.videoAudioCodecProfiles},
      {"MusicCodec", &profile.musicCodecProfiles},
      {"SubtitleCodec", &profile.subtitleCodecProfiles},
  };
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    NameKeyedProfileMap<CodecProfile>* map = nullptr;
    for (const auto& [elementName, candidate] : kMaps) {
      // The element names in the table differ from each other, so at most one row matches and the
      // loop needs no early exit.
      if (name == elementName) map = candidate;
    }
    if (!map) {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", "readCodecProfiles", name.c_str());
      continue;
    }
    // A failure stops the read, but the records of earlier elements are already in the profile's
    // maps.
    if (!readCodecProfile(child, *map)) {
      Log::Printf(LogLevel::Error, "%s - Unable to read %s element", "readCodecProfiles", name.c_str());
      return false;
    }
  }
  return true;
}

bool readContainerProfiles(const XmlNode& element, ClientProfile& profile) {
  // Two pairs of names lead to the same map: Container with VideoContainer, and MusicContainer
  // with AudioContainer. A record under either name of a pair therefore replaces an earlier one
  // with the same container name.
  const std::pair<const char*, NameKeyedProfileMap<ContainerProfile>*> kMaps[] = {
      {"Container", &profile.videoContainerProfiles},      {"VideoContainer", &profile.videoContainerProfiles},
      {"MusicContainer", &profile.musicContainerProfiles}, {"AudioContainer", &profile.musicContainerProfiles},
      {"PhotoContainer", &profile.photoContainerProfiles},
  };
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    NameKeyedProfileMap<ContainerProfile>* map = nullptr;
    for (const auto& [elementName, candidate] : kMaps) {
      if (name == elementName) map = candidate;
    }
    if (!map) {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", "readContainerProfiles", name.c_str());
      continue;
    }
    // No message is added here, as the reader has already logged why it failed.
    if (!readContainerProfile(child, *map)) return false;
  }
  return true;
}

// Protocols are not divided by media kind, so a single element name and a single map are enough.
bool readProtocolProfiles(const XmlNode& element, ClientProfile& profile) {
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    if (name != "Protocol") {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", "readProtocolProfiles", name.c_str());
      continue;
    }
    if (!readProtocolProfile(child, profile.protocolProfiles)) return false;
  }
  return true;
}

bool readTranscodeTargetProfiles(const XmlNode& element, ClientProfile& profile) {
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    // Null stands for an unknown element, which is logged and skipped below. Only video and music
    // targets have such records.
    TranscodeTargetProfileList* list = name == "VideoTranscodeTarget"   ? &profile.videoTranscodeTargetProfiles
                                       : name == "MusicTranscodeTarget" ? &profile.musicTranscodeTargetProfiles
                                                                        : nullptr;
    if (!list) {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", "readTranscodeTargetProfiles", name.c_str());
      continue;
    }
    if (!readTranscodeTargetProfile(child, *list)) return false;
  }
  return true;
}

bool readDlnaMediaProfiles(const XmlNode& element, ClientProfile& profile) {
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    // Stays true for an unknown element, so that one is only warned about and the loop goes on.
    bool read = true;
    if (name == "DlnaVideoProfile") {
      read = readDlnaMediaProfile(child, DlnaKind::kVideo, profile.videoDlnaMediaProfiles);
    } else if (name == "DlnaMusicProfile") {
      read = readDlnaMediaProfile(child, DlnaKind::kMusic, profile.musicDlnaMediaProfiles);
    } else if (name == "DlnaPhotoProfile") {
      read = readDlnaMediaProfile(child, DlnaKind::kPhoto, profile.photoDlnaMediaProfiles);
    } else {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", "readDlnaMediaProfiles", name.c_str());
    }
    // One check for the three kinds, reached after whichever reader ran. Records added by earlier
    // elements stay in their lists.
    if (!read) {
      Log::Printf(LogLevel::Error, "%s - Unable to read PN element", "readDlnaMediaProfiles");
      return false;
    }
  }
  return true;
}

}  // namespace profile_reader
