// The direct-play entries and conversion targets of a client profile.
#include "client_profiles/ProfileReaderParts.h"
#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"
#include "foundation/xml/Xml.h"

namespace profile_reader {
namespace {

// Decides which attributes readAudioVideoProfile reads and requires, and which list ListOfKind
// picks.
enum class EntryKind { kVideo, kMusic, kPhoto, kSubtitle };

struct EntryElement {
  const char* name;
  EntryKind kind;
};

// One table serves direct-play entries and conversion targets, since both use the same element
// names. Names are compared exactly, so "videoprofile" is not found.
constexpr EntryElement kEntryElements[] = {
    {"VideoProfile", EntryKind::kVideo},
    {"MusicProfile", EntryKind::kMusic},
    {"PhotoProfile", EntryKind::kPhoto},
    {"SubtitleProfile", EntryKind::kSubtitle},
};

// The pointer refers into the constant table, so callers do not own it. Null means an unknown
// element, which both callers log and skip instead of failing the read.
const EntryElement* FindEntryElement(const std::string& name) {
  for (const EntryElement& element : kEntryElements) {
    if (name == element.name) return &element;
  }
  return nullptr;
}

// The first of the named attributes that is not empty, "" when none is.
std::string FirstAttribute(const XmlNode& element, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = element.getAttribute(name);
    if (!value.empty()) return value;
  }
  return {};
}

// Returns false in every case, so a reader can log the gap and fail in one return statement.
bool Missing(const char* attribute) {
  Log::Printf(LogLevel::Error, "%s - Missing %s attribute", "readAudioVideoProfile", attribute);
  return false;
}

// The attributes of one entry, by kind: which are read, with which
// fall-backs, and which are required.
bool readAudioVideoProfile(const XmlNode& element, EntryKind kind, AudioVideoProfileEntry& entry) {
  entry.protocol = element.getAttribute("protocol");
  if (entry.protocol.empty()) entry.protocol = "http";

  const std::string containers = element.getAttribute("container");
  if (containers.empty()) return Missing("container");
  entry.containers = splitList(containers);

  // The bare "codec" stands in for "videoCodec" on video entries only. On a music entry it names
  // audio codecs: codec "mp3" there ends up in audioCodecs and adds nothing to videoCodecs.
  const std::string videoCodecs =
      kind == EntryKind::kVideo ? FirstAttribute(element, {"videoCodec", "codec"}) : element.getAttribute("videoCodec");
  // A photo entry can pass with a container alone, as neither this check nor a later one asks it
  // for a codec.
  if (kind == EntryKind::kVideo && videoCodecs.empty()) return Missing("videoCodec");
  entry.videoCodecs = splitList(videoCodecs);

  if (kind == EntryKind::kVideo || kind == EntryKind::kMusic) {
    // For video the bare "codec" already counts as the video codec, so it is no fall-back here: a
    // video entry with codec "h264" and no "audioCodec" fails.
    const std::string audioCodecs = kind == EntryKind::kVideo ? element.getAttribute("audioCodec")
                                                              : FirstAttribute(element, {"audioCodec", "codec"});
    if (audioCodecs.empty()) return Missing("audioCodec");
    entry.audioCodecs = splitList(audioCodecs);
  }

  if (kind == EntryKind::kVideo) {
    // Optional for video, so no check follows. The bare "codec" is left out because it means the
    // video codec on this kind.
    entry.subtitleCodecs = splitList(FirstAttribute(element, {"subtitleCodec", "subtitleFormat"}));
  } else if (kind == EntryKind::kSubtitle) {
    const std::string subtitleCodecs = FirstAttribute(element, {"subtitleCodec", "subtitleFormat", "codec"});
    if (subtitleCodecs.empty()) return Missing("subtitleCodec");
    entry.subtitleCodecs = splitList(subtitleCodecs);
  }
  return true;
}

// A template, so the same choice works on direct-play lists and on conversion-target lists. The
// result refers to the caller's own list, so adding to it changes the profile.
template <typename List>
List& ListOfKind(EntryKind kind, List& video, List& music, List& photo, List& subtitle) {
  switch (kind) {
    case EntryKind::kVideo:
      return video;
    case EntryKind::kMusic:
      return music;
    case EntryKind::kPhoto:
      return photo;
    case EntryKind::kSubtitle:
      break;
  }
  return subtitle;
}

// Flags are only ever raised here. A word that is absent leaves its flag as it was, so repeated
// settings add up instead of replacing each other.
void readSwitchWords(const std::string& name, const std::string& value, const char* first, bool& firstFlag,
                     const char* second, bool& secondFlag) {
  for (const std::string& word : splitList(value)) {
    if (word == first) {
      firstFlag = true;
    } else if (word == second) {
      secondFlag = true;
    } else {
      Log::Printf(LogLevel::Warn, "%s - Unrecognized switch value for setting %s: %s", "ApplyTranscodeProfileSetting",
                  name.c_str(), word.c_str());
    }
  }
}

// Nothing in here fails the read: an unknown setting name is logged and the target stays as it
// was. Setting names are compared in lower case, while the warnings show the name as written.
void ApplyTranscodeProfileSetting(TranscodeAudioVideoProfile& target, const std::string& name,
                                  const std::string& value) {
  constexpr const char* kPrefix = "ApplyTranscodeProfileSetting";
  const std::string lower = ToLower(name);
  // Clears the bit as well as setting it, so when a setting is repeated the last one wins.
  const auto setFlag = [&target](uint32_t flag, bool on) {
    if (on) {
      target.transcodeFlags |= flag;
    } else {
      target.transcodeFlags &= ~flag;
    }
  };
  // Settings that are on only for the word "true", without a warning.
  static constexpr std::pair<const char*, uint32_t> kQuietFlags[] = {
      {"breaknonkeyframes", TranscodeFlag::kBreakNonKeyframes},
      {"hlselideextxstart", TranscodeFlag::kHlsElideExtXStart},
      {"skipaudiobeforestart", TranscodeFlag::kSkipAudioBeforeStart},
      {"forcetranscodesforlive", TranscodeFlag::kForceTranscodesForLive},
      {"copymatroskaattachments", TranscodeFlag::kCopyMatroskaAttachments},
      {"includemapinemptyvtt", TranscodeFlag::kIncludeMapInEmptyVTT},
      {"forcezerobyteemptysegment", TranscodeFlag::kForceZeroByteEmptySegment},
  };
  for (const auto& [settingName, flag] : kQuietFlags) {
    // Any value other than "true" in some letter case clears the flag: "TRUE" turns it on, "1"
    // turns it off. The return keeps a name handled here from reaching the unrecognized-name
    // warning at the end of the chain below.
    if (lower == settingName) return setFlag(flag, ToLower(value) == "true");
  }

  if (lower == "videoencodeflags") {
    target.videoEncodeFlags = value;
  } else if (lower == "subtitlesize") {
    parseIntSetting(name, value, target.subtitleSize);
  } else if (lower == "audiosyncflags") {
    parseIntSetting(name, value, target.audioSyncFlags);
  } else if (lower == "mpegtsm2tsmode") {
    setFlag(TranscodeFlag::kMpegtsM2tsMode, parseBool(name, value));
  } else if (lower == "estimatecontentlength") {
    setFlag(TranscodeFlag::kEstimateContentLength, parseBool(name, value));
  } else if (lower == "generatedummyaudiostreams") {
    setFlag(TranscodeFlag::kGenerateDummyAudioStreams, parseBool(name, value));
  } else if (lower == "chromasubsampling") {
    // The position in this table is the number stored, so the order must not change: "4:2:0" is
    // stored as 1.
    static constexpr const char* kChroma[] = {"4:1:1", "4:2:0", "4:2:2", "4:4:4"};
    // Set before the search, so a text that is not in the table gives 3, the same as "4:4:4".
    target.chromaSubsampling = 3;
    for (int32_t i = 0; i < 4; ++i) {
      if (value == kChroma[i]) target.chromaSubsampling = i;
    }
  } else if (lower == "transcodeseekoffering") {
    static constexpr std::pair<const char*, uint32_t> kSeek[] = {
        {"none", 0},
        {"bytes", TranscodeFlag::kSeekBytes},
        {"time", TranscodeFlag::kSeekTime},
        {"all", TranscodeFlag::kSeekMask},
    };
    for (const auto& [word, bits] : kSeek) {
      if (value != word) continue;
      // The old seek bits are cleared first, so a later setting replaces an earlier one and
      // "none", which adds no bits, switches seeking off. An unrecognized word never gets here and
      // leaves the flags unchanged.
      target.transcodeFlags = (target.transcodeFlags & ~TranscodeFlag::kSeekMask) | bits;
      return;
    }
    Log::Printf(LogLevel::Warn, "%s - Unrecognized value for setting %s: %s", kPrefix, name.c_str(), value.c_str());
  } else if (lower == "hlsextramultichannelaudiostream") {
    target.hlsExtraMultiChannelAudioStream = value;
  } else if (lower == "videoparameterswitching") {
    readSwitchWords(name, value, "resolution", target.videoSwitchOnResolution, "config", target.videoSwitchOnConfig);
  } else if (lower == "audioparameterswitching") {
    readSwitchWords(name, value, "channel", target.audioSwitchOnChannel, "config", target.audioSwitchOnConfig);
  } else {
    Log::Printf(LogLevel::Warn, "%s - Unrecognized setting name %s", kPrefix, name.c_str());
  }
}

// The children of one conversion target: its settings and limitations.
bool readTranscodeProfileSettings(const XmlNode& element, TranscodeAudioVideoProfile& target) {
  constexpr const char* kPrefix = "readTranscodeProfileSettings";
  // Children are applied in document order, which decides the outcome when two settings write the
  // same field.
  for (const XmlNode& child : element.getChildElements()) {
    const std::string childName = child.getName();
    if (childName == "Setting") {
      std::string name;
      std::string value;
      if (!readSetting(child, name, value)) {
        Log::Printf(LogLevel::Error, "%s - Unable to read Setting element", kPrefix);
        return false;
      }
      ApplyTranscodeProfileSetting(target, name, value);
    } else if (childName == "Limitations") {
      // Appends to the target's list, so several Limitations elements add up.
      if (!readLimitations(child, target.limitations)) return false;
    } else {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element '%s'", kPrefix, childName.c_str());
    }
  }
  return true;
}

}  // namespace

// Entries go into the profile one by one. When a later element fails, those before it are already
// in the lists, so the profile is only complete if the result is true.
bool readMediaProfiles(const XmlNode& element, ClientProfile& profile) {
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    const EntryElement* known = FindEntryElement(name);
    if (!known) {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", "readMediaProfiles", name.c_str());
      continue;
    }
    // A fresh entry for each element, because readAudioVideoProfile leaves the fields that a kind
    // does not use untouched.
    AudioVideoProfileEntry entry;
    if (!readAudioVideoProfile(child, known->kind, entry)) {
      Log::Printf(LogLevel::Error, "%s - Unable to read %s element", "readMediaProfiles", name.c_str());
      return false;
    }
    // The four lists have the same type, so swapped arguments would compile and file entries under
    // the wrong kind. Keep the order video, music, photo, subtitle.
    ListOfKind(known->kind, profile.videoDirectPlayProfiles, profile.musicDirectPlayProfiles,
               profile.photoDirectPlayProfiles, profile.subtitleDirectPlayProfiles)
        .push_back(std::move(entry));
  }
  return true;
}

bool readTranscodeTargets(const XmlNode& element, ClientProfile& profile) {
  constexpr const char* kPrefix = "readTranscodeTargets";
  for (const XmlNode& child : element.getChildElements()) {
    const std::string name = child.getName();
    const EntryElement* known = FindEntryElement(name);
    if (!known) {
      Log::Printf(LogLevel::Warn, "%s - unrecognized element %s", kPrefix, name.c_str());
      continue;
    }
    // Stays at kAll unless getTranscodeContext changes it. A false result ends the whole read, not
    // just this target.
    int32_t context = TranscodeContext::kAll;
    if (!getTranscodeContext(child.getAttribute("context"), context)) return false;
    // The protocol is read twice: here for the target itself, and by readAudioVideoProfile for the
    // entry inside it. Both use "http" as the fall-back, and the two should stay alike.
    auto target = std::make_shared<TranscodeAudioVideoProfile>(context, child.getAttribute("protocol", "http"),
                                                               child.getAttribute("id"));
    // The settings are read only once the attributes were accepted. The target joins the profile
    // after both succeed, so a half-read one is dropped with its pointer.
    if (!readAudioVideoProfile(child, known->kind, target->target) || !readTranscodeProfileSettings(child, *target)) {
      Log::Printf(LogLevel::Error, "%s - Unable to read %s element", kPrefix, name.c_str());
      return false;
    }
    ListOfKind(known->kind, profile.videoTranscodeTargets, profile.musicTranscodeTargets, profile.photoTranscodeTargets,
               profile.subtitleTranscodeTargets)
        .push_back(std::move(target));
  }
  return true;
}

}  // namespace profile_reader
