// How a subtitle stream reaches the client: played as it is, or given a
// subtitle format inside the converted output, in a separate file or in
// segments beside a segmented stream.
#include "media_decisions/SubtitleDecisions.h"

#include <string>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/LimitationEvaluation.h"
#include "client_profiles/LimitationScope.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/text/StringUtils.h"
#include "media_decisions/DecisionLog.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "media_decisions/StreamLimitationChecks.h"
#include "media_decisions/SubtitleFormatRules.h"
#include "server_client/StreamSelection.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// Picks subtitle formats for conversion and answers whether a subtitle plays unconverted. The two
// Choose functions find a conversion target, walk its container and codec pairs, and let a
// callback keep or replace the result; the decide members gate that choice by the subtitles mode
// and write it into the decision. A decide member that returns false has left the decision
// untouched, so another route can be tried with the same object. The canDirectPlay members use no
// conversion target: they test the stream's limitations, then look for a direct-play profile.
bool IsEmbeddedInVideo(const TarnStream& stream) {
  int32_t value = 0;
  return stream.get("embeddedInVideo", value) && value != 0;
}

// Whether a rule of the subtitle codec profile for `codec` refuses `stream`
// as a conversion.
bool CodecProfileRefuses(const MediaDecisionContext& context, const std::string& codec,
                         const std::shared_ptr<TarnStream>& stream) {
  // A codec without a profile record is not refused. clientProfile is dereferenced unchecked here
  // and in the target lookup, so callers must test it first, as both Choose functions do.
  const auto* profile = FindProfileRecordByName(context.clientProfile->subtitleCodecProfiles, codec);
  return profile && AnyLimitationApplies(profile->limitations, LimitationScope::kSubtitle, true, false, stream,
                                         context.title);
}

// Walks the target's containers (outer) and subtitle codecs (inner) and
// offers each fitting pair to `take`, which keeps or replaces the result.
template <typename Take>
void ForEachFittingSubtitleTarget(const MediaDecisionContext& context, const TranscodeAudioVideoProfile& target,
                                  const std::shared_ptr<TarnStream>& stream, Take&& take) {
  const std::string format = stream->getFormat();
  const int32_t advanced = context.settings ? context.settings->advancedSubtitles : 0;
  const bool embeddedInVideo = IsEmbeddedInVideo(*stream);
  // The walk does not stop at a fit, which is what lets a later pair replace an earlier one.
  // Containers a, b with codecs x, y are offered as a/x, a/y, b/x, b/y.
  for (const std::string& container : target.target.containers) {
    for (const std::string& codec : target.target.subtitleCodecs) {
      if (CodecProfileRefuses(context, codec, stream)) continue;
      if (!SubtitleFormatFitsContainer(format, container, codec, advanced, embeddedInVideo)) continue;
      take(container, codec, format);
    }
  }
}

std::shared_ptr<const TranscodeAudioVideoProfile> SubtitleTranscodeTarget(const MediaDecisionContext& context,
                                                                          const MediaInformation& selection,
                                                                          std::string_view protocol) {
  // The object has to be named so that it lives until the search has returned; a temporary would
  // be gone before the search began.
  const AlwaysWrittenLinesScope targetTests;
  return context.findRecordTarget(context.clientProfile->subtitleTranscodeTargets, protocol, selection);
}

}  // namespace

std::shared_ptr<AudioVideoProfile> ChooseEmbeddedSubtitleTarget(const MediaDecisionContext& context,
                                                                const std::shared_ptr<TarnMedia>& media,
                                                                const std::shared_ptr<TarnPart>& part,
                                                                const std::shared_ptr<TarnStream>& stream) {
  if (!context.clientProfile || !part || !stream) return nullptr;
  const MediaInformation selection(media, part);
  std::shared_ptr<const TranscodeAudioVideoProfile> target;
  {
    const AlwaysWrittenLinesScope targetTests;
    // The forced target is taken whenever it accepts the part; otherwise the profile's own list is
    // searched, for the context's protocol.
    if (context.forcedTargetAccepts(&context.clientProfile->videoTranscodeTargets, selection)) {
      target = context.recordForcedTarget();
    } else {
      target = context.findRecordTarget(context.clientProfile->videoTranscodeTargets, context.protocol, selection);
    }
  }
  if (!target) return nullptr;

  std::shared_ptr<AudioVideoProfile> result;
  ForEachFittingSubtitleTarget(
      context, *target, stream, [&](const std::string& container, const std::string& codec, const std::string& format) {
        // The first fit, unless a later one is the richer "ass" (while the
        // result does not keep the format as it is) or keeps the format.
        const bool takeOver = !result || (codec == "ass" && result->subtitleCodec != format) || codec == format ||
                              codec == "*";
        // Take an "srt" stream with all pairs fitting. Codecs mov_text, ass, srt end with srt,
        // each replacing the one before; srt, ass also ends with srt, because ass does not
        // displace a kept format. With several containers, the last one that offers srt wins,
        // since codec == format takes over each time.
        if (!takeOver) return;
        // The wildcard is replaced by the real format, so the copy test in decideEmbeddedSubtitle
        // sees equal names.
        result = AudioVideoProfile::MakeSubtitle(target->protocol, container, codec == "*" ? format : codec);
      });
  return result;
}

std::shared_ptr<AudioVideoProfile> ChooseSubtitleDeliveryTarget(const MediaDecisionContext& context,
                                                                const std::shared_ptr<TarnMedia>& media,
                                                                const std::shared_ptr<TarnPart>& part,
                                                                const std::shared_ptr<TarnStream>& stream,
                                                                std::string_view protocol) {
  if (!context.clientProfile || !part || !stream) return nullptr;
  const auto target = SubtitleTranscodeTarget(context, MediaInformation(media, part), protocol);
  if (!target) return nullptr;

  std::shared_ptr<AudioVideoProfile> result;
  ForEachFittingSubtitleTarget(context, *target, stream,
                               [&](const std::string& container, const std::string& codec, const std::string&) {
                                 // Unlike the embedded choice, this gives no preference to the
                                 // stream's own format: for an "srt" stream, fitting codecs srt,
                                 // ass end with ass, and the subtitle is then transcoded. Among
                                 // several "ass" pairs the last one wins.
                                 if (result && codec != "ass") return;
                                 result = AudioVideoProfile::MakeSubtitle(std::string(protocol), container, codec);
                               });
  return result;
}

bool MediaDecisionContext::canDirectPlayEmbeddedSubtitle(const std::shared_ptr<TarnMedia>& media,
                                                         const std::shared_ptr<TarnPart>& part,
                                                         const std::shared_ptr<TarnStream>& stream,
                                                         std::string_view protocol, std::string_view container,
                                                         std::string_view videoCodec,
                                                         std::string_view audioCodec) const {
  if (!clientProfile || !stream) return false;
  // The limitations come first and a nonzero code settles the answer, so a matching profile cannot
  // override a rule. Just the code is read from the result, hence kCodeOnly.
  if (CheckStreamLimitations(*this, LimitationScope::kAll, true, media, part, stream, container, nullptr, nullptr,
                             ReasonUse::kCodeOnly)
          .code != 0) {
    return false;
  }
  return clientProfile->hasVideoDirectPlayProfile(protocol, container, videoCodec, audioCodec, stream->getFormat());
}

bool MediaDecisionContext::canDirectPlaySidecarSubtitle(const std::shared_ptr<TarnMedia>& media,
                                                        const std::shared_ptr<TarnPart>& part,
                                                        const MediaStreamDecisionInfo& decision,
                                                        std::string_view protocol) const {
  if (!clientProfile || !part || !decision.stream) return false;
  // The container is derived from the subtitle stream and the part, not passed in by the caller,
  // and the rules and the profile are both tested against this one value.
  const std::string container = decision.stream->getSubtitleContainer(*part);
  if (CheckStreamLimitations(*this, LimitationScope::kAll, true, media, part, decision.stream, container, nullptr,
                             nullptr, ReasonUse::kCodeOnly)
          .code != 0) {
    return false;
  }
  return clientProfile->hasSubtitleDirectPlayProfile(protocol, container, decision.stream->getFormat());
}

bool MediaDecisionContext::decideSidecarSubtitle(const std::shared_ptr<TarnMedia>& media,
                                                 const std::shared_ptr<TarnPart>& part,
                                                 MediaStreamDecisionInfo& decision) const {
  const int32_t mode = subtitlesMode();
  if (mode != MediaSettings::kSubtitlesAuto && mode != MediaSettings::kSubtitlesSidecar) return false;
  auto chosen = ChooseSubtitleDeliveryTarget(*this, media, part, decision.stream, "http");
  // An empty choice also covers a missing profile, part or stream, so the stream can be
  // dereferenced after this line.
  if (!chosen) return false;
  const std::string format = decision.stream->getFormat();
  // Case is ignored, so "SRT" against "srt" is a copy. The codec must be read before the move
  // below empties chosen.
  decision.decision = EqualsIgnoringAsciiCase(format, chosen->subtitleCodec) ? MediaStreamDecisionInfo::kCopy
                                                                             : MediaStreamDecisionInfo::kTranscode;
  decision.location = options.subtitlesOnly ? 0 : 1;
  // The choice returns a format without the target record it came from, so the lookup is repeated
  // with the same arguments.
  decision.transcodeTarget = SubtitleTranscodeTarget(*this, MediaInformation(media, part), "http");
  decision.target = std::move(chosen);
  return true;
}

bool MediaDecisionContext::decideEmbeddedSubtitle(const std::shared_ptr<TarnMedia>& media,
                                                  const std::shared_ptr<TarnPart>& part,
                                                  MediaStreamDecisionInfo& decision) const {
  const int32_t mode = subtitlesMode();
  // Only these three modes are turned away, so a value outside the known modes would go on like
  // auto and embedded; the other two decide members list the modes they accept instead.
  if (mode == MediaSettings::kSubtitlesBurn || mode == MediaSettings::kSubtitlesSidecar ||
      mode == MediaSettings::kSubtitlesSegmented) {
    return false;
  }
  auto chosen = ChooseEmbeddedSubtitleTarget(*this, media, part, decision.stream);
  if (!chosen) return false;
  const std::string format = decision.stream->getFormat();
  const std::string& codec = chosen->subtitleCodec;
  bool copy = EqualsIgnoringAsciiCase(format, codec) || codec == "*";
  // A subtitle carried inside the video bitstream is copied when the target
  // names its "_embedded" form.
  if (!copy && IsEmbeddedInVideo(*decision.stream)) copy = format + "_embedded" == codec;
  decision.decision = copy ? MediaStreamDecisionInfo::kCopy : MediaStreamDecisionInfo::kTranscode;
  decision.location = 0;
  // transcodeTarget is not written on this route, unlike on the other two, so it keeps whatever
  // the decision held before.
  decision.target = std::move(chosen);
  return true;
}

bool MediaDecisionContext::decideSegmentedSubtitle(const std::shared_ptr<TarnMedia>& media,
                                                   const std::shared_ptr<TarnPart>& part,
                                                   MediaStreamDecisionInfo& decision,
                                                   std::string_view protocol) const {
  const int32_t mode = subtitlesMode();
  // Embedded and burn modes stop here. Auto mode passes the gates of all three decide members, so
  // the mode alone does not choose between them.
  if (mode != MediaSettings::kSubtitlesAuto && mode != MediaSettings::kSubtitlesSidecar &&
      mode != MediaSettings::kSubtitlesSegmented) {
    return false;
  }
  // The protocol has to be the same here and in the lookup below, or transcodeTarget might not be
  // the record that the chosen format came from.
  auto chosen = ChooseSubtitleDeliveryTarget(*this, media, part, decision.stream, protocol);
  if (!chosen) return false;
  decision.decision = EqualsIgnoringAsciiCase(decision.stream->getFormat(), chosen->subtitleCodec)
                          ? MediaStreamDecisionInfo::kCopy
                          : MediaStreamDecisionInfo::kTranscode;
  decision.location = 2;
  decision.transcodeTarget = SubtitleTranscodeTarget(*this, MediaInformation(media, part), protocol);
  decision.target = std::move(chosen);
  return true;
}
