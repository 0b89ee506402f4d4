// The decision for one audio stream of a part: played as it is, copied into
// the converted output, or converted (with its sample rate, variable-bitrate
// use, channel count and layout, bitrate, encoder and decoder).
//
// Threading: runs on the thread making the media decision; reads the shared
// profile, settings and item objects without changing them.
#pragma once

#include <memory>

struct MediaDecisionContext;
struct MediaItemDecisionInfo;
struct MediaPartDecisionInfo;
struct MediaStreamDecisionInfo;
class TarnStream;
class TranscodeAudioVideoProfile;

// The decision for `stream`, an audio stream of the part that `partDecision`
// decides (of the media that `mediaDecision` decides). Without `partTarget`
// (direct play) the decision keeps `decision` -1 and copies the stream's
// values; with one it is left out (4), copied (0) or converted (1).
// Returns an empty handle, after an ERROR line, when no transcode profile of
// the target works for the stream; the caller then gives up the part.
// Never throws for bad stream attributes: a channel layout that libav cannot
// use falls back to libav's default layout for the channel count (stereo
// when there is none), with an ERROR line.
// REQUIRES: `stream` is not empty.
std::shared_ptr<MediaStreamDecisionInfo> DecideAudioStream(
    const MediaDecisionContext& context, const MediaItemDecisionInfo& mediaDecision,
    const MediaPartDecisionInfo& partDecision, const std::shared_ptr<TarnStream>& stream,
    const std::shared_ptr<const TranscodeAudioVideoProfile>& partTarget);
