// The output format of one converted or copied audio or video stream: one
// container and one codec of the part's conversion target, with the encoder
// that makes it. A copy that keeps the stream's own codec (remux) is taken
// first when the caller permits it; otherwise each target codec becomes a
// candidate with the encoder the codec manager chooses, and the best
// candidate wins.
//
// Threading: no state of its own; any thread. Asks the process-wide codec
// manager (which may run codec tests) and reads preferences.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client_profiles/RefusalLines.h"
#include "media_decisions/AudioVideoProfile.h"

struct CodecProfile;
struct MediaDecisionContext;
struct MediaStreamDecisionInfo;
class TarnMedia;
class TarnPart;
class TarnStream;
class TranscodeAudioVideoProfile;
struct TranscodeTargetProfile;

struct ChosenProfile {
  // Empty when nothing fits.
  std::shared_ptr<AudioVideoProfile> profile;
  // For a remux the stream's own "codec"; for a conversion the encoder
  // implementation the codec manager chose (may be empty for video).
  std::string encoder;
  // A remux whose stream limitations (CheckStreamLimitations for the stream's
  // kind, not for direct play, with the conversion target's codec profile of
  // the stream's codec, for `profile`'s container) were judged clear without
  // writing a line: judging them so again gives code 0 and writes nothing.
  bool remuxLimitationsClear = false;
  // A video conversion chosen after the remux choice found those limitations
  // refusing the stream in `profile`'s container by one rule that wrote
  // nothing else: judging them so again would write only that rule's lines
  // (WriteRefusalLines) and refuse again. Unknown otherwise.
  RefusalLines remuxRefusal;
};

struct AudioEncoderCandidate {
  // Position among all container and codec pairs of the target, from 0.
  int32_t index = 0;
  // The channels the encoder would deliver for this stream.
  int32_t channels = 0;
  // The fewest channels the target accepts (at least `channels`, at least 1).
  int32_t minimumChannels = 0;
  // The encoder's module is present (CodecManager::isCodecAvailable).
  bool available = false;
  std::shared_ptr<AudioVideoProfile> profile;
  std::string encoder;
};

struct VideoEncoderCandidate {
  // Counted over the candidates made, from 0.
  int32_t index = 0;
  bool available = false;
  std::shared_ptr<AudioVideoProfile> profile;
  // May be empty: no encoder implementation for the codec.
  std::string encoder;
  std::string videoCodec;
};

// The output format for the stream of `streamDecision` (a video or audio
// stream of `part` in `media`) under the part's conversion target `target`.
// With `copyPermitted` a pair that keeps the stream's codec is taken first.
// For video, `streamDecision.gpu` takes the settings' GPU when hardware
// encoding is wanted and it holds none. An empty profile when nothing fits,
// when `target` is empty, or when the stream is neither video nor audio.
// THROWS what the codec manager's set-up raises (CodecManager::GetSingleton).
ChosenProfile ChooseTranscodeProfile(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                                     const std::shared_ptr<TarnPart>& part, MediaStreamDecisionInfo& streamDecision,
                                     bool copyPermitted,
                                     const std::shared_ptr<const TranscodeAudioVideoProfile>& target);

// The codec profile of `targetProfile` for the stream: its video codec
// profile for a video stream, its audio codec profile for an audio stream of
// a video item (by "codec", exact name else "*"); empty otherwise or without
// a target profile. The handle does not own the record: it is valid while
// the target profile is held.
std::shared_ptr<const CodecProfile> FindTargetCodecProfile(
    const MediaDecisionContext& context, const TarnStream& stream,
    const std::shared_ptr<const TranscodeTargetProfile>& targetProfile);
// The same for a caller that has read the stream's "codec" (`codec`).
std::shared_ptr<const CodecProfile> FindTargetCodecProfile(
    const MediaDecisionContext& context, const TarnStream& stream, std::string_view codec,
    const std::shared_ptr<const TranscodeTargetProfile>& targetProfile);

// A candidate for converting `stream` into `profile` with `encoder`: the
// channels it would deliver (the smaller of the encoder's and codec's limits,
// the target's "channels" upper bounds and the source's channels), the
// fewest channels the target accepts and the encoder's availability. A DTS
// channel layout text that libav refuses counts as absent (WARN line).
AudioEncoderCandidate ScoreAudioEncoderCandidate(const MediaDecisionContext& context, int32_t index,
                                                 std::shared_ptr<AudioVideoProfile> profile, const TarnStream& stream,
                                                 std::string encoder);
