// The decision for one part of a media version: the client's conversion
// target when the part cannot play directly, one decision per stream, the
// dummy streams a target asks for, the stream decisions the part's
// selection uses, and the checks that the conversion can run.
//
// Threading: no state of its own; may run on many threads at once.
#pragma once

#include <memory>

#include "client_profiles/DecisionReason.h"
#include "media_decisions/MediaPartDecisionInfo.h"

struct MediaDecisionContext;
struct MediaItemDecisionInfo;
struct MediaStreamDecisionInfo;
class TarnPart;

// Builds the decision for `part` of `mediaDecision`'s media for video items
// (kinds 3 to 6), music tracks and chapters (9, 25) and photos (10); other
// kinds get none. No target is chosen when `directPlayReason` has code 0.
// Why the conversion cannot run goes to `transcodeReason` (first reason
// wins); `burnSubtitles`: a selected subtitle is burned into the video.
// Returns an empty handle, after an ERROR line where one is due, when an
// audio stream has no decision or a dummy stream's target lacks a container
// or codec, and for other item kinds. THROWS what CodecManager::GetSingleton
// and the stream decisions throw (a failed codec-manager set-up).
std::shared_ptr<MediaPartDecisionInfo> DecideTranscodeTarget(const MediaDecisionContext& context,
                                                             const std::shared_ptr<MediaItemDecisionInfo>& mediaDecision,
                                                             const std::shared_ptr<TarnPart>& part,
                                                             const DecisionReason& directPlayReason,
                                                             DecisionReason& transcodeReason, bool burnSubtitles);

// For a converted (`decision` 1) stream decision that is not a dummy: code
// 4007 into `transcodeReason` (first reason wins) when it has no encoder;
// else, for a stream that is not a subtitle stream and whose codec is
// neither "" nor "pcm", when it has no decoder. Does nothing for an empty
// handle.
void CheckCodecImplementations(const std::shared_ptr<MediaStreamDecisionInfo>& decision,
                               DecisionReason& transcodeReason);
