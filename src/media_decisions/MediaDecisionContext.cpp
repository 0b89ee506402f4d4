#include "media_decisions/MediaDecisionContext.h"

#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "foundation/media/MediaSettings.h"
#include "server_client/StreamSelection.h"
#include "server_client/TarnItem.h"

std::shared_ptr<const TranscodeAudioVideoProfile> MediaDecisionContext::recordTarget(
    const std::shared_ptr<const TranscodeAudioVideoProfile>& target) const {
  return borrowRecords ? UnownedHandle(target.get()) : target;
}

std::shared_ptr<const TranscodeAudioVideoProfile> MediaDecisionContext::recordForcedTarget() const {
  return borrowRecords ? forcedTarget.unowned() : forcedTarget.share();
}

std::shared_ptr<const TranscodeAudioVideoProfile> MediaDecisionContext::findRecordTarget(
    const TranscodeTargetList& targets, std::string_view protocol, const StreamSelection& selection) const {
  // FindTranscodeTarget, without the copy of the shared handle.
  for (const auto& target : targets) {
    if (target && target->accepts(context, protocol, selection)) return recordTarget(target);
  }
  return nullptr;
}

bool MediaDecisionContext::forcedTargetAccepts(const TranscodeTargetList* targets,
                                               const StreamSelection& selection) const {
  if (!forcedTarget) return false;
  const bool accepted = forcedTarget->accepts(context, protocol, selection);
  if (!accepted || !targets) {
    forcedTargetMattered = true;
    return accepted;
  }
  // The search would judge the entries open before the forced target first.
  for (const auto& target : *targets) {
    if (!target || !target->opensFor(context, protocol)) continue;
    if (target.get() != forcedTarget.get()) forcedTargetMattered = true;
    break;
  }
  return accepted;
}

bool MediaDecisionContext::isVideoItem() const { return item && item->isVideo(); }

int32_t MediaDecisionContext::subtitlesMode() const {
  return settings ? settings->subtitles : MediaSettings::kSubtitlesAuto;
}
