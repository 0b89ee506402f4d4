#include "media_decisions/MediaPartDecisionInfo.h"

#include "media_decisions/MediaDecisionOptions.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

void MediaPartDecisionInfo::selectStreamDecisions(const MediaDecisionOptions& options) {
  std::shared_ptr<TarnStream> video;
  std::shared_ptr<TarnStream> audio;
  std::shared_ptr<TarnStream> subtitle;
  if (part) part->selectedStreams(video, audio, subtitle);

  for (const auto& decision : streamDecisions) {
    if (!decision) continue;
    // A decision with a stream matches by identity. One without a stream (a
    // dummy) stands in for a missing selection of its own kind only, so a
    // dummy video never ends up as, say, the subtitle decision.
    const auto matches = [&decision](int32_t kind, const std::shared_ptr<TarnStream>& selected) {
      return decision->stream ? decision->stream == selected : !selected && decision->streamType == kind;
    };
    if (matches(kVideoStream, video)) {
      if (!options.audioOnly && !options.subtitlesOnly) videoDecision = decision;
    } else if (matches(kAudioStream, audio)) {
      if (!options.subtitlesOnly) audioDecision = decision;
    } else if (matches(kSubtitleStream, subtitle)) {
      if (!options.audioOnly) subtitleDecision = decision;
    }
  }
}
