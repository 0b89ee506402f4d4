#include "media_decisions/TranscodeProfileChoice.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/LimitationScope.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "client_profiles/TranscodeTargetProfile.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/media/Resolution.h"
#include "foundation/text/StringUtils.h"
#include "foundation/system/HardwareCodecPlatform.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/ChannelLayout.h"
#include "media_decisions/CodecAvailabilityScope.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/CodecRequirements.h"
#include "media_decisions/CodecTables.h"
#include "media_decisions/DecisionLog.h"
#include "media_decisions/DecisionPreferences.h"
#include "media_decisions/EncoderRules.h"
#include "media_decisions/HevcEncoding.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "media_decisions/SourceChannelLayout.h"
#include "media_decisions/StreamLimitationChecks.h"
#include "media_decisions/StreamLimitations.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnStream.h"

namespace {

// The conversion target's codec limitations for the context and protocol,
// among the video or the music target profiles. The handle does not own the
// record (valid while the context's profile is held).
std::shared_ptr<const TranscodeTargetProfile> TargetProfileFor(const MediaDecisionContext& context, bool video) {
  if (!context.clientProfile) return nullptr;
  const auto& profiles =
      video ? context.clientProfile->videoTranscodeTargetProfiles : context.clientProfile->musicTranscodeTargetProfiles;
  return UnownedHandle(FindTranscodeTargetProfileRecord(profiles, context.context, context.protocol));
}

// The first container and codec pair of the target that keeps the stream's
// codec `source` and that the limitations for that container allow, or a
// "*" codec; an empty result when none fits. `firstContainerCheck` (optional)
// gets what the first check in the target's first container wrote.
ChosenProfile FindRemux(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                        const std::shared_ptr<TarnPart>& part, const std::shared_ptr<TarnStream>& stream,
                        const TranscodeAudioVideoProfile& target, bool video,
                        CheckLines* firstContainerCheck = nullptr) {
  // Read once for the codec profile and every pair; nothing here changes the stream.
  const std::string_view source = context.streamCodec(*stream);
  const auto codecProfile =
      FindTargetCodecProfile(context, *stream, source, TargetProfileFor(context, video || context.isVideoItem()));
  const auto& codecs = video ? target.target.videoCodecs : target.target.audioCodecs;
  const uint32_t scope = video ? LimitationScope::kVideo : LimitationScope::kAudio;
  bool firstChecked = false;
  for (const std::string& container : target.target.containers) {
    const bool firstContainer = &container == &target.target.containers.front();
    for (const std::string& codec : codecs) {
      const bool anyCodec = codec == "*";
      const bool checked = !anyCodec && EqualsIgnoringAsciiCase(codec, source);
      CheckLines lines;
      const bool fits = anyCodec || (checked && CheckStreamLimitations(context, scope, false, media, part, stream,
                                                                       container, codecProfile, nullptr,
                                                                       ReasonUse::kCodeOnly, &lines)
                                                        .code == 0);
      if (checked && firstContainer && !firstChecked && firstContainerCheck) {
        *firstContainerCheck = lines;
        firstChecked = true;
      }
      if (!fits) continue;
      auto profile = video ? AudioVideoProfile::MakeVideo(target.target.protocol, container, codec)
                           : AudioVideoProfile::MakeAudio(target.target.protocol, container, codec);
      ChosenProfile remux;
      remux.profile = std::move(profile);
      remux.encoder = std::string(source);
      remux.remuxLimitationsClear = !anyCodec && !lines.otherLines;
      return remux;
    }
  }
  return {};
}

// What scoring an audio encoder candidate reads of the stream and the
// context, the same for every candidate of one stream.
struct AudioScoringFacts {
  LimitationScope scope;
  // The source's channels: the DTS subset of its layout for a "dca" stream
  // with a layout libav accepts, else its "channels".
  int32_t sourceChannels = 0;
  // A layout libav refused: its text and the error, logged again for each
  // candidate.
  bool layoutRefused = false;
  std::string refusedLayout;
  std::string layoutError;
};

AudioScoringFacts ReadAudioScoringFacts(const MediaDecisionContext& context, const TarnStream& stream) {
  AudioScoringFacts facts;
  facts.scope = MakeLimitationScope(context, TargetProfileFor(context, context.isVideoItem()), true);
  stream.get("channels", facts.sourceChannels);
  std::string layout;
  if (stream.getCodec() == "dca" && stream.get("audioChannelLayout", layout)) {
    // The layout text comes from the main server; one libav refuses must
    // not end the decision, so the channel count stands in for it.
    try {
      facts.sourceChannels = ChannelCountForMask(ChannelLayoutFromString(layout.c_str()).mask & kDtsChannelSubset);
    } catch (const std::exception& error) {
      facts.layoutRefused = true;
      facts.refusedLayout = std::move(layout);
      facts.layoutError = error.what();
    }
  }
  return facts;
}

// `available`: the encoder's module is present (CodecManager::isCodecAvailable).
AudioEncoderCandidate ScoreCandidate(const AudioScoringFacts& facts, int32_t index,
                                     std::shared_ptr<AudioVideoProfile> profile, std::string encoder, bool available) {
  const LimitationScope& scope = facts.scope;
  BorrowedLimitationList upperBounds;
  BorrowedLimitationList lowerBounds;
  CollectChannelBoundRules(scope, profile->container, profile->audioCodec, "channels", upperBounds, lowerBounds);
  int32_t cap = std::min(MaxChannelsForEncoder(profile->audioCodec), MaxChannelsForEncoder(encoder));
  int32_t upperBound = INT_MAX;
  if (ClampChannelsToRules(scope, upperBounds, upperBound)) cap = std::min(cap, upperBound);
  if (facts.layoutRefused) {
    Log::Printf(LogLevel::Warn, "MDE: unusable audio channel layout %s: %s", facts.refusedLayout.c_str(),
                facts.layoutError.c_str());
  }

  AudioEncoderCandidate candidate;
  candidate.index = index;
  candidate.channels = std::min(cap, facts.sourceChannels);
  int32_t lowerBound = 0;
  const bool bounded = ClampChannelsToRules(scope, lowerBounds, lowerBound) && lowerBound > 0;
  candidate.minimumChannels = std::max(candidate.channels, bounded ? lowerBound : 1);
  candidate.available = available;
  candidate.profile = std::move(profile);
  candidate.encoder = std::move(encoder);
  return candidate;
}

// True when `candidate` ranks before `best`: more channels, an available
// encoder, the preferred encoder, fewer minimum channels, the earlier pair.
bool RanksBefore(const AudioEncoderCandidate& candidate, const AudioEncoderCandidate& best) {
  if (candidate.channels != best.channels) return candidate.channels > best.channels;
  if (candidate.available != best.available) return candidate.available;
  if (const int32_t order = CompareAudioEncoders(candidate.encoder, best.encoder); order != 0) return order < 0;
  if (candidate.minimumChannels != best.minimumChannels) return candidate.minimumChannels < best.minimumChannels;
  return candidate.index < best.index;
}

// True when `candidate` ranks before `best`: an encoder at all, an available
// one, the preferred codec, the earlier candidate.
bool RanksBefore(const VideoEncoderCandidate& candidate, const VideoEncoderCandidate& best) {
  if (candidate.encoder.empty() != best.encoder.empty()) return !candidate.encoder.empty();
  if (candidate.available != best.available) return candidate.available;
  if (const int32_t order = CompareVideoEncoders(candidate.videoCodec, best.videoCodec); order != 0) return order < 0;
  return candidate.index < best.index;
}

// The best candidate's profile and encoder, moved out: the candidates are
// the caller's own, made for this choice only.
template <typename Candidate>
ChosenProfile Best(std::span<Candidate> candidates) {
  if (candidates.empty()) return {};
  Candidate* best = &candidates.front();
  for (Candidate& candidate : candidates) {
    if (&candidate != best && RanksBefore(candidate, *best)) best = &candidate;
  }
  ChosenProfile chosen;
  chosen.profile = std::move(best->profile);
  chosen.encoder = std::move(best->encoder);
  return chosen;
}

// Whether the hardware pass of CodecManager::chooseCodec can choose for an
// encoder of `codec` other than the software pass does: only when the codec
// has a row with a tag. Without one both passes take the same rows.
bool HasTaggedEncoderRow(std::string_view codec) {
  for (const CodecTableEntry* row : CodecRowsForCodec(codec, CodecManager::Encoder)) {
    if (row->tag) return true;
  }
  return false;
}

ChosenProfile ChooseAudioProfile(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                                 const std::shared_ptr<TarnPart>& part, const MediaStreamDecisionInfo& streamDecision,
                                 bool copyPermitted, const TranscodeAudioVideoProfile& target) {
  const std::shared_ptr<TarnStream>& stream = streamDecision.stream;
  if (copyPermitted) {
    if (ChosenProfile remux = FindRemux(context, media, part, stream, target, false); remux.profile) return remux;
  }

  CodecManager& manager = CodecManager::GetSingleton();
  const bool systemCodecs = decision_preferences::SystemAudioCodecs();
  std::optional<AudioScoringFacts> facts;
  std::optional<LimitationScope> sampleRateScope;
  std::vector<AudioEncoderCandidate> candidates;
  candidates.reserve(target.target.containers.size() * target.target.audioCodecs.size() * (systemCodecs ? 2 : 1));
  int32_t index = 0;
  for (const std::string& container : target.target.containers) {
    for (const std::string& codec : target.target.audioCodecs) {
      auto profile = AudioVideoProfile::MakeAudio(target.target.protocol, container, codec);
      bool softwareAvailable = false;
      const std::string software =
          manager.chooseCodec(CodecRequirements(false, codec, CodecManager::Encoder, "", false), softwareAvailable);
      if (!software.empty()) {
        if (!facts) facts.emplace(ReadAudioScoringFacts(context, *stream));
        candidates.push_back(ScoreCandidate(*facts, index, profile, software, softwareAvailable));
      }
      if (systemCodecs) {
        // The sample rate the output would get decides which system encoders qualify.
        int32_t sampleRate = 0;
        stream->get("samplingRate", sampleRate);
        if (!sampleRateScope) {
          sampleRateScope.emplace(MakeLimitationScope(context, TargetProfileFor(context, true),
                                                      streamDecision.decision == MediaStreamDecisionInfo::kTranscode));
        }
        ClampIntByLimitations(*sampleRateScope, LimitationScope::kAudio, container, codec, "samplingRate", sampleRate);
        // Without a tagged row the hardware pass takes the rows the software
        // pass took and chooses the same encoder: no further candidate.
        if (HasTaggedEncoderRow(codec)) {
          CodecRequirements requirements(true, codec, CodecManager::Encoder, "", false);
          requirements.sampleRate = sampleRate;
          bool hardwareAvailable = false;
          const std::string hardware = manager.chooseCodec(requirements, hardwareAvailable);
          if (!hardware.empty() && hardware != software) {
            if (!facts) facts.emplace(ReadAudioScoringFacts(context, *stream));
            candidates.push_back(ScoreCandidate(*facts, index, profile, hardware, hardwareAvailable));
          }
        }
      }
      ++index;
    }
  }
  return Best(std::span<AudioEncoderCandidate>(candidates));
}

ChosenProfile ChooseVideoProfile(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                                 const std::shared_ptr<TarnPart>& part, MediaStreamDecisionInfo& streamDecision,
                                 bool copyPermitted, const TranscodeAudioVideoProfile& target) {
  const std::shared_ptr<TarnStream>& stream = streamDecision.stream;
  // What the remux choice's check in the first container wrote: the
  // conversion below is made in that container.
  CheckLines firstContainerCheck;
  if (copyPermitted) {
    if (ChosenProfile remux = FindRemux(context, media, part, stream, target, true, &firstContainerCheck);
        remux.profile) {
      return remux;
    }
  }
  if (!context.options.quiet) {
    DebugLineOfPieces("MDE: ", context.title, ": no remuxable profile found, so video stream will be transcoded");
  }
  if (target.target.containers.empty() || target.target.videoCodecs.empty()) return {};

  // The platform test reads a file: asked last.
  const bool hardware = context.options.allowHardwareEncoding &&
                        decision_preferences::HardwareAcceleratedEncoders() &&
                        CodecAvailabilityScope::HardwareCodecsEnabledInScope();
  if (hardware && !streamDecision.gpu && context.settings) streamDecision.gpu = context.settings->gpu;

  const std::string_view source = context.streamCodec(*stream);
  int32_t doviPresent = 0;
  const bool dolbyVision = stream->get("DOVIPresent", doviPresent) && doviPresent != 0;
  const bool androidAutoAdjust = context.settings && context.settings->autoAdjustQuality && context.clientProfile &&
                                 context.clientProfile->name.starts_with("Android");
  const Resolution size =
      SmallerResolution(stream->getResolution(), context.settings ? context.settings->videoResolution : Resolution());

  CodecManager& manager = CodecManager::GetSingleton();
  // A target names one or two video codecs as a rule.
  boost::container::small_vector<VideoEncoderCandidate, 2> candidates;
  for (const std::string& codec : target.target.videoCodecs) {
    if (!HevcEncodingAllowed(codec, source)) continue;
    // Such clients cannot show a Dolby Vision source converted to HEVC.
    if (codec == "hevc" && androidAutoAdjust && dolbyVision) continue;
    CodecRequirements requirements(hardware, codec, CodecManager::Encoder, "", false);
    requirements.width = size.width;
    requirements.height = size.height;
    requirements.gpu = streamDecision.gpu;
    VideoEncoderCandidate candidate;
    candidate.index = static_cast<int32_t>(candidates.size());
    candidate.profile = AudioVideoProfile::MakeVideo(target.target.protocol, target.target.containers.front(), codec);
    // The choice tells the encoder's availability as isCodecAvailable would,
    // without finding its row again.
    candidate.encoder = manager.chooseCodec(requirements, candidate.available);
    candidate.videoCodec = codec;
    candidates.push_back(std::move(candidate));
  }
  ChosenProfile chosen = Best(std::span<VideoEncoderCandidate>(candidates.data(), candidates.size()));
  // Every container was refused (or there is no remux); a refusal by one rule
  // that wrote nothing else is known again without judging.
  if (chosen.profile && !firstContainerCheck.otherLines) chosen.remuxRefusal = firstContainerCheck.refusal;
  return chosen;
}

}  // namespace

ChosenProfile ChooseTranscodeProfile(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                                     const std::shared_ptr<TarnPart>& part, MediaStreamDecisionInfo& streamDecision,
                                     bool copyPermitted,
                                     const std::shared_ptr<const TranscodeAudioVideoProfile>& target) {
  const std::shared_ptr<TarnStream>& stream = streamDecision.stream;
  if (!stream || !target) return {};
  int32_t streamType = 0;
  stream->getStreamType(streamType);
  if (streamType == kAudioStream) {
    return ChooseAudioProfile(context, media, part, streamDecision, copyPermitted, *target);
  }
  if (streamType == kVideoStream) {
    return ChooseVideoProfile(context, media, part, streamDecision, copyPermitted, *target);
  }
  return {};
}

std::shared_ptr<const CodecProfile> FindTargetCodecProfile(
    const MediaDecisionContext& context, const TarnStream& stream,
    const std::shared_ptr<const TranscodeTargetProfile>& targetProfile) {
  if (!targetProfile) return nullptr;
  return FindTargetCodecProfile(context, stream, context.streamCodec(stream), targetProfile);
}

std::shared_ptr<const CodecProfile> FindTargetCodecProfile(
    const MediaDecisionContext& context, const TarnStream& stream, std::string_view codec,
    const std::shared_ptr<const TranscodeTargetProfile>& targetProfile) {
  if (!targetProfile) return nullptr;
  int32_t streamType = 0;
  stream.getStreamType(streamType);
  if (streamType == kVideoStream) {
    return UnownedHandle(FindProfileRecordByName(targetProfile->videoCodecProfiles, codec));
  }
  if (streamType == kAudioStream && context.isVideoItem()) {
    return UnownedHandle(FindProfileRecordByName(targetProfile->audioCodecProfiles, codec));
  }
  return nullptr;
}

AudioEncoderCandidate ScoreAudioEncoderCandidate(const MediaDecisionContext& context, int32_t index,
                                                 std::shared_ptr<AudioVideoProfile> profile, const TarnStream& stream,
                                                 std::string encoder) {
  const bool available = CodecManager::GetSingleton().isCodecAvailable(encoder, CodecManager::Encoder);
  return ScoreCandidate(ReadAudioScoringFacts(context, stream), index, std::move(profile), std::move(encoder),
                        available);
}
