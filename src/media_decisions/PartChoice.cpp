// The choice of a media decision's part and the conversion target a part
// decision uses.
#include <cstdint>
#include <memory>

#include "foundation/logging/Log.h"
#include "media_decisions/MediaItemDecisionInfo.h"
#include "media_decisions/MediaPartDecisionInfo.h"

bool MediaItemDecisionInfo::selectPart(int32_t index) {
  if (partDecisions.empty()) {
    Log::Printf(LogLevel::Error, "MDE: No part decision to choose from");
    return false;
  }
  std::shared_ptr<MediaPartDecisionInfo> chosen;
  // A single part is taken whatever the index: 3 succeeds with one part, but with two parts even 2
  // is out of range.
  if (partDecisions.size() == 1 || index == -1) {
    chosen = partDecisions.front();
  } else if (index < 0 || static_cast<size_t>(index) >= partDecisions.size()) {
    Log::Printf(LogLevel::Error, "MDE: Invalid partIndex parameter: %d", index);
    return false;
  } else {
    chosen = partDecisions[static_cast<size_t>(index)];
  }
  // Reached only on success, so a failed call leaves the earlier choice and its reasons untouched.
  directPlayReason = chosen->directPlayReason;
  transcodeReason = chosen->transcodeReason;
  chosenPart = std::move(chosen);
  return true;
}

std::shared_ptr<const TranscodeAudioVideoProfile> MediaPartDecisionInfo::transcodeTarget() const {
  // The first stream decision present settles the answer, in this order, even if its own target is
  // empty; the later ones are not asked.
  for (const auto* decision : {&videoDecision, &audioDecision, &subtitleDecision, &photoDecision}) {
    if (*decision) return (*decision)->transcodeTarget;
  }
  return nullptr;
}
