#include "media_decisions/MediaPartDecisionInfo.h"

#include "media_decisions/MediaDecisionOptions.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

void MediaPartDecisionInfo::selectStreamDecisions(const MediaDecisionOptions& options) {
  // Compared by address: copies of the stream handles would each touch
  // their shared counts.
  const TarnPart::SelectedStreamPointers selected = part ? part->selectedStreamPointers()
                                                         : TarnPart::SelectedStreamPointers{};

  for (const auto& decision : streamDecisions) {
    if (!decision) continue;
    // A decision with a stream matches by identity. One without a stream (a
    // dummy) stands in for a missing selection of its own kind only, so a
    // dummy video never ends up as, say, the subtitle decision.
    const auto matches = [&decision](int32_t kind, const TarnStream* stream) {
      return decision->stream ? decision->stream.get() == stream : !stream && decision->streamType == kind;
    };
    if (matches(kVideoStream, selected.video)) {
      if (!options.audioOnly && !options.subtitlesOnly) videoDecision = decision;
    } else if (matches(kAudioStream, selected.audio)) {
      if (!options.subtitlesOnly) audioDecision = decision;
    } else if (matches(kSubtitleStream, selected.subtitle)) {
      if (!options.audioOnly) subtitleDecision = decision;
    }
  }
}
