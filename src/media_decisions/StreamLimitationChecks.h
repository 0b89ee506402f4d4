// Whether the limitations of a client profile refuse one stream of a part:
// those of its container profile, its codec profile (and an extra codec
// profile, such as a conversion target's), the protocol profile and the
// client's settings, judged with EvaluateLimitations.
//
// Threading: no state; any thread. Reads the context's item, profile and
// settings; the only side effect is logging.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "client_profiles/DecisionReason.h"
#include "client_profiles/LimitationEvaluation.h"
#include "client_profiles/ProfileLimitation.h"

struct CodecProfile;
struct ContainerProfile;
struct ProtocolProfile;
struct MediaDecisionContext;
class TarnMedia;
class TarnPart;
class TarnStream;

// What the limitation checks of the streams of one part share: the profile
// records of the part's container and of the requested protocol, each looked
// up once, and the part-wide rules already found clear (PartWideRuleOutcomes).
// Answers are those of checks without it. REQUIRES: used for one context,
// media and part, which stay unchanged meanwhile.
struct SharedPartChecks {
  PartWideRuleOutcomes partWideRules;
  // The container record for streams other than subtitles, for the
  // container named `containerName`.
  bool containerKnown = false;
  std::string_view containerName;
  const ContainerProfile* containerProfile = nullptr;
  bool protocolKnown = false;
  const ProtocolProfile* protocolProfile = nullptr;
};

// What one limitation check of a stream wrote, for a caller that may have to
// make the same check again.
struct CheckLines {
  // Something other than a refusing rule's lines may have been written (an
  // attribute or a value that does not read as a number, a missing codec).
  bool otherLines = false;
  // The refusing rule's lines, when a rule about one object refused.
  RefusalLines refusal;
};

// The context of the value adjustments of one stream decision: the
// context's client profile and settings limitations (both borrowed from
// `context`: the scope must not outlive it), item kind (0 without an item)
// and requested protocol.
LimitationScope MakeLimitationScope(const MediaDecisionContext& context,
                                    std::shared_ptr<const TranscodeTargetProfile> targetProfile, bool forTranscode);

// ReasonCodecUnavailable (2003) when the stream has no codec
// (TarnStream::getCodec), with the DEBUG line "MDE: <title>: codec is
// unavailable for analysis" unless the options are quiet; otherwise
// EvaluateStreamLimitations. `scopeMask` is a LimitationScope mask
// (LimitationScope::kAll for every scope). `extraCodecProfile` may be empty.
// With ReasonUse::kCodeOnly a refusing limitation gives a reason without its
// text (the same lines are logged). `lines` (optional) records what the check
// wrote: a check with code 0 and no other lines wrote nothing, and one that a
// known refusal ended wrote only that rule's lines, so the same check again
// would write only those (WriteRefusalLines) and give the same answer.
DecisionReason CheckStreamLimitations(const MediaDecisionContext& context, uint32_t scopeMask, bool directPlay,
                                      const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                                      const std::shared_ptr<TarnStream>& stream, std::string_view container,
                                      const std::shared_ptr<const CodecProfile>& extraCodecProfile = nullptr,
                                      SharedPartChecks* shared = nullptr, ReasonUse use = ReasonUse::kText,
                                      CheckLines* lines = nullptr);

// The first refusing reason (code 0 when none) of, in order: the container
// profile of `container` for the item's kind (video containers for video
// items, but none for their subtitle streams; music containers for tracks;
// photo containers for every other kind), the codec profile of the stream by
// its type, `extraCodecProfile`, the protocol profile of the requested
// protocol and the settings limitations. Over HLS from a source other than
// the library provider, an item without "genuineMediaAnalysis" is not
// checked at all (code 0). `stream` may be empty (no codec profile then).
// `shared` (optional) is shared by the checks of the streams of one part.
DecisionReason EvaluateStreamLimitations(const MediaDecisionContext& context, uint32_t scopeMask, bool directPlay,
                                         const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                                         const std::shared_ptr<TarnStream>& stream, std::string_view container,
                                         const std::shared_ptr<const CodecProfile>& extraCodecProfile = nullptr,
                                         SharedPartChecks* shared = nullptr);

// CheckStreamLimitations (every scope, direct play, `container`, no extra
// profile) for each stream in order; the first non-zero reason, else code 0.
DecisionReason EvaluateStreamListLimitations(const MediaDecisionContext& context,
                                             const std::shared_ptr<TarnMedia>& media,
                                             const std::shared_ptr<TarnPart>& part,
                                             const std::vector<std::shared_ptr<TarnStream>>& streams,
                                             std::string_view container, SharedPartChecks* shared = nullptr,
                                             ReasonUse use = ReasonUse::kText);

// EvaluateLimitations of `limitations` (not for a conversion) over a
// selection of the context's item, `media` and `part` in which only the slot
// of the stream's kind holds `stream`; quiet when the context has no title.
DecisionReason EvaluateLimitationList(const MediaDecisionContext& context, const ProfileLimitationList& limitations,
                                      uint32_t scopeMask, bool directPlay, const std::shared_ptr<TarnMedia>& media,
                                      const std::shared_ptr<TarnPart>& part, const std::shared_ptr<TarnStream>& stream);

// The part's streams (`selectedOnly`: its selected streams,
// TarnPart::selectedStreamList), in order, without subtitle streams when the
// context's settings say subtitles "none".
std::vector<std::shared_ptr<TarnStream>> StreamsWithoutExcludedSubtitles(const MediaDecisionContext& context,
                                                                         const TarnPart& part, bool selectedOnly);
