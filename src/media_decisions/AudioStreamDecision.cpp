/*
 * Decides what happens to one audio stream and fills a decision node with the result. Without a
 * target profile the node just takes over the stream's values; otherwise the stream is excluded,
 * copied or converted. A conversion is assumed first and turned into a copy only when the
 * settings, the profile's limitations and the codec all allow it. The output values of a
 * conversion are then worked out in a fixed order, because later ones read earlier ones from the
 * node: encoder, sample rate, channels, bitrate.
 */
#include "media_decisions/AudioStreamDecision.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "client_profiles/DecisionNodeBlocks.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/text/StringUtils.h"
#include "client_profiles/AttributeReads.h"
#include "client_profiles/ClientProfile.h"
#include "client_profiles/LimitationScope.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "client_profiles/TranscodeTargetProfile.h"
#include "media_decisions/BitrateRules.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/ChannelLayout.h"
#include "media_decisions/ChannelLayoutRules.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/CodecRequirements.h"
#include "media_decisions/DecisionLog.h"
#include "media_decisions/DecisionPreferences.h"
#include "media_decisions/EncoderRules.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaItemDecisionInfo.h"
#include "media_decisions/MediaPartDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "media_decisions/SampleRateRules.h"
#include "media_decisions/SourceChannelLayout.h"
#include "media_decisions/StreamLimitationChecks.h"
#include "media_decisions/StreamLimitations.h"
#include "media_decisions/TranscodeProfileChoice.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// Means "no limit found yet". As the largest int32_t it loses every `<` comparison against a real
// limit.
constexpr int32_t kUnlimitedAudioBitrate = INT32_MAX;
// The starting cap on output channels, before profile rules, the user's setting and the encoder
// are applied.
constexpr int32_t kMostChannelsBeforeEncoder = 8;
// In kbps, as the log line in MusicBitrate prints it: six channels give 6 * 96 = 576.
constexpr int32_t kFallbackBitratePerChannel = 96;
// Used in place of the per-channel value when the channel count is not positive, as the product
// would then be no usable bitrate.
constexpr int32_t kFallbackBitrate = 192;

// The read codes of the audio values that profiles' limitations judge too.
struct AudioValueReadSlots {
  // Each slot must be looked up under the same name that is later passed with it to
  // streamNumberOr.
  uint8_t channels = AttributeReadSlotOf("channels");
  uint8_t samplingRate = AttributeReadSlotOf("samplingRate");
};

// The slots are looked up by name once, at the first call, and reused for later streams.
const AudioValueReadSlots& AudioReadSlots() {
  static const AudioValueReadSlots slots;
  return slots;
}

// Direct play and copies keep the stream's own values.
void CopyAudioStreamValues(const MediaDecisionContext& context, MediaStreamDecisionInfo& decision,
                           const TarnStream& stream) {
  // Only the exact text "vbr" counts; an absent or different mode leaves the flag false.
  decision.vbr = stream.getView("bitrateMode") == "vbr";
  // An absent channel count is taken as stereo, while an absent bitrate or sampling rate stays 0,
  // meaning unknown.
  decision.channels = context.streamNumberOr(stream, AudioReadSlots().channels, "channels", 2);
  decision.bitrate = stream.getOrDefault("bitrate", 0);
  decision.samplingRate = context.streamNumberOr(stream, AudioReadSlots().samplingRate, "samplingRate", 0);
  decision.profile = stream.getOrDefault("profile", "");
}

// The decoder requirements of the stream. A channel layout text libav
// rejects must not end the decision: the channel count then comes from
// "channels" (2 when absent).
CodecRequirements DecoderRequirements(const TarnStream& stream, bool hardware) {
  // Only FFException is handled; other exceptions pass through to the caller.
  try {
    return CodecRequirements(stream, hardware);
  } catch (const MediaCommon::FFException&) {
    // Builds the requirements from the codec and profile alone, then fills in the rate and channel
    // count by hand, so the layout text is not parsed again.
    CodecRequirements requirements(hardware, stream.getCodec(), kCodecDecoder, stream.getOrDefault("profile", ""),
                                   false);
    requirements.sampleRate = stream.getOrDefault("samplingRate", 0);
    requirements.channels = stream.getOrDefault("channels", 2);
    return requirements;
  }
}

// Whether the stream may be copied rather than converted; a refusal is
// logged with its reason.
bool CopyPermitted(const MediaDecisionContext& context, const MediaItemDecisionInfo& mediaDecision,
                   const TarnStream& stream) {
  // `refusal` is both the verdict and the log text: null means the copy is permitted. The first
  // reason that applies is the one logged.
  const MediaSettings& settings = *context.settings;
  const char* refusal = nullptr;
  if (mediaDecision.concatenatedParts) {
    refusal = "We're concatenating parts, so video's audio stream will be transcoded";
  } else if (!settings.directStreamAudio) {
    refusal = "Audio Direct Streaming is disabled, so video's audio stream will be transcoded";
  } else if (settings.boostDialog || (settings.normalizeLoudness && stream.hasLoudnessAnalysis())) {
    // Dialog boost rules out a copy by itself, but loudness normalization does so only for a
    // stream that has an analysis to work from.
    refusal = "There is an audio enhancement, so video's audio stream will be transcoded";
  }
  if (!refusal) return true;
  // Quiet drops the log line only; the answer is the same.
  if (!context.options.quiet) Log::Printf(LogLevel::Debug, "MDE: %s: %s", context.title.c_str(), refusal);
  return false;
}

// Counts are derived from the mask, so a layout and its channel count cannot disagree.
int32_t ChannelCount(uint64_t mask) { return MakeChannelLayout(mask).channels; }

// The output channel count and layout of a conversion (`decision.channels`,
// `decision.channelLayout`).
void DecideChannels(const MediaDecisionContext& context, const LimitationScope& scope, const TarnStream& stream,
                    const std::string& container, const std::string& codec, MediaStreamDecisionInfo& decision) {
  // The encoder must already be in the decision: it limits the channel count and shapes the layout
  // below.
  const std::string& encoder = decision.encoder;
  try {
    uint64_t layout = 0;
    // The source layout is set from inside the callback because that is where the item's title is
    // at hand.
    DecisionItemLine(context, [&](std::string_view title) { layout = SourceChannelLayout(stream, title); });
    int32_t channels = ChannelCount(layout);
    // Rules that demand a minimum come first and may ask for more channels than the source has.
    // Upper bounds are collected separately in `cap`, which has the last word.
    ClampChannelsByLimitations(scope, kLowerBoundOperators, container, codec, "channels", channels);

    // The smallest limit wins. With 6 left after the profile's rules, a setting of 2 and an
    // encoder that takes 8, the cap is 2.
    int32_t cap = kMostChannelsBeforeEncoder;
    ClampChannelsByLimitations(scope, kUpperBoundOperators, container, codec, "channels", cap);
    const int32_t settingsChannels = context.settings->audioChannelCount;
    // A setting of zero or less means the user set no limit.
    if (settingsChannels > 0 && settingsChannels < cap) cap = settingsChannels;
    cap = std::min(cap, MaxChannelsForEncoder(encoder));

    // The source's own speaker layout is kept unless a minimum rule raised the count above it, for
    // instance from 2 to 6; only then is a default layout used.
    if (channels > ChannelCount(layout)) layout = DefaultChannelLayoutUpTo(channels);
    uint64_t target = TargetChannelLayout(layout, cap, encoder);
    // libav has no default layout for some counts (and none for a cap below
    // 1); keep the nearest smaller one rather than an empty layout.
    if (target == 0) target = DefaultChannelLayoutUpTo(std::min(ChannelCount(layout), cap));
    // The count is taken from the final layout rather than from `channels`, which may still be
    // above the cap.
    decision.channelLayout = target;
    decision.channels = ChannelCount(target);
  } catch (const MediaCommon::FFException& error) {
    DecisionItemLine(context, [&](std::string_view title) {
      Log::Format(LogLevel::Error, "MDE: {}: unusable audio channel layout ({}), converting to stereo", title,
                  error.what());
    });
    // Both fields are overwritten together, so a failure at any step above still leaves a matching
    // pair.
    decision.channelLayout = kStereoChannelLayout;
    decision.channels = 2;
  }
}

// The output bitrate of a converted music track.
int32_t MusicBitrate(const MediaDecisionContext& context, const LimitationScope& scope, const std::string& container,
                     const std::string& codec, const MediaStreamDecisionInfo& decision) {
  // Starts without a limit, so that after the profile's rules it is still possible to tell whether
  // one applied.
  int32_t bitrate = kUnlimitedAudioBitrate;
  ClampIntByLimitations(scope, LimitationScope::kAudio, container, codec, "bitrate", bitrate);
  const int32_t settingsBitrate = context.settings->musicBitrate;
  // The lower of rule and setting wins: a rule of 320 and a setting of 256 give 256. The next
  // branch is reached only when neither sets a limit, and lossless codecs skip it.
  if (settingsBitrate < bitrate) {
    bitrate = settingsBitrate;
  } else if (bitrate == kUnlimitedAudioBitrate && !IsLosslessAudioCodec(codec)) {
    // Asks for the codec's own ceiling by clamping the unlimited value. If that comes back
    // unchanged, no ceiling is known and the fallback applies.
    bitrate = ClampAudioBitrate(codec, kUnlimitedAudioBitrate, decision.channels, decision.samplingRate);
    if (bitrate == kUnlimitedAudioBitrate) {
      bitrate = decision.channels > 0 ? kFallbackBitratePerChannel * decision.channels : kFallbackBitrate;
      if (!context.options.quiet) {
        Log::Printf(LogLevel::Debug,
                    "MDE: unable to compute original-quality transcode bitrate for %s audio stream, using %dkbps",
                    codec.c_str(), bitrate);
      }
    }
  }
  // Limits from a rule, the setting or the fallback are fitted to the codec here. A lossless codec
  // without any limit skips this and returns kUnlimitedAudioBitrate, so callers must expect that
  // value.
  if (bitrate != kUnlimitedAudioBitrate) {
    bitrate = ClampAudioBitrate(codec, bitrate, decision.channels, decision.samplingRate);
  }
  return bitrate;
}

// The output bitrate of a video's converted audio.
int32_t VideoAudioBitrate(const MediaDecisionContext& context, const LimitationScope& scope, const TarnStream& stream,
                          const std::string& container, const std::string& codec,
                          const MediaStreamDecisionInfo& decision) {
  // For lossless codecs the bitrate follows from channels, sampling rate and bit depth, so neither
  // the quality setting nor the profile's "bitrate" rules are consulted.
  if (IsLosslessAudioCodec(codec)) {
    return LosslessAudioBitrate(codec, decision.channels, decision.samplingRate, stream.getOrDefault("bitDepth", 0));
  }
  // The quality setting gives the starting value and the profile's rules then adjust it. Channels
  // and sampling rate must be decided before this call.
  int32_t bitrate = AudioBitrateForQuality(decision.encoder, decision.channels, decision.samplingRate,
                                           context.settings->videoQuality);
  ClampIntByLimitations(scope, LimitationScope::kAudio, container, codec, "bitrate", bitrate);
  return bitrate;
}

}  // namespace

std::shared_ptr<MediaStreamDecisionInfo> DecideAudioStream(
    const MediaDecisionContext& context, const MediaItemDecisionInfo& mediaDecision,
    const MediaPartDecisionInfo& partDecision, const std::shared_ptr<TarnStream>& stream,
    const std::shared_ptr<const TranscodeAudioVideoProfile>& partTarget) {
  auto decision = MakeDecisionNode<MediaStreamDecisionInfo>(stream);
  // Direct play: `decision` keeps its initial value, and no target, encoder or decoder is set.
  if (!partTarget) {
    CopyAudioStreamValues(context, *decision, *stream);
    return decision;
  }
  // Streams are compared by handle, not by content. When only selected streams are wanted and the
  // part has no selected audio stream, this one is excluded too.
  if (context.options.subtitlesOnly || (mediaDecision.selectedStreamsOnly && partDecision.part &&
                                        partDecision.part->selectedStream(kAudioStream) != stream)) {
    decision->decision = MediaStreamDecisionInfo::kExcluded;
    return decision;
  }

  // Conversion is the default, so each refused copy below needs no more than a log line.
  decision->decision = MediaStreamDecisionInfo::kTranscode;
  const bool videoItem = context.isVideoItem();
  const ClientProfile& profile = *context.clientProfile;
  // Video and music items have separate target profile lists; the record found supplies the
  // limitations used both for the copy check and for the conversion values.
  const std::shared_ptr<const TranscodeTargetProfile> targetProfile = UnownedHandle(FindTranscodeTargetProfileRecord(
      videoItem ? profile.videoTranscodeTargetProfiles : profile.musicTranscodeTargetProfiles, context.context,
      context.protocol));

  // Settled before the profile is chosen, because the choice takes it into account.
  const bool copyPermitted = CopyPermitted(context, mediaDecision, *stream);
  const ChosenProfile chosen =
      ChooseTranscodeProfile(context, partDecision.media, partDecision.part, *decision, copyPermitted, partTarget);
  if (!chosen.profile) {
    Log::Printf(LogLevel::Error, "MDE: unable to find a working transcode profile for audio stream");
    return nullptr;
  }

  // A view: nothing below changes the stream.
  const std::string_view sourceCodec = context.streamCodec(*stream);
  // This and `container` refer into the chosen profile, so `chosen` must stay alive until the last
  // use below.
  const std::string& targetCodec = chosen.profile->audioCodec;
  const std::string& container = chosen.profile->container;
  const bool quiet = context.options.quiet;
  if (!copyPermitted) {
    if (!quiet)
      DebugLineOfPieces("MDE: Cannot direct stream audio stream due to profile or setting limitations");
  } else {
    bool limited = false;
    // A remux's limitations were just judged clear, the same way: judged
    // again they could only say so again.
    if (targetCodec != "*" && !chosen.remuxLimitationsClear) {
      // Only whether the code is nonzero matters here, so the check is asked for the code without
      // a written reason.
      const auto codecProfile = FindTargetCodecProfile(context, *stream, sourceCodec, targetProfile);
      limited = CheckStreamLimitations(context, LimitationScope::kAudio, false, partDecision.media, partDecision.part,
                                       stream, container, codecProfile, nullptr, ReasonUse::kCodeOnly)
                    .code != 0;
    }
    if (limited) {
      if (!quiet) {
        DebugLineOfPieces("MDE: Cannot direct stream audio stream due to profile or setting limitations");
      }
    } else if (targetCodec == "*" || EqualsIgnoringAsciiCase(sourceCodec, targetCodec)) {
      // A target codec of "*" accepts any source and also skips the limitation check above.
      // Otherwise the names must match apart from case, so "AAC" may be copied to "aac".
      decision->decision = MediaStreamDecisionInfo::kCopy;
    } else if (!quiet) {
      DebugLineOfPieces("MDE: Cannot direct stream audio stream due to codec ", sourceCodec,
                        " when profile only allows ", targetCodec);
    }
  }

  // Set for copies as well as conversions, and before the early return for copies. The encoder is
  // also needed by the steps below.
  decision->transcodeTarget = partTarget;
  decision->target = chosen.profile;
  decision->encoder = chosen.encoder;
  decision->decoder = CodecManager::GetSingleton().chooseCodec(
      DecoderRequirements(*stream, decision_preferences::SystemAudioCodecs()));

  // A copy does not change the audio, so the stream's own values describe the output and the
  // conversion rules do not apply.
  if (decision->decision != MediaStreamDecisionInfo::kTranscode) {
    CopyAudioStreamValues(context, *decision, *stream);
    return decision;
  }

  LimitationScope scope = MakeLimitationScope(context, targetProfile, true);
  // Every value below is adjusted by audio rules for this container and
  // codec: the profile records are looked up once for all of them.
  const GatheredLimitationList audioRules = GatherStreamRules(scope, LimitationScope::kAudio, container, targetCodec);
  // The scope holds only a span over `audioRules`, so that list must outlive each use of `scope`
  // and stay unchanged. The rules hold for this container and codec only; another pair would need
  // its own gathering.
  scope.gathered = {.set = true,
                    .streamScope = LimitationScope::kAudio,
                    .container = container,
                    .codec = targetCodec,
                    .rules = std::span<const ProfileLimitation* const>(audioRules.data(), audioRules.size())};

  // The profile's rules adjust the rate first and the encoder's supported rates come second, so
  // the final value is one fitted to the encoder.
  int32_t samplingRate = 0;
  ClampAttributeByLimitations(scope, LimitationScope::kAudio, *stream, container, targetCodec, "samplingRate",
                              samplingRate);
  SupportedSampleRate(decision->encoder, samplingRate);
  decision->samplingRate = samplingRate;

  // Gathers the rules that apply to the value "vbr", whatever their operator. A single one is
  // enough to turn variable bitrate off, even if the encoder supports it.
  BorrowedLimitationList vbrRules;
  ApplicableStreamLimitations(scope, LimitationScope::kAudio, kAllOperators, container, targetCodec, "bitrateMode",
                              "vbr", vbrRules);
  decision->vbr = vbrRules.empty() && SupportsVbr(decision->encoder);

  // Relies on the encoder stored above and must run before the bitrate, which depends on the
  // channel count.
  DecideChannels(context, scope, *stream, container, targetCodec, *decision);

  // Comes last because both functions read the channels and sampling rate from the decision. Video
  // audio follows the video quality setting, music its own bitrate setting.
  decision->bitrate = videoItem ? VideoAudioBitrate(context, scope, *stream, container, targetCodec, *decision)
                                : MusicBitrate(context, scope, container, targetCodec, *decision);
  return decision;
}
