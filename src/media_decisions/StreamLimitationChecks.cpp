/*
 * Decides whether the rules of a client profile and of the settings refuse a stream, and returns
 * the first reason found. CheckStreamLimitations tests for a codec first and
 * EvaluateStreamLimitations does not; both then go through Evaluate, which picks the rule lists by
 * item kind, stream type, container and protocol and judges them one after another. The streams of
 * one part can pass the same SharedPartChecks, so that record lookups are not repeated. Two flags
 * travel along with the answer, telling a caller whether lines were logged besides those of a
 * refusal. MakeLimitationScope prepares the separate value adjustments from the same context.
 */
#include "media_decisions/StreamLimitationChecks.h"

#include <optional>
#include <string>
#include <string_view>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/LimitationEvaluation.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/MediaDecisionContext.h"
#include "server_client/AttributeHelpers.h"
#include "server_client/ItemType.h"
#include "server_client/StreamSelection.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// Gives 0 for a null stream. Evaluate relies on the 0 start value to notice a "streamType" text
// that did not read as a number.
int32_t StreamTypeOf(const std::shared_ptr<TarnStream>& stream) {
  int32_t type = 0;
  if (stream) stream->getStreamType(type);
  return type;
}

// Whether TarnStream::getCodec() is not empty, without copying it: a
// subtitle's "format" or "codec", another stream's "codec" (`codec`, the
// stream's "codec" as read by the caller).
bool HasCodec(const TarnStream& stream, std::string_view codec) {
  if (!codec.empty()) return true;
  return stream.streamTypeOr(-1) == kSubtitleStream && !stream.getView("format").empty();
}

// Over HLS the main server may describe a source it has not analysed itself;
// only a genuine analysis is worth judging. `readNumber` is set when the
// item's number is read (which logs a value that is not one).
bool SkipsUnanalysedHls(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                        bool& readNumber) {
  // Without a source container nothing is skipped and the rules are judged as usual.
  if (!context.sourceContainer || IsLibraryProvider(*context.sourceContainer)) return false;
  if (GetAttributeView(media.get(), "protocol") != "hls") return false;
  // Set before the read and whatever its outcome, even when there is no item to read from. The
  // flag may therefore report a line that was not written, but does not miss one.
  readNumber = true;
  int32_t genuine = 0;
  // Skips unless an item is there and its number reads as non-zero; a missing item, a missing
  // attribute and a 0 all count as not analysed.
  return !(context.item && context.item->get("genuineMediaAnalysis", genuine) && genuine != 0);
}

// The container profile judged for the item's kind; none for the subtitle
// streams of a video item, which never travel in the video's container as
// they are.
const ContainerProfile* ContainerProfileFor(const MediaDecisionContext& context, const ClientProfile& profile,
                                            int32_t streamType, std::string_view container) {
  // Without an item the kind is a default value, and a context that is not a video item then ends
  // at the photo containers unless that value equals Track.
  const ItemType kind = context.item ? context.item->itemType() : ItemType{};
  if (context.isVideoItem()) {
    if (streamType == kSubtitleStream) return nullptr;
    return FindProfileRecordByName(profile.videoContainerProfiles, container);
  }
  if (kind == ItemType::Track) return FindProfileRecordByName(profile.musicContainerProfiles, container);
  return FindProfileRecordByName(profile.photoContainerProfiles, container);
}

// ContainerProfileFor, looked up once per part for the streams other than
// subtitles when the checks of the part share `shared`.
const ContainerProfile* SharedContainerProfileFor(const MediaDecisionContext& context, const ClientProfile& profile,
                                                  int32_t streamType, std::string_view container,
                                                  SharedPartChecks* shared) {
  // Subtitles stay out of the shared record because a video item gives them no container profile.
  // Storing that null would hide the container's rules from the video and audio streams checked
  // next, and reading the stored record would apply those rules to a subtitle.
  if (!shared || streamType == kSubtitleStream) return ContainerProfileFor(context, profile, streamType, container);
  // The name is compared as well as the flag, so a check with another container looks its record
  // up again instead of taking the previous one. `containerName` is a view, so the text behind
  // `container` has to stay alive as long as `shared` is used.
  if (!shared->containerKnown || shared->containerName != container) {
    shared->containerProfile = ContainerProfileFor(context, profile, streamType, container);
    shared->containerName = container;
    shared->containerKnown = true;
  }
  return shared->containerProfile;
}

// A protocol without a record is a valid answer too. `protocolKnown` tells a stored null from a
// lookup not yet made, which the pointer alone could not.
const ProtocolProfile* ProtocolProfileFor(const MediaDecisionContext& context, const ClientProfile& profile,
                                          SharedPartChecks* shared) {
  if (!shared) return FindProfileRecordByName(profile.protocolProfiles, context.protocol);
  if (!shared->protocolKnown) {
    shared->protocolProfile = FindProfileRecordByName(profile.protocolProfiles, context.protocol);
    shared->protocolKnown = true;
  }
  return shared->protocolProfile;
}

// `knownCodec`: the stream's "codec" when the caller has read it already.
const CodecProfile* CodecProfileFor(const MediaDecisionContext& context, const ClientProfile& profile,
                                    const TarnStream& stream, int32_t streamType,
                                    std::optional<std::string_view> knownCodec) {
  // Subtitles are looked up by their format and ignore `knownCodec`, so a subtitle that has a
  // format but an empty codec still finds its profile. Audio has two maps, one for the sound of
  // video items and one for music.
  switch (streamType) {
    case kSubtitleStream:
      return FindProfileRecordByName(profile.subtitleCodecProfiles, stream.getFormat());
    case kAudioStream:
      return FindProfileRecordByName(
          context.isVideoItem() ? profile.videoAudioCodecProfiles : profile.musicCodecProfiles,
          knownCodec ? *knownCodec : context.streamCodec(stream));
    case kVideoStream:
      return FindProfileRecordByName(profile.videoCodecProfiles, knownCodec ? *knownCodec : context.streamCodec(stream));
    default:
      return nullptr;
  }
}

// The objects the limitation lists judge for `stream`: the stream in the
// place its type selects.
LimitationSubjects SubjectsOf(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                              const std::shared_ptr<TarnPart>& part, const std::shared_ptr<TarnStream>& stream,
                              int32_t streamType) {
  // Only the slot of the stream's own kind is filled, and the others keep their initial value. The
  // pointers are borrowed from the shared pointers passed in, which must outlive the judging.
  LimitationSubjects subjects;
  subjects.item = context.item.get();
  subjects.media = media.get();
  subjects.part = part.get();
  switch (streamType) {
    case kVideoStream:
      subjects.videoStream = stream.get();
      break;
    case kAudioStream:
      subjects.audioStream = stream.get();
      break;
    case kSubtitleStream:
      subjects.subtitleStream = stream.get();
      break;
    default:
      break;
  }
  return subjects;
}

}  // namespace

LimitationScope MakeLimitationScope(const MediaDecisionContext& context,
                                    std::shared_ptr<const TranscodeTargetProfile> targetProfile, bool forTranscode) {
  LimitationScope scope;
  // Borrowed for the length of the adjustment, which the context outlives:
  // a handle without ownership touches no reference count shared by every
  // thread deciding for this profile.
  scope.clientProfile = context.clientProfile.unowned();
  scope.mediaKind = context.item ? context.item->getMediaKind() : 0;
  scope.extraLimitations = &context.settingsLimits();
  // Whether this is empty matters later: the adjustments made with the scope treat a scope without
  // a target profile as direct play.
  scope.targetProfile = std::move(targetProfile);
  scope.protocol = context.protocol;
  scope.forTranscode = forTranscode;
  return scope;
}

namespace {

// EvaluateStreamLimitations; `knownCodec` as for CodecProfileFor.
DecisionReason Evaluate(const MediaDecisionContext& context, uint32_t scopeMask, bool directPlay,
                        const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                        const std::shared_ptr<TarnStream>& stream, std::string_view container,
                        const std::shared_ptr<const CodecProfile>& extraCodecProfile, SharedPartChecks* shared,
                        std::optional<std::string_view> knownCodec, ReasonUse use, bool& wroteLine,
                        RefusalLines* refusal) {
  if (SkipsUnanalysedHls(context, media, wroteLine)) return {};
  // One selection for every list; the item's title is read only for the
  // lines of an applying rule.
  const int32_t streamType = StreamTypeOf(stream);
  // A stream type that is not a number is logged at each read.
  if (streamType == 0 && stream && !stream->getView("streamType").empty()) wroteLine = true;
  // These subjects serve all the lists below, so the outcomes of part-wide rules and the record of
  // a refusal are collected in one place across them.
  LimitationSubjects subjects = SubjectsOf(context, media, part, stream, streamType);
  if (shared) subjects.partWideOutcomes = &shared->partWideRules;
  subjects.wroteLineWithoutApplying = &wroteLine;
  subjects.refusal = refusal;
  subjects.reads = context.attributeReads;
  // An empty title silences the rules' lines here; the missing codec line in
  // CheckStreamLimitations depends on the quiet option instead.
  const bool quiet = context.title.empty();
  const auto evaluate = [&](const ProfileLimitationList& list) -> DecisionReason {
    if (list.empty()) return {};
    return EvaluateLimitations(list, scopeMask, false, directPlay, subjects, quiet, use);
  };
  DecisionReason reason;
  // Keeps a refusing reason in `reason` and tells the caller to stop. Code 0 means the list
  // refused nothing, and that result is dropped so that the next list is tried.
  const auto refused = [&reason](DecisionReason found) {
    if (found.code == 0) return false;
    reason = std::move(found);
    return true;
  };

  // The order of the lists decides which reason is returned when several would refuse. A stream
  // that breaks both a container rule and a settings rule is reported with the container's reason,
  // and the settings are then not judged at all.
  if (const ClientProfile* profile = context.clientProfile.get()) {
    if (!container.empty()) {
      if (const auto* found = SharedContainerProfileFor(context, *profile, streamType, container, shared)) {
        if (refused(evaluate(found->limitations))) return reason;
      }
    }
    if (stream) {
      if (const auto* found = CodecProfileFor(context, *profile, *stream, streamType, knownCodec)) {
        if (refused(evaluate(found->limitations))) return reason;
      }
    }
  }
  // Judged between the codec and the protocol profiles, and also when the context has no client
  // profile. That is why the profile is tested a second time below instead of one block holding
  // all its lists.
  if (extraCodecProfile && refused(evaluate(extraCodecProfile->limitations))) return reason;
  if (const ClientProfile* profile = context.clientProfile.get()) {
    if (const auto* found = ProtocolProfileFor(context, *profile, shared)) {
      if (refused(evaluate(found->limitations))) return reason;
    }
  }
  // Settings rules apply without a client profile too, so a context that lacks one can still
  // refuse a stream.
  if (refused(evaluate(context.settingsLimits()))) return reason;
  return {};
}

}  // namespace

DecisionReason CheckStreamLimitations(const MediaDecisionContext& context, uint32_t scopeMask, bool directPlay,
                                      const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                                      const std::shared_ptr<TarnStream>& stream, std::string_view container,
                                      const std::shared_ptr<const CodecProfile>& extraCodecProfile,
                                      SharedPartChecks* shared, ReasonUse use, CheckLines* lines) {
  // Read once for the test here and the codec profile below; nothing in
  // between changes the stream.
  const std::string_view codec = stream ? context.streamCodec(*stream) : std::string_view();
  // A subtitle may pass with an empty `codec` because its format counts as well. Audio and video
  // streams that get past this test have a non-empty codec, so the view handed to Evaluate names a
  // real lookup key for them.
  if (!stream || !HasCodec(*stream, codec)) {
    // Set even when the quiet option suppresses the line, so the flag means that a line may have
    // been written.
    if (lines) lines->otherLines = true;
    if (!context.options.quiet) {
      Log::Printf(LogLevel::Debug, "MDE: %s: codec is unavailable for analysis", context.title.c_str());
    }
    return ReasonCodecUnavailable();
  }
  bool wroteLine = false;
  // The codec read above is passed on to spare a second read. Without `lines` the refusal pointer
  // is null and no refusal is recorded.
  DecisionReason reason = Evaluate(context, scopeMask, directPlay, media, part, stream, container, extraCodecProfile,
                                   shared, codec, use, wroteLine, lines ? &lines->refusal : nullptr);
  if (wroteLine && lines) lines->otherLines = true;
  return reason;
}

DecisionReason EvaluateStreamLimitations(const MediaDecisionContext& context, uint32_t scopeMask, bool directPlay,
                                         const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                                         const std::shared_ptr<TarnStream>& stream, std::string_view container,
                                         const std::shared_ptr<const CodecProfile>& extraCodecProfile,
                                         SharedPartChecks* shared) {
  bool wroteLine = false;
  // With no known codec, CodecProfileFor reads it from the stream when the stream type needs it.
  // `wroteLine` exists only because Evaluate requires somewhere to report; its value is dropped
  // here.
  return Evaluate(context, scopeMask, directPlay, media, part, stream, container, extraCodecProfile, shared,
                  std::nullopt, ReasonUse::kText, wroteLine, nullptr);
}

DecisionReason EvaluateStreamListLimitations(const MediaDecisionContext& context,
                                             const std::shared_ptr<TarnMedia>& media,
                                             const std::shared_ptr<TarnPart>& part,
                                             const std::vector<std::shared_ptr<TarnStream>>& streams,
                                             std::string_view container, SharedPartChecks* shared, ReasonUse use) {
  // Stops at the first refusal, so later streams are neither judged nor logged. An empty list
  // gives code 0. A null entry is refused as having no codec.
  for (const auto& stream : streams) {
    DecisionReason reason = CheckStreamLimitations(context, LimitationScope::kAll, true, media, part, stream,
                                                   container, nullptr, shared, use);
    if (reason.code != 0) return reason;
  }
  return {};
}

DecisionReason EvaluateLimitationList(const MediaDecisionContext& context, const ProfileLimitationList& limitations,
                                      uint32_t scopeMask, bool directPlay, const std::shared_ptr<TarnMedia>& media,
                                      const std::shared_ptr<TarnPart>& part,
                                      const std::shared_ptr<TarnStream>& stream) {
  // Most lists of a profile are empty: skip building the selection for them.
  if (limitations.empty()) return {};
  // Judges just the one list given, without the codec test, the HLS exception or the shared
  // outcomes that Evaluate uses.
  LimitationSubjects subjects = SubjectsOf(context, media, part, stream, StreamTypeOf(stream));
  subjects.reads = context.attributeReads;
  return EvaluateLimitations(limitations, scopeMask, false, directPlay, subjects, context.title.empty());
}

std::vector<std::shared_ptr<TarnStream>> StreamsWithoutExcludedSubtitles(const MediaDecisionContext& context,
                                                                         const TarnPart& part, bool selectedOnly) {
  std::vector<std::shared_ptr<TarnStream>> streams;
  if (selectedOnly) {
    part.selectedStreamList(streams);
  } else {
    streams = part.streams();
  }
  // Without settings no stream is removed. The filter works on the local vector, so the part keeps
  // its own list, while the stream objects themselves are shared with it.
  if (context.settings && context.settings->subtitles == MediaSettings::kSubtitlesNone) {
    std::erase_if(streams, [](const auto& stream) { return StreamTypeOf(stream) == kSubtitleStream; });
  }
  return streams;
}
