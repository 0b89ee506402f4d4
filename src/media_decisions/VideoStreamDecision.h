// The decision for one video stream of a part: played as it is, copied into
// the converted output (remux), or converted (with its frame size, bitrate,
// level, frame rate, bit depth, colour transfer and tone mapping, encoder,
// decoder and hardware decoding API).
//
// Threading: runs on the thread making the media decision; reads the shared
// profile, settings and item objects without changing them. May block while
// the codec manager tests (and fetches) a hardware decoder.
#pragma once

#include <memory>

struct MediaDecisionContext;
struct MediaItemDecisionInfo;
struct MediaPartDecisionInfo;
struct MediaStreamDecisionInfo;
class TarnStream;
class TranscodeAudioVideoProfile;

// The decision for `stream`, a video stream of the part that `partDecision`
// decides (of the media that `mediaDecision` decides). Without `partTarget`
// (direct play) the decision keeps `decision` -1 and copies the stream's
// values; with one it is left out (4, also when no transcode profile of the
// target works, after a WARN line), copied (0) or converted (1).
// Always returns a decision. Sizes and bitrates are computed in 64 bits and
// saturate at 2147483647.
// REQUIRES: `stream` is not empty.
std::shared_ptr<MediaStreamDecisionInfo> DecideVideoStream(
    const MediaDecisionContext& context, const MediaItemDecisionInfo& mediaDecision,
    const MediaPartDecisionInfo& partDecision, const std::shared_ptr<TarnStream>& stream,
    const std::shared_ptr<const TranscodeAudioVideoProfile>& partTarget);
