// The searches over a profile's conversion targets, target profiles and DLNA
// media profiles.
#include "client_profiles/ClientProfile.h"
#include "client_profiles/LimitationEvaluation.h"
#include "server_client/AttributeHelpers.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

// The mask and protocol test comes first, so limitations are judged, and their refusals logged,
// only for a target that could serve this request at all.
bool TranscodeAudioVideoProfile::accepts(int32_t contextBit, std::string_view wantedProtocol,
                                         const MediaInformation& selection) const {
  if (!opensFor(contextBit, wantedProtocol)) return false;
  // LimitationsApply answers true when the selection is refused, hence the negation. The judging
  // is not quiet here, so the log can show why a target was passed over.
  return !LimitationsApply(limitations, /*forTranscode=*/true, /*forDirectPlay=*/false, selection, /*quiet=*/false);
}

// A target whose context is -1 has every bit set and passes for streaming (1) and static (2)
// alike; one with context 2 asked for bit 1 gives 2 & 1 = 0 and is refused. A `contextBit` of 0
// matches no target.
bool TranscodeAudioVideoProfile::opensFor(int32_t contextBit, std::string_view wantedProtocol) const {
  return (context & contextBit) != 0 && MatchesWildcard(protocol, wantedProtocol);
}

std::shared_ptr<const TranscodeAudioVideoProfile> FindTranscodeTarget(const TranscodeTargetList& targets,
                                                                      int32_t contextBit, std::string_view protocol,
                                                                      const MediaInformation& selection) {
  for (const auto& target : targets) {
    // List order is priority: the first acceptance ends the search, and targets tried before it
    // may already have logged their refusals. Null entries are passed over.
    if (target && target->accepts(contextBit, protocol, selection)) return target;
  }
  return nullptr;
}

namespace {

// Gives the address of the list's own shared pointer, so one caller can copy it and the other can
// read through it without touching the reference count. The address holds only while the list is
// unchanged.
const std::shared_ptr<const TranscodeTargetProfile>* FindTargetProfileEntry(const TranscodeTargetProfileList& profiles,
                                                                            int32_t contextBit,
                                                                            std::string_view protocol) {
  for (const auto& profile : profiles) {
    if (profile && (profile->context & contextBit) != 0 && MatchesWildcard(profile->protocol, protocol)) {
      return &profile;
    }
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const TranscodeTargetProfile> FindTranscodeTargetProfile(const TranscodeTargetProfileList& profiles,
                                                                         int32_t contextBit,
                                                                         std::string_view protocol) {
  const auto* entry = FindTargetProfileEntry(profiles, contextBit, protocol);
  // Copying the entry shares ownership, so the result stays valid after the list is gone.
  return entry ? *entry : nullptr;
}

const TranscodeTargetProfile* FindTranscodeTargetProfileRecord(const TranscodeTargetProfileList& profiles,
                                                               int32_t contextBit, std::string_view protocol) {
  const auto* entry = FindTargetProfileEntry(profiles, contextBit, protocol);
  // Borrowed: the caller must keep the list's record alive while using this pointer.
  return entry ? entry->get() : nullptr;
}

std::shared_ptr<const DlnaMediaProfile> FindDlnaMediaProfile(const DlnaMediaProfileList& profiles, bool forTranscode,
                                                             bool forDirectPlay, const MediaInformation& selection) {
  // Read in place: every resource of every listed item is matched here.
  const std::string_view container = GetAttributeView(selection.part.get(), "container");
  const std::string_view codec = GetAttributeView(selection.videoStream.get(), "codec");
  const std::string_view audioCodec = GetAttributeView(selection.audioStream.get(), "codec");
  // Names are compared byte for byte, so "MP4" does not fit "mp4". Only "*" fits everything; an
  // empty name fits only an empty attribute.
  const auto fits = [](const std::string& name, std::string_view wanted) { return name == "*" || name == wanted; };
  for (const auto& profile : profiles) {
    if (!profile || !fits(profile->container, container) || !fits(profile->codec, codec) ||
        !fits(profile->audioCodec, audioCodec)) {
      continue;
    }
    // A refused profile does not end the search: a later one with the same names may still fit.
    // The names are tested first because they are cheaper than judging limitations.
    if (!LimitationsApply(profile->limitations, forTranscode, forDirectPlay, selection, /*quiet=*/true)) return profile;
  }
  return nullptr;
}
