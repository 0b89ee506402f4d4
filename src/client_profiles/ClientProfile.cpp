/*
 * Answers whether a client can play a given combination directly, and describes the client in one
 * capability string. The direct-play tests walk the profile's entry lists and share the small
 * matching helpers, which differ in whether a listed "*" counts. The capability string is built
 * from the same video entries plus the codec limitations, then cached under a mutex. The tests
 * take no lock, so the lists must be complete before the profile is shared.
 */
#include "client_profiles/ClientProfile.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/text/StringUtils.h"

namespace {

// The value of the first upper-bound rule on `property` in `limitations`, ""
// when there is none.
std::string UpperLimit(const ProfileLimitationList& limitations, uint32_t scope, std::string_view property) {
  const auto limitation = FindLimitation(limitations, scope, kUpperBoundOperators, property);
  return limitation ? limitation->value : std::string();
}

// `text` without control characters: profile texts end up in a request
// header, where a line break would start a header of its own.
std::string HeaderSafe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned value matters: where char is signed, bytes from 0x80 up, as in UTF-8 text,
    // would be negative and dropped as control characters.
    if (byte >= 0x20 && byte != 0x7F) safe += c;
  }
  return safe;
}

// Changes A to Z only and does not depend on the locale; other bytes come back as they are.
char LowerAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Listed by name or by "*".
bool ListsOrAny(const std::vector<std::string>& names, std::string_view name) {
  return ListContains(names, name) || ListContains(names, "*");
}

}  // namespace

bool ListContains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool MatchesWildcard(std::string_view entryProtocol, std::string_view wantedProtocol) {
  // The wildcard works from either side. Otherwise "HTTP" equals "http", while "http" and "https"
  // already differ in length.
  if (entryProtocol == "*" || wantedProtocol == "*") return true;
  // Protocols are a few letters, matched for every entry a decision looks
  // at: compared here byte by byte, ignoring case (which also passes an
  // exact match), rather than by calls.
  if (entryProtocol.size() != wantedProtocol.size()) return false;
  for (std::size_t i = 0; i < entryProtocol.size(); ++i) {
    const char entry = entryProtocol[i];
    const char wanted = wantedProtocol[i];
    if (entry != wanted && LowerAsciiLetter(entry) != LowerAsciiLetter(wanted)) return false;
  }
  return true;
}

bool ClientProfile::hasVideoDirectPlayProfile(std::string_view protocol, std::string_view container,
                                              std::string_view videoCodec, std::string_view audioCodec,
                                              std::string_view subtitleCodec) const {
  // An empty wanted video codec is tested like any name; empty audio and
  // subtitle codecs mean the media has none.
  const auto skipped = [](std::string_view codec) { return codec == "*" || codec.empty(); };
  // One entry has to accept the whole combination; entries are not combined. With one entry for
  // mp4 and h264 and another for mkv and hevc, mkv with h264 is refused. A wanted container "*" is
  // not skipped like the codecs: it passes only where "*" is listed.
  return std::any_of(videoDirectPlayProfiles.begin(), videoDirectPlayProfiles.end(),
                     [&](const AudioVideoProfileEntry& entry) {
                       return MatchesWildcard(entry.protocol, protocol) && ListsOrAny(entry.containers, container) &&
                              (videoCodec == "*" || ListsOrAny(entry.videoCodecs, videoCodec)) &&
                              (skipped(audioCodec) || ListsOrAny(entry.audioCodecs, audioCodec)) &&
                              (skipped(subtitleCodec) || ListsOrAny(entry.subtitleCodecs, subtitleCodec));
                     });
}

bool ClientProfile::hasMusicDirectPlayProfile(std::string_view protocol, std::string_view container,
                                              std::string_view audioCodec) const {
  return std::any_of(musicDirectPlayProfiles.begin(), musicDirectPlayProfiles.end(),
                     [&](const AudioVideoProfileEntry& entry) {
                       // Unlike in the video test, an empty audio codec is not skipped: it passes
                       // only when "" or "*" is listed.
                       return MatchesWildcard(entry.protocol, protocol) && ListContains(entry.containers, container) &&
                              (audioCodec == "*" || ListsOrAny(entry.audioCodecs, audioCodec));
                     });
}

bool ClientProfile::hasPhotoDirectPlayProfile(std::string_view container) const {
  return std::any_of(photoDirectPlayProfiles.begin(), photoDirectPlayProfiles.end(),
                     [&](const AudioVideoProfileEntry& entry) { return ListContains(entry.containers, container); });
}

bool ClientProfile::hasSubtitleDirectPlayProfile(std::string_view protocol, std::string_view container,
                                                 std::string_view subtitleCodec) const {
  return std::any_of(subtitleDirectPlayProfiles.begin(), subtitleDirectPlayProfiles.end(),
                     [&](const AudioVideoProfileEntry& entry) {
                       // An empty subtitle codec is looked up like any name here, whereas the
                       // video test takes it to mean that there are no subtitles.
                       return MatchesWildcard(entry.protocol, protocol) && ListsOrAny(entry.containers, container) &&
                              (subtitleCodec == "*" || ListsOrAny(entry.subtitleCodecs, subtitleCodec));
                     });
}

std::string ClientProfile::getCapabilities() const {
  const std::lock_guard lock(capabilitiesMutex_);
  // An empty string marks "not built yet", which works because the built text always starts with
  // the protocols part. The lock is held while building, so threads calling at the same time wait
  // and get the same text. Changes to the profile after the first call do not reach the string.
  if (capabilities_.empty()) capabilities_ = buildCapabilities();
  return capabilities_;
}

std::string ClientProfile::buildCapabilities() const {
  std::string text = "protocols=http-streaming-video";

  // Stricter than the direct-play test: the protocol must be exactly "http" and h264 listed by
  // name. An entry with protocol "*" or video codec "*" is passed over, and without a fitting
  // entry only the protocols part is returned.
  const auto entry = std::find_if(
      videoDirectPlayProfiles.begin(), videoDirectPlayProfiles.end(),
      [](const AudioVideoProfileEntry& e) { return e.protocol == "http" && ListContains(e.videoCodecs, "h264"); });
  if (entry == videoDirectPlayProfiles.end()) return text;

  std::string level = "41";
  std::string height = "1080";
  // An exact lookup: the "*" profile's limits are not the h264 limits.
  if (const auto h264 = videoCodecProfiles.find("h264"); h264 != videoCodecProfiles.end() && h264->second) {
    const auto& limitations = h264->second->limitations;
    if (const auto rule = FindLimitation(limitations, LimitationScope::kVideo, kUpperBoundOperators, "level")) {
      level = rule->value;
    }
    if (const auto rule = FindLimitation(limitations, LimitationScope::kVideo, kUpperBoundOperators, "height")) {
      height = rule->value;
    }
  }
  // Doubled braces print as single ones. A height limit of 720 and a level limit of 40 give
  // ";videoDecoders=h264{profile:high&resolution:720&level:40}".
  text +=
      fmt::format(";videoDecoders=h264{{profile:high&resolution:{}&level:{}}}", HeaderSafe(height), HeaderSafe(level));

  std::string audio;
  for (size_t i = 0; i < entry->audioCodecs.size(); ++i) {
    const std::string& codec = entry->audioCodecs[i];
    if (i > 0) audio += ',';
    audio += HeaderSafe(codec);
    // Looked up by the name as listed, not by the cleaned text that goes into the string.
    const auto profile = videoAudioCodecProfiles.find(codec);
    if (profile == videoAudioCodecProfiles.end() || !profile->second) continue;
    const std::string bitrate =
        HeaderSafe(UpperLimit(profile->second->limitations, LimitationScope::kAudio, "bitrate"));
    const std::string channels =
        HeaderSafe(UpperLimit(profile->second->limitations, LimitationScope::kAudio, "channels"));
    // Without a known limit the braces are left out too. For aac limited to 2 channels and ac3
    // without limits, the list reads "aac{channels:2},ac3".
    if (bitrate.empty() && channels.empty()) continue;
    audio += '{';
    if (!bitrate.empty()) audio += "bitrate:" + bitrate;
    if (!bitrate.empty() && !channels.empty()) audio += '&';
    if (!channels.empty()) audio += "channels:" + channels;
    audio += '}';
  }
  if (!audio.empty()) text += ";audioDecoders=" + audio;
  return text;
}
