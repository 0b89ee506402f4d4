/*
 * Turns one part of a video, music or photo item into a decision on how the client gets it.
 * DecideTranscodeTarget picks a conversion target if direct play was refused, then passes one
 * MediaPartDecisionInfo through the function for the item kind, which fills it and hands it back,
 * or gives an empty handle to fail the whole part. An empty target means that direct play was
 * allowed or that no target took the part, so the stream code tests it before use. FinalChecks
 * runs last, because it reads the selected streams, and keeps the first reason found against the
 * conversion.
 */
#include "media_decisions/TranscodeTargetDecision.h"

#include <climits>
#include <string>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/DecisionNodeBlocks.h"
#include "client_profiles/LimitationScope.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/AudioStreamDecision.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/CodecRequirements.h"
#include "media_decisions/DecisionCode.h"
#include "media_decisions/DecisionLog.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaItemDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "media_decisions/StreamLimitationChecks.h"
#include "media_decisions/StreamLimitations.h"
#include "media_decisions/SubtitleDecisions.h"
#include "media_decisions/SubtitleFormatRules.h"
#include "media_decisions/VideoStreamDecision.h"
#include "server_client/ItemType.h"
#include "server_client/StreamSelection.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

using TargetHandle = std::shared_ptr<const TranscodeAudioVideoProfile>;
using StreamDecisionHandle = std::shared_ptr<MediaStreamDecisionInfo>;

// Compared with the stream's DOVIProfile attribute in FinalChecks; a stream with another profile
// number passes that check.
constexpr int32_t kDolbyVisionProfile5 = 5;
// Side of the square dummy picture when the settings give no usable size. Limitations may still
// move it afterwards.
constexpr int32_t kDummySide = 16;

// Tracks and chapters share the music targets and the music path. ChoosePartTarget and
// DecideTranscodeTarget both ask here, so a kind added here changes both together.
bool IsMusicItem(ItemType type) { return type == ItemType::Track || type == ItemType::Chapter; }

// The forced target when it takes the part, else the first target of `targets`
// that does.
TargetHandle ForcedOrFirstTarget(const MediaDecisionContext& context, const TranscodeTargetList& targets,
                                 const MediaInformation& selection) {
  // The forced target is tested against the same list and selection as the ordinary ones, and it
  // wins even when an earlier entry of the list would also fit.
  if (context.forcedTargetAccepts(&targets, selection)) return context.recordForcedTarget();
  return context.findRecordTarget(targets, context.protocol, selection);
}

// The item kind picks which target list of the client profile is searched. The scope object on the
// first line has to live until the return, since the searches it is meant to cover run inside the
// return statements.
TargetHandle ChoosePartTarget(const MediaDecisionContext& context, ItemType type, const MediaInformation& selection) {
  const AlwaysWrittenLinesScope targetTests;
  const ClientProfile& profile = *context.clientProfile;
  if (IsVideoItemType(type)) {
    if (context.options.subtitlesOnly) {
      // A subtitles-only request looks at the subtitle targets alone and does not ask for the
      // forced target, unlike the other branches.
      return context.findRecordTarget(profile.subtitleTranscodeTargets, context.protocol, selection);
    }
    return ForcedOrFirstTarget(context, profile.videoTranscodeTargets, selection);
  }
  if (IsMusicItem(type)) return ForcedOrFirstTarget(context, profile.musicTranscodeTargets, selection);
  if (type == ItemType::Photo) return ForcedOrFirstTarget(context, profile.photoTranscodeTargets, selection);
  // DecideTranscodeTarget turns other kinds away before it calls this, so a kind newly allowed
  // there also needs a branch here, or it is handled as if no target fitted.
  return nullptr;
}

// Asks the codec manager for an encoder or decoder by codec name. The answer is stored as it
// comes, and CheckCodecImplementations later reads an empty name as "no implementation". Width and
// height stay 0 for callers that have no frame size to give.
std::string ChooseImplementation(const std::string& codec, CodecManagerType direction, int32_t width = 0,
                                 int32_t height = 0) {
  CodecRequirements requirements(false, codec, direction, "", false);
  requirements.width = width;
  requirements.height = height;
  return CodecManager::GetSingleton().chooseCodec(requirements);
}

// Builds a decision with no source stream behind it. The dummy flag makes
// CheckCodecImplementations skip it, and the null stream makes the Dolby Vision loop in
// FinalChecks pass over it; code that walks the stream decisions must therefore test the stream
// before reading it.
StreamDecisionHandle MakeDummyDecision(int32_t streamType, const TargetHandle& target,
                                       std::shared_ptr<AudioVideoProfile> output) {
  auto decision = MakeDecisionNode<MediaStreamDecisionInfo>(nullptr);
  decision->dummy = true;
  decision->decision = MediaStreamDecisionInfo::kTranscode;
  decision->quality = MediaStreamDecisionInfo::kDummyQuality;
  decision->streamType = streamType;
  decision->transcodeTarget = target;
  decision->target = std::move(output);
  return decision;
}

// The decision for one subtitle stream of a video part.
StreamDecisionHandle DecideSubtitleStream(const MediaDecisionContext& context,
                                          const MediaItemDecisionInfo& mediaDecision,
                                          const MediaPartDecisionInfo& partDecision,
                                          const std::shared_ptr<TarnStream>& stream, const TargetHandle& target) {
  auto decision = MakeDecisionNode<MediaStreamDecisionInfo>(stream);
  const bool embedded = stream->getIndex();
  // 0 marks a subtitle inside the media file and 1 one beside it. Burning sets it back to 0 below,
  // whichever it was.
  decision->location = embedded ? 0 : 1;
  const int32_t mode = context.subtitlesMode();
  const bool selected = stream->isSelected();
  // Excluded streams leave before the target, encoder or decoder is filled in, so those fields
  // keep the values they were constructed with.
  if (mode == MediaSettings::kSubtitlesNone || (mediaDecision.selectedStreamsOnly && !selected)) {
    decision->decision = MediaStreamDecisionInfo::kExcluded;
    return decision;
  }

  decision->transcodeTarget = target;
  const std::string format = stream->getFormat();
  const auto& media = partDecision.media;
  const auto& part = partDecision.part;
  // Burning is decided for the whole part: the selected subtitle goes into the picture, and the
  // others cannot be delivered at all, since no sidecar or embedded delivery is tried on this
  // branch.
  if (partDecision.burnSubtitles) {
    if (selected && !format.empty()) {
      decision->decision = MediaStreamDecisionInfo::kBurn;
      decision->location = 0;
    } else {
      decision->decision = MediaStreamDecisionInfo::kCannotDeliver;
      // An unselected stream ends up here as a matter of course, so the warning is kept for a
      // selected one that has no codec name to decode by.
      if (selected && !context.options.quiet) {
        DecisionFullOnlyLine([&] {
          Log::Printf(LogLevel::Warn, "MDE: %s: selected subtitle stream %s has no codec, not burning",
                      context.title.c_str(), stream->getOrDefault("id", "").c_str());
        });
      }
    }
  } else {
    const std::string protocol = media ? media->getOrDefault("protocol", "http") : std::string("http");
    const std::string container = part->getOrDefault("container", "");
    bool finished = false;
    // Without a target the subtitle may be played as it is, if the client can take it and the
    // subtitle mode does not ask for another kind of delivery. An embedded one is ruled out by the
    // sidecar and segmented modes, a sidecar by the embedded mode. If this fails, the delivery
    // attempts below still run.
    if (!target) {
      if (embedded) {
        finished = context.canDirectPlayEmbeddedSubtitle(media, part, stream, protocol, container, "*", "*") &&
                   mode != MediaSettings::kSubtitlesSidecar && mode != MediaSettings::kSubtitlesSegmented;
      } else if (context.canDirectPlaySidecarSubtitle(media, part, *decision, "http") &&
                 mode != MediaSettings::kSubtitlesEmbedded) {
        // A text sidecar may still get a delivery format; when none fits it
        // is played as it is.
        if (!IsImageSubtitleFormat(format)) context.decideSidecarSubtitle(media, part, *decision);
        finished = true;
      }
    }
    if (!finished) {
      // Both this and embedInOutput need a target, and segmenting also needs that target to use
      // hls. Without a target, decideSidecarSubtitle is therefore the one attempt that can
      // succeed.
      const auto segmented = [&] {
        return target && target->protocol == "hls" &&
               context.decideSegmentedSubtitle(media, part, *decision, target->protocol);
      };
      const auto embedInOutput = [&] { return target && context.decideEmbeddedSubtitle(media, part, *decision); };
      // The order is the preference: the first attempt that succeeds ends the chain and the later
      // ones are not called. An embedded subtitle tries to stay in the output before it becomes a
      // sidecar, a sidecar tries the reverse, and segments come last for both.
      const bool delivered =
          embedded ? (embedInOutput() || context.decideSidecarSubtitle(media, part, *decision) || segmented())
                   : (context.decideSidecarSubtitle(media, part, *decision) || embedInOutput() || segmented());
      if (!delivered) decision->decision = MediaStreamDecisionInfo::kCannotDeliver;
    }
    // An output format exists only if one of the deliveries set it. A subtitle played as it is may
    // have none, and then there is nothing to encode.
    if (decision->target) {
      decision->encoder = ChooseImplementation(decision->target->subtitleCodec, CodecManager::Encoder);
    }
  }
  // Converted and burned subtitles both have to be read, so both need a decoder. Burned ones get
  // no encoder of their own, because the text or image becomes part of the video.
  if (decision->decision == MediaStreamDecisionInfo::kTranscode ||
      decision->decision == MediaStreamDecisionInfo::kBurn) {
    decision->decoder = ChooseImplementation(format, CodecManager::Decoder);
  }
  return decision;
}

// Returns false, after the ERROR line, when the target lacks what a dummy
// audio stream needs.
bool AddDummyAudio(MediaPartDecisionInfo& partDecision, const TargetHandle& target) {
  // Both lists must be tested before front() is called on them below, as front() of an empty
  // vector is undefined.
  if (target->target.containers.empty()) {
    Log::Printf(LogLevel::Error, "MDE: transcode target for dummy audio must have a container");
    return false;
  }
  if (target->target.audioCodecs.empty()) {
    Log::Printf(LogLevel::Error, "MDE: transcode target for dummy audio must have an audio codec");
    return false;
  }
  partDecision.streamDecisions.push_back(
      MakeDummyDecision(kAudioStream, target,
                        AudioVideoProfile::MakeAudio(target->protocol, target->target.containers.front(),
                                                     target->target.audioCodecs.front())));
  return true;
}

// Gives encoders an even frame side: 853 becomes 854 and 854 stays. INT_MAX is odd and adding 1
// would overflow, so it goes down by 1 instead.
int32_t RoundUpToEven(int32_t value) {
  if (value % 2 == 0) return value;
  return value == INT_MAX ? value - 1 : value + 1;
}

// Returns false, after the ERROR line, when the target lacks what a dummy
// video stream needs.
bool AddDummyVideo(const MediaDecisionContext& context, MediaPartDecisionInfo& partDecision,
                   const TargetHandle& target) {
  // Dummy video is added for music parts alone, hence the music target profiles. The handle does
  // not own the record, which belongs to the client profile and must outlive the scope built
  // below.
  const auto targetProfile = UnownedHandle(FindTranscodeTargetProfileRecord(
      context.clientProfile->musicTranscodeTargetProfiles, context.context, context.protocol));
  if (target->target.containers.empty()) {
    Log::Printf(LogLevel::Error, "MDE: transcode target for dummy video must have a container");
    return false;
  }
  if (target->target.videoCodecs.empty()) {
    Log::Printf(LogLevel::Error, "MDE: transcode target for dummy video must have a video codec");
    return false;
  }
  const std::string& container = target->target.containers.front();
  const std::string& codec = target->target.videoCodecs.front();
  auto decision =
      MakeDummyDecision(kVideoStream, target, AudioVideoProfile::MakeVideo(target->protocol, container, codec));

  const Resolution wanted = context.settings ? context.settings->videoResolution : Resolution();
  int32_t width = wanted.width;
  int32_t height = wanted.height;
  // One unusable side discards both: 1280x0 becomes 16x16, not 1280x16. Limitations are applied to
  // this fallback alone; a usable size from the settings is kept apart from the rounding.
  if (width < 1 || height < 1) {
    width = kDummySide;
    height = kDummySide;
    const LimitationScope scope{.clientProfile = context.clientProfile.unowned(),
                                .mediaKind = 1,
                                .extraLimitations = &context.settingsLimits(),
                                .targetProfile = targetProfile,
                                .protocol = context.protocol,
                                .forTranscode = true,
                                .gathered = {}};
    ClampIntByLimitations(scope, LimitationScope::kVideo, container, codec, "width", width);
    ClampIntByLimitations(scope, LimitationScope::kVideo, container, codec, "height", height);
  }
  // Rounding comes after the limitations because they can yield an odd side: a clamp to 65 ends as
  // 66. The encoder is then chosen with the final size, so this must stay ahead of that call.
  decision->width = RoundUpToEven(width);
  decision->height = RoundUpToEven(height);
  decision->encoder = ChooseImplementation(codec, CodecManager::Encoder, decision->width, decision->height);
  partDecision.streamDecisions.push_back(std::move(decision));
  return true;
}

// Walks the streams in part order and adds one decision for each non-null stream, excluded ones
// included. The video and subtitle paths mark a stream they cannot serve, while an audio stream
// without a decision fails the whole part.
std::shared_ptr<MediaPartDecisionInfo> DecideVideoPart(const MediaDecisionContext& context,
                                                       const MediaItemDecisionInfo& mediaDecision,
                                                       std::shared_ptr<MediaPartDecisionInfo> partDecision,
                                                       const TargetHandle& target) {
  for (const auto& stream : partDecision->part->streams()) {
    if (!stream) continue;
    // Stays -1 when the type cannot be read, which leads to the last branch and excludes the
    // stream.
    int32_t type = -1;
    stream->getStreamType(type);
    StreamDecisionHandle decision;
    if (type == kVideoStream) {
      decision = DecideVideoStream(context, mediaDecision, *partDecision, stream, target);
    } else if (type == kAudioStream) {
      decision = DecideAudioStream(context, mediaDecision, *partDecision, stream, target);
      if (!decision) return nullptr;
    } else if (type == kSubtitleStream) {
      decision = DecideSubtitleStream(context, mediaDecision, *partDecision, stream, target);
    } else {
      decision = MakeDecisionNode<MediaStreamDecisionInfo>(stream);
      decision->decision = MediaStreamDecisionInfo::kExcluded;
    }
    partDecision->streamDecisions.push_back(std::move(decision));
  }
  // Selection has to come first: audioDecision, tested next, is what it fills in. The dummy audio
  // is added after it and goes into streamDecisions alone, so audioDecision stays empty for
  // FinalChecks.
  partDecision->selectStreamDecisions(context.options);
  if (target && !partDecision->audioDecision &&
      (target->transcodeFlags & TranscodeFlag::kGenerateDummyAudioStreams) != 0) {
    if (!AddDummyAudio(*partDecision, target)) return nullptr;
  }
  return partDecision;
}

// Music differs from video in two ways: streams other than audio are skipped without any entry,
// and a video codec in the target, rather than a flag, asks for the dummy stream. That dummy is
// added before the selection runs, so the selection sees it.
std::shared_ptr<MediaPartDecisionInfo> DecideMusicPart(const MediaDecisionContext& context,
                                                       const MediaItemDecisionInfo& mediaDecision,
                                                       std::shared_ptr<MediaPartDecisionInfo> partDecision,
                                                       const TargetHandle& target) {
  for (const auto& stream : partDecision->part->streams()) {
    int32_t type = -1;
    if (!stream || !stream->getStreamType(type) || type != kAudioStream) continue;
    auto decision = DecideAudioStream(context, mediaDecision, *partDecision, stream, target);
    if (!decision) return nullptr;
    partDecision->streamDecisions.push_back(std::move(decision));
  }
  if (target && !target->target.videoCodecs.empty()) {
    if (!AddDummyVideo(context, *partDecision, target)) return nullptr;
  }
  partDecision->selectStreamDecisions(context.options);
  return partDecision;
}

// A photo has one decision for the whole part, made without a stream and kept in photoDecision. As
// streamDecisions stays empty, the codec and Dolby Vision checks in FinalChecks find nothing to
// look at.
std::shared_ptr<MediaPartDecisionInfo> DecidePhotoPart(const MediaDecisionContext& context,
                                                       std::shared_ptr<MediaPartDecisionInfo> partDecision,
                                                       const TargetHandle& target) {
  auto decision = MakeDecisionNode<MediaStreamDecisionInfo>(nullptr);
  if (target) {
    decision->decision = MediaStreamDecisionInfo::kTranscode;
    decision->transcodeTarget = target;
    // A target without containers keeps an empty container: the conversion
    // still happens, in the format the converter picks.
    const std::string container = target->target.containers.empty() ? "" : target->target.containers.front();
    decision->target = AudioVideoProfile::MakeVideo(target->protocol, container, "");
  }
  const bool converted = decision->decision == MediaStreamDecisionInfo::kTranscode;
  if (partDecision->media) {
    // The limitations are judged as for a conversion or for direct play, depending on whether a
    // target was found. Width and height come from the media's attributes; without media they keep
    // their constructed values.
    const LimitationScope scope = MakeLimitationScope(context, nullptr, converted);
    const std::string partContainer = partDecision->part->getOrDefault("container", "");
    const TarnMedia& media = *partDecision->media;
    ClampAttributeByLimitations(scope, LimitationScope::kMedia, media, partContainer, "", "width", decision->width);
    ClampAttributeByLimitations(scope, LimitationScope::kMedia, media, partContainer, "", "height",
                                decision->height);
  }
  partDecision->photoDecision = std::move(decision);
  return partDecision;
}

// The order of the checks ranks the reasons, because SetFirstReason keeps the first: no usable
// stream, then the Dolby Vision profile, then missing codecs for video, audio and subtitles. A
// reason the caller already put into transcodeReason outranks them all.
void FinalChecks(const MediaDecisionContext& context, ItemType type, MediaPartDecisionInfo& partDecision,
                 const DecisionReason& directPlayReason, DecisionReason& transcodeReason) {
  const DecisionReason noConversionProfile{kDecisionNoTranscodeProfile, nullptr};
  if (context.options.subtitlesOnly) {
    if (!partDecision.subtitleDecision ||
        partDecision.subtitleDecision->decision == MediaStreamDecisionInfo::kCannotDeliver) {
      SetFirstReason(transcodeReason, noConversionProfile);
    }
  } else if (type != ItemType::Photo && !partDecision.videoDecision && !partDecision.audioDecision) {
    SetFirstReason(transcodeReason, noConversionProfile);
  }

  // Looks at all stream decisions rather than the selected video alone. A copied profile 5 stream
  // passes, because the colour space matters here only when the picture is converted.
  for (const auto& decision : partDecision.streamDecisions) {
    if (!decision || !decision->stream || decision->streamType != kVideoStream ||
        decision->decision != MediaStreamDecisionInfo::kTranscode) {
      continue;
    }
    int32_t doviProfile = 0;
    if (decision->stream->get("DOVIProfile", doviProfile) && doviProfile == kDolbyVisionProfile5) {
      SetFirstReason(transcodeReason,
                     ReasonFileUnplayable(std::make_shared<DeferredTranslation>(
                         "File is unplayable. DoVi (Profile 5) color space is not supported.")));
    }
  }

  CheckCodecImplementations(partDecision.videoDecision, transcodeReason);
  CheckCodecImplementations(partDecision.audioDecision, transcodeReason);
  CheckCodecImplementations(partDecision.subtitleDecision, transcodeReason);

  // Kind 1 records that direct play was refused, even if no target was found afterwards; what went
  // wrong then is in transcodeReason.
  partDecision.kind = directPlayReason.code != 0 ? 1 : 0;
  partDecision.directPlayReason = directPlayReason;
}

}  // namespace

std::shared_ptr<MediaPartDecisionInfo> DecideTranscodeTarget(const MediaDecisionContext& context,
                                                             const std::shared_ptr<MediaItemDecisionInfo>& mediaDecision,
                                                             const std::shared_ptr<TarnPart>& part,
                                                             const DecisionReason& directPlayReason,
                                                             DecisionReason& transcodeReason, bool burnSubtitles) {
  if (!context.item || !context.clientProfile || !mediaDecision || !part) return nullptr;
  const ItemType type = context.item->itemType();
  const bool video = IsVideoItemType(type);
  if (!video && !IsMusicItem(type) && type != ItemType::Photo) return nullptr;

  const auto& media = mediaDecision->media;
  TargetHandle target;
  // With code 0 the target stays empty, and that is what tells the stream functions to try direct
  // play.
  if (directPlayReason.code != 0) target = ChoosePartTarget(context, type, MediaInformation(media, part));

  std::string protocol;
  // The part's protocol is http for photos even when their target names another one. Other kinds
  // take the target's protocol, or the media's own when there is no target.
  if (type == ItemType::Photo) {
    protocol = "http";
  } else if (target) {
    protocol = target->protocol;
  } else {
    protocol = media ? media->getOrDefault("protocol", "http") : std::string("http");
  }
  auto partDecision = MakeDecisionNode<MediaPartDecisionInfo>(media, part, protocol);

  if (video) {
    partDecision->burnSubtitles = burnSubtitles;
    partDecision = DecideVideoPart(context, *mediaDecision, std::move(partDecision), target);
  } else if (IsMusicItem(type)) {
    partDecision = DecideMusicPart(context, *mediaDecision, std::move(partDecision), target);
  } else {
    partDecision = DecidePhotoPart(context, std::move(partDecision), target);
  }
  // A failed part leaves before FinalChecks, so transcodeReason is not filled in here for it.
  if (!partDecision) return nullptr;
  FinalChecks(context, type, *partDecision, directPlayReason, transcodeReason);
  return partDecision;
}

// Copied, burned and excluded streams return at once, so a burned subtitle's missing decoder is
// not reported here.
void CheckCodecImplementations(const std::shared_ptr<MediaStreamDecisionInfo>& decision,
                               DecisionReason& transcodeReason) {
  if (!decision || decision->dummy || decision->decision != MediaStreamDecisionInfo::kTranscode) return;
  if (decision->encoder.empty()) {
    std::string codec;
    if (decision->target) {
      // The codec name serves the reason's text alone. It stays empty for an unknown stream type
      // or a missing output profile, and the reason is still set.
      switch (decision->streamType) {
        case kVideoStream:
          codec = decision->target->videoCodec;
          break;
        case kAudioStream:
          codec = decision->target->audioCodec;
          break;
        case kSubtitleStream:
          codec = decision->target->subtitleCodec;
          break;
        default:
          break;
      }
    }
    SetFirstReason(transcodeReason, ReasonNoImplementation(decision->streamType, "encoder", codec));
  }
  // If the encoder was missing too, this reason comes second and is not kept. A stream with no
  // codec name, or with raw pcm, is not held to need a decoder.
  if (decision->decoder.empty() && decision->streamType != kSubtitleStream && decision->stream) {
    const std::string codec = decision->stream->getCodec();
    if (!codec.empty() && codec != "pcm") {
      SetFirstReason(transcodeReason, ReasonNoImplementation(decision->streamType, "decoder", codec));
    }
  }
}
