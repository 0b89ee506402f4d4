/*
 * Decides for one video stream whether it is played as it is, copied into the output or converted,
 * and with what size, bitrate, frame rate and colour. DecideVideoStream first settles copy or
 * conversion from the settings, the chosen transcode profile and its limitations, then picks the
 * codecs. Direct play and copies take their values from the stream; a conversion has each value
 * worked out under the profile's rules, which are gathered once and shared through the
 * LimitationScope. The helpers write into one MediaStreamDecisionInfo and read fields set by
 * earlier ones, so their order matters.
 */
#include "media_decisions/VideoStreamDecision.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "client_profiles/DecisionNodeBlocks.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/text/StringUtils.h"
#include "client_profiles/AttributeReads.h"
#include "client_profiles/ClientProfile.h"
#include "client_profiles/LimitationScope.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "client_profiles/TranscodeTargetProfile.h"
#include "foundation/media/Resolution.h"
#include "foundation/system/HardwareCodecPlatform.h"
#include "media_decisions/BitrateRules.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/CodecAvailabilityScope.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/CodecRequirements.h"
#include "media_decisions/DecisionLog.h"
#include "media_decisions/DecisionPreferences.h"
#include "media_decisions/EncoderRules.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaItemDecisionInfo.h"
#include "media_decisions/MediaPartDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "media_decisions/RealValueLimitations.h"
#include "media_decisions/StreamLimitationChecks.h"
#include "media_decisions/StreamLimitations.h"
#include "media_decisions/TranscodeProfileChoice.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// Start value for figures that limits can only lower. A bitrate or level that still equals it at
// the end has met no limit.
constexpr int32_t kNoVideoLimit = INT32_MAX;
// Passed where kAllOperators would otherwise go, to pick out the match rules on colour transfer.
constexpr int32_t kMatchOnly = 1;
// Orientations that turn the picture on its side.
constexpr int32_t kRotatedRight = 6;
constexpr int32_t kRotatedLeft = 8;
// Orientations from 2 up rule out a copy, because the picture has to be redrawn. Of these, 6 and 8
// also swap width and height; 3, for example, blocks the copy but keeps the sides.
constexpr int32_t kFirstReorientation = 2;

// Text that does not parse, a missing attribute's empty text included, gives 0 instead of whatever
// the parser may have left in value.
double RealAttribute(const TarnStream& stream, std::string_view name) {
  double value = 0;
  return ParseRealNumber(stream.getOrDefault(name, ""), value) ? value : 0;
}

// 853 becomes 854. INT32_MAX is odd and adding 1 would overflow, so it is lowered instead.
int32_t RaiseToEven(int32_t value) {
  if (value % 2 == 0) return value;
  return value == INT32_MAX ? value - 1 : value + 1;
}

// Used after the caps, where rounding up could pass a limit: 1279 becomes 1278. A side of 1
// becomes 0, which the bitrate code treats as an unknown size. The lowest int32_t is even, so the
// subtraction cannot overflow.
int32_t LowerToEven(int32_t value) { return value % 2 == 0 ? value : value - 1; }

// The read codes of the video values that profiles' limitations judge too.
struct VideoValueReadSlots {
  uint8_t level = AttributeReadSlotOf("level");
  uint8_t bitDepth = AttributeReadSlotOf("bitDepth");
  uint8_t width = AttributeReadSlotOf("width");
  uint8_t height = AttributeReadSlotOf("height");
};

const VideoValueReadSlots& VideoReadSlots() {
  // Built on the first call and then shared; C++ makes the initialisation of a local static
  // thread-safe. The names are turned into slots once instead of for every stream.
  static const VideoValueReadSlots slots;
  return slots;
}

// Direct play and copies keep the stream's own values.
void CopyVideoStreamValues(const MediaDecisionContext& context, MediaStreamDecisionInfo& decision,
                           const TarnStream& stream) {
  decision.level = context.streamNumberOr(stream, VideoReadSlots().level, "level", 0);
  decision.frameRate = RealAttribute(stream, "frameRate");
  // A missing bitrate is stored as "no limit" rather than 0, so that it does not read as a stream
  // of zero bitrate.
  decision.bitrate = stream.getOrDefault("bitrate", kNoVideoLimit);
  decision.bitDepth = context.streamNumberOr(stream, VideoReadSlots().bitDepth, "bitDepth", 0);
  decision.colorTrc = stream.getOrDefault("colorTrc", "");
  decision.profile = stream.getOrDefault("profile", "");
  decision.closedCaptions = stream.getOrDefault("closedCaptions", 0) != 0;
}

// Whether the stream may be copied into the output rather than converted; a
// refusal is logged with its reason.
bool RemuxPermitted(const MediaDecisionContext& context, const MediaItemDecisionInfo& mediaDecision,
                    const MediaPartDecisionInfo& partDecision, const TarnStream& stream,
                    const TranscodeAudioVideoProfile& partTarget) {
  // The first condition that holds gives the one reason logged; the later ones are not evaluated.
  // context.settings must be set, as it is read without a test.
  const char* refusal = nullptr;
  if (!context.settings->directStream) {
    refusal = "Direct Streaming is disabled, so video stream will be transcoded";
  } else if (mediaDecision.concatenatedParts) {
    refusal = "avoiding video remux due to part concatenation";
  } else if (partDecision.burnSubtitles) {
    // Burned subtitles change the pixels, so the original stream cannot be passed on.
    refusal = "avoiding video remux due to burned subtitle stream";
  } else if (stream.getOrDefault("orientation", 0) >= kFirstReorientation) {
    refusal = "avoiding video remux due to video orientation";
  } else if (partDecision.part && !IsRemuxSafeContainer(partDecision.part->getOrDefault("container", ""))) {
    refusal = "avoiding video remux due to potentially unsafe container/codec combination";
  } else if (context.item && context.item->getOrDefault("live", 0) == 1 &&
             (partTarget.transcodeFlags & TranscodeFlag::kForceTranscodesForLive) != 0) {
    // A live item on its own may still be copied; the target has to ask for forced conversion of
    // live streams as well.
    refusal = "avoiding video remux due to live stream";
  }
  if (!refusal) return true;
  DecisionDebug(context, "MDE: %s: %s", context.title.c_str(), refusal);
  return false;
}

// The highest bitrate the source justifies: its own bitrate with a fudge
// factor for the codec's efficiency, scaled down with the frame area. 64-bit
// (and 128-bit for the area ratio) so that absurd attributes cannot wrap.
int64_t SourceBitrateCeiling(const MediaDecisionContext& context, const TarnStream& stream, const Resolution& output,
                             int32_t sourceBitrate) {
  const std::string codec = stream.getOrDefault("codec", "");
  // The codec test comes first, so a 10-bit hevc stream gets 4.5 and not 3.0. At 4000 Kbps, 8-bit
  // h264 gives a ceiling of 6000, 10-bit h264 12000 and hevc 18000: the better the source is
  // packed, the more bits another codec may need for the same picture.
  double factor = 1.5;
  if (codec == "hevc" || codec == "vp9") {
    factor = 4.5;
  } else if (stream.getOrDefault("bitDepth", 0) > 8) {
    factor = 3.0;
  }
  int64_t ceiling = static_cast<int64_t>(factor * sourceBitrate);
  const bool quiet = context.options.quiet;
  if (!quiet) {
    Log::Printf(LogLevel::Debug, "Scaled up video bitrate to %lldKbps based on %fx fudge factor.",
                static_cast<long long>(ceiling), factor);
  }
  const int32_t sourceWidth = context.streamNumberOr(stream, VideoReadSlots().width, "width", 0);
  const int32_t sourceHeight = context.streamNumberOr(stream, VideoReadSlots().height, "height", 0);
  // One smaller side is enough to scale by area. A ceiling of 6000 for 1920x1080 shown at 1280x720
  // becomes 6000 * 921600 / 2073600 = 2666. A turned frame, 1080x1920 from 1920x1080, also gets
  // here, but equal areas leave the ceiling as it was. The test on the source sides also keeps the
  // divisor above 0.
  if (sourceWidth > 0 && sourceHeight > 0 && (output.width < sourceWidth || output.height < sourceHeight)) {
    const __int128 outputArea = static_cast<__int128>(output.width) * output.height;
    const __int128 sourceArea = static_cast<__int128>(sourceWidth) * sourceHeight;
    // A frame stretched far beyond the source in one direction can make the
    // ratio large; the result is only ever compared with a 32-bit bitrate.
    ceiling = SaturateToInt32(static_cast<__int128>(ceiling) * outputArea / sourceArea);
    if (!quiet) {
      Log::Printf(LogLevel::Debug, "Scaled maximum bitrate for resolution reduction to %lldKbps.",
                  static_cast<long long>(ceiling));
    }
  }
  return ceiling;
}

// The output frame size and bitrate of a conversion.
void DecideSizeAndBitrate(const MediaDecisionContext& context, const LimitationScope& scope, const TarnStream& stream,
                          const std::string& container, const std::string& codec, MediaStreamDecisionInfo& decision) {
  // Expects decision.width and height to hold the source size, and quality and encoder to be set
  // already. It replaces the size with that of the output, and the bitrate is worked out from this
  // final size, so the size must be settled first.
  const MediaSettings& settings = *context.settings;
  Resolution source(decision.width, decision.height);
  Resolution aspect;
  aspect.parse(stream.getOrDefault("pixelAspectRatio", ""));

  Resolution size = source;
  size.scaleToAspect(source, aspect, true);
  // Rounding up here keeps an odd source from losing a line before any limit has been applied; the
  // last rounding, after the limits, goes down.
  size.width = RaiseToEven(size.width);
  size.height = RaiseToEven(size.height);

  ClampIntByLimitations(scope, LimitationScope::kVideo, container, codec, "width", size.width);
  ClampIntByLimitations(scope, LimitationScope::kVideo, container, codec, "height", size.height);

  // A source of unknown size takes the size from the settings. Otherwise the settings cap each
  // side on its own, so 1920x1080 under 1280x1280 becomes 1280x1080 for the moment.
  if (size.width <= 0 || size.height <= 0) {
    size = settings.videoResolution;
  } else if (settings.videoResolution.isValid()) {
    size.width = std::min(size.width, settings.videoResolution.width);
    size.height = std::min(size.height, settings.videoResolution.height);
  }

  size = SmallerResolution(size, decision_preferences::TranscoderVideoResolutionLimit());

  const int32_t orientation = stream.getOrDefault("orientation", 0);
  // The limits above were applied to the frame as stored, and the turn comes after them: 1920x1080
  // becomes 1080x1920. Source and size must be swapped together, or the scaling below would
  // compare a turned frame with an unturned one.
  if ((orientation == kRotatedRight || orientation == kRotatedLeft) && !settings.disableResolutionRotation) {
    std::swap(source.width, source.height);
    std::swap(size.width, size.height);
  }

  // The caps may have changed one side and not the other, so the frame is fitted to the source's
  // shape again before the final rounding.
  size.scaleToAspect(source, aspect, false);
  size.width = LowerToEven(size.width);
  size.height = LowerToEven(size.height);
  decision.width = size.width;
  decision.height = size.height;

  int32_t bitrate = kNoVideoLimit;
  const int32_t sourceBitrate = stream.getOrDefault("bitrate", 0);
  // The source sets a ceiling only if its bitrate and the output size are known and high output
  // bitrates are not allowed. In the other cases bitrate keeps its start value, and the quality
  // setting decides it below.
  if (size.width > 0 && size.height > 0 && !decision_preferences::AllowHighOutputBitrates() && sourceBitrate > 0) {
    const int64_t ceiling = SourceBitrateCeiling(context, stream, size, sourceBitrate);
    if (ceiling < bitrate) bitrate = static_cast<int32_t>(ceiling);
  }
  // A ceiling that reached the 32-bit maximum also counts as none and falls back to the quality
  // figure. Otherwise encoders whose name does not end in _mf get three quarters of the ceiling:
  // 2666 becomes 1999. The wide type keeps the multiplication by 3 from overflowing.
  if (bitrate == kNoVideoLimit) {
    bitrate = VideoBitrateForQuality(size, decision.quality);
  } else if (!decision.encoder.ends_with("_mf")) {
    bitrate = SaturateToInt32(static_cast<__int128>(bitrate) * 3 / 4);
  }

  const bool quiet = context.options.quiet;
  // The clamp stands before the quiet test on purpose: && would skip it for quiet requests if the
  // two were swapped, and their bitrate would then ignore the limitations.
  if (ClampIntByLimitations(scope, LimitationScope::kVideo, container, codec, "bitrate", bitrate) && !quiet) {
    Log::Printf(LogLevel::Debug, "Clipped max bitrate to %dKbps based on client-requested limit", bitrate);
  }
  // The bitrate from the settings is applied last, so neither the source ceiling nor a limitation
  // can lift the result above it. With 1999 from above and a setting of 1500, the result is 1500.
  if (settings.videoBitrate < bitrate) {
    bitrate = settings.videoBitrate;
    if (!quiet) Log::Printf(LogLevel::Debug, "Clipped max bitrate to %dKbps based on client-requested limit", bitrate);
  }
  decision.bitrate = bitrate;
}

// The output frame rate: the source's, moved by the frame-rate rules.
double DecideFrameRate(const LimitationScope& scope, const TarnStream& stream, const std::string& container,
                       const std::string& codec) {
  const std::string text = stream.getOrDefault("frameRate", "");
  double frameRate = 0;
  // Whether the text could be read is kept apart from the value, so the clamp below can tell an
  // unreadable frame rate from a real 0. A missing one is normal and logs nothing.
  const bool read = ParseRealNumber(text, frameRate);
  if (!read && !text.empty()) Log::Printf(LogLevel::Error, "CPLE: failed to cast media value");
  BorrowedLimitationList rules;
  ApplicableStreamLimitations(scope, LimitationScope::kVideo, kAllOperators, container, codec, "frameRate", text,
                              rules);
  ClampRealToBorrowedLimitations(rules, frameRate, read, scope.forTranscode, !scope.targetProfile);
  return frameRate;
}

// Colour transfer, bit depth and tone mapping of a conversion.
void DecideColour(const LimitationScope& scope, const TarnStream& stream, const std::string& container,
                  const std::string& codec, MediaStreamDecisionInfo& decision) {
  const std::string sourceTransfer = stream.getOrDefault("colorTrc", "");
  decision.colorTrc = sourceTransfer;
  BorrowedLimitationList transferRules;
  ApplicableStreamLimitations(scope, LimitationScope::kVideo, kMatchOnly, container, codec, "colorTrc", sourceTransfer,
                              transferRules);
  // A match rule that applies to the source's transfer means the output may not simply keep it.
  // The empty value is also what the second tone mapping test below looks for.
  if (!transferRules.empty()) decision.colorTrc.clear();

  int32_t bitDepth = 0;
  ClampAttributeByLimitations(scope, LimitationScope::kVideo, stream, container, codec, "bitDepth", bitDepth);
  // 10 bits survive only if the chosen codec and GPU can encode them. This reads decision.gpu, so
  // ChooseImplementations must have run before.
  if (bitDepth == 10 && !CanEncodeHevc10Bit(codec, decision.gpu)) bitDepth = 8;
  decision.bitDepth = bitDepth;

  decision.toneMapping = false;
  // First case for tone mapping: a 10-bit source with an HDR transfer that has to go out in 8
  // bits. Clearing the transfer stops the output from being labelled HDR once its picture no
  // longer is.
  if (stream.getOrDefault("bitDepth", 0) == 10 && decision.bitDepth == 8 && IsHdrTransfer(decision.colorTrc)) {
    decision.toneMapping = true;
    decision.colorTrc.clear();
  }
  // Second case: the rules took the transfer away from a smpte2084 source, although 10 bits may
  // still be allowed. For example, a match rule on colorTrc with a 10-bit encoder gets here with
  // bitDepth 10, and the last line then lowers it to 8.
  if (!decision.toneMapping && !IsHdrTransfer(decision.colorTrc) && sourceTransfer == "smpte2084") {
    decision.toneMapping = true;
  }
  if (decision.toneMapping) decision.bitDepth = 8;
}

// Copy (0) or conversion (1), logged with the reason a copy is refused.
int32_t CopyOrConvert(const MediaDecisionContext& context, const MediaPartDecisionInfo& partDecision,
                      const std::shared_ptr<TarnStream>& stream, const ChosenProfile& choice,
                      const std::shared_ptr<const TranscodeTargetProfile>& targetProfile, bool remuxPermitted) {
  const AudioVideoProfile& chosen = *choice.profile;
  const bool quiet = context.options.quiet;
  // RemuxPermitted has already logged the exact cause, unless the request is quiet, so this line
  // stays general.
  if (!remuxPermitted) {
    if (!quiet)
      DebugLineOfPieces("MDE: Cannot direct stream video stream due to profile or setting limitations");
    return MediaStreamDecisionInfo::kTranscode;
  }
  // A view: nothing below changes the stream.
  const std::string_view sourceCodec = context.streamCodec(*stream);
  const std::string& targetCodec = chosen.videoCodec;
  // A target codec of "*" accepts any source codec, and the limitation check for a copy is skipped
  // with it.
  const bool anyCodec = targetCodec == "*";
  if (!anyCodec && !EqualsIgnoringAsciiCase(sourceCodec, targetCodec)) {
    if (!quiet) {
      DebugLineOfPieces("MDE: Cannot direct stream video stream due to codec ", sourceCodec,
                        " when profile only allows ", targetCodec);
    }
    return MediaStreamDecisionInfo::kTranscode;
  }
  // A remux's limitations were just judged clear, the same way: judged again
  // they could only say so again.
  if (!anyCodec && !choice.remuxLimitationsClear) {
    // A refusal the remux choice just met in this container, by the same
    // rules, is written again instead of judged again.
    bool refused = choice.remuxRefusal.known;
    // Three outcomes are possible here: limitations already known to be clear skip the block, a
    // known refusal is only written out again, and otherwise the rules are judged now for the
    // chosen container. The reason's code is enough, as the caller learns no more than copy or
    // convert.
    if (refused) {
      WriteRefusalLines(choice.remuxRefusal);
    } else {
      const auto codecProfile = FindTargetCodecProfile(context, *stream, sourceCodec, targetProfile);
      refused = CheckStreamLimitations(context, LimitationScope::kVideo, false, partDecision.media, partDecision.part,
                                       stream, chosen.container, codecProfile, nullptr, ReasonUse::kCodeOnly)
                    .code != 0;
    }
    if (refused) {
      if (!quiet) {
        DebugLineOfPieces("MDE: Cannot direct stream video stream due to profile or setting limitations");
      }
      return MediaStreamDecisionInfo::kTranscode;
    }
  }
  if (stream->getOrDefault("orientation", 0) >= kFirstReorientation) {
    if (!quiet) Log::Printf(LogLevel::Debug, "MDE: avoiding remux due to video orientation");
    return MediaStreamDecisionInfo::kTranscode;
  }
  if (!context.settings->directStream) {
    DecisionDebug(context, "MDE: %s: Direct Streaming is disabled, so video stream will be transcoded",
                  context.title.c_str());
    return MediaStreamDecisionInfo::kTranscode;
  }
  return MediaStreamDecisionInfo::kCopy;
}

// Encoder, decoder and the hardware decoding API.
void ChooseImplementations(const MediaDecisionContext& context, const TarnStream& stream,
                           MediaStreamDecisionInfo& decision) {
  // The platform test reads a file: asked last.
  const bool hardware = context.options.allowHardwareEncoding && !context.options.noHardwareDecoding &&
                        decision.decision == MediaStreamDecisionInfo::kTranscode &&
                        CodecAvailabilityScope::HardwareCodecsEnabledInScope();
  // A GPU already on the decision is kept; the one from the settings fills the gap. It has to be
  // in place before the requirements are built, because they carry it to the codec manager, and
  // DecideColour reads it later.
  if (hardware && !decision.gpu) decision.gpu = context.settings->gpu;
  CodecRequirements requirements(stream, hardware);
  requirements.gpu = decision.gpu;
  CodecManager& manager = CodecManager::GetSingleton();
  // The decoder is looked up for copies too. The hardware decoder is chosen for that very decoder,
  // so it must come second, and copies never get one because hardware is false for them.
  decision.decoder = manager.chooseCodec(requirements);
  if (hardware) decision.hardwareDecoder = manager.chooseHardwareDecoder(decision.decoder, requirements);
}

}  // namespace

// With no partTarget the stream is not converted and ends with its own values. Otherwise the
// result is an excluded, copied or converted decision. The handle returned is not empty, so
// DecideVideoPart adds it without a test.
std::shared_ptr<MediaStreamDecisionInfo> DecideVideoStream(
    const MediaDecisionContext& context, const MediaItemDecisionInfo& mediaDecision,
    const MediaPartDecisionInfo& partDecision, const std::shared_ptr<TarnStream>& stream,
    const std::shared_ptr<const TranscodeAudioVideoProfile>& partTarget) {
  auto decision = MakeDecisionNode<MediaStreamDecisionInfo>(stream);
  if (partTarget) {
    // Exclusion applies to conversions alone. When just the selected streams are wanted, the
    // comparison is between handles, so stream must be the same object that the part holds.
    if (context.options.subtitlesOnly || context.options.audioOnly ||
        (mediaDecision.selectedStreamsOnly && partDecision.part &&
         partDecision.part->selectedStream(kVideoStream) != stream)) {
      decision->decision = MediaStreamDecisionInfo::kExcluded;
      return decision;
    }
    // Provisional: ChooseTranscodeProfile is handed the decision in this state, and CopyOrConvert
    // replaces the value once the profile is known.
    decision->decision = MediaStreamDecisionInfo::kTranscode;
  }

  std::shared_ptr<const TranscodeTargetProfile> targetProfile;
  std::shared_ptr<AudioVideoProfile> chosenProfile;
  if (partTarget) {
    const bool remuxPermitted = RemuxPermitted(context, mediaDecision, partDecision, *stream, *partTarget);
    const ChosenProfile chosen =
        ChooseTranscodeProfile(context, partDecision.media, partDecision.part, *decision, remuxPermitted, partTarget);
    // Without a workable profile the stream is excluded and the part goes on, so its audio can
    // still be delivered. If no audio is selected either, FinalChecks reports the missing profile.
    if (!chosen.profile) {
      Log::Printf(LogLevel::Warn, "MDE: unable to find a working transcode profile for video stream");
      decision->decision = MediaStreamDecisionInfo::kExcluded;
      return decision;
    }
    targetProfile = UnownedHandle(FindTranscodeTargetProfileRecord(context.clientProfile->videoTranscodeTargetProfiles,
                                                                    context.context, context.protocol));
    // This must come before ChooseImplementations, which considers hardware codecs only for a
    // decision that is already set to conversion.
    decision->decision = CopyOrConvert(context, partDecision, stream, chosen, targetProfile, remuxPermitted);
    decision->transcodeTarget = partTarget;
    decision->target = chosen.profile;
    decision->encoder = chosen.encoder;
    chosenProfile = chosen.profile;
    ChooseImplementations(context, *stream, *decision);
  }

  const int32_t videoQuality = context.settings->videoQuality;
  // An unset quality becomes 99. DecideSizeAndBitrate reads this field when the source gives no
  // usable ceiling, so it is filled in before that call.
  decision->quality = videoQuality == MediaSettings::kQualityNotSet ? 99 : videoQuality;
  const Resolution source = stream->getResolution();
  decision->width = source.width;
  decision->height = source.height;

  // Everything after this return reads chosenProfile, which is set only when there is a target.
  // kTranscode must therefore not be assigned on a path without one.
  if (decision->decision != MediaStreamDecisionInfo::kTranscode) {
    CopyVideoStreamValues(context, *decision, *stream);
    return decision;
  }

  LimitationScope scope = MakeLimitationScope(context, targetProfile, true);
  const std::string& container = chosenProfile->container;
  const std::string& codec = chosenProfile->videoCodec;
  // Every value below is adjusted by video rules for this container and
  // codec: the profile records are looked up once for all of them.
  const GatheredLimitationList videoRules = GatherStreamRules(scope, LimitationScope::kVideo, container, codec);
  // The span points into videoRules, and container and codec refer to strings inside
  // chosenProfile. Both have to outlive the last use of scope, and videoRules must not change from
  // here on.
  scope.gathered = {.set = true,
                    .streamScope = LimitationScope::kVideo,
                    .container = container,
                    .codec = codec,
                    .rules = std::span<const ProfileLimitation* const>(videoRules.data(), videoRules.size())};

  DecideSizeAndBitrate(context, scope, *stream, container, codec, *decision);
  // Starts without a limit instead of from the source's level, so with no rule on level the output
  // stays unlimited rather than bound to the source.
  int32_t level = kNoVideoLimit;
  ClampIntByLimitations(scope, LimitationScope::kVideo, container, codec, "level", level);
  decision->level = level;
  decision->frameRate = DecideFrameRate(scope, *stream, container, codec);
  decision->closedCaptions = stream->getOrDefault("closedCaptions", 0) != 0;
  // Uses the GPU set by ChooseImplementations and writes bit depth, transfer and tone mapping
  // together, as each depends on the others.
  DecideColour(scope, *stream, container, codec, *decision);
  return decision;
}
