/*
 * Answers what the steps of a decision ask of their context: which conversion target fits a
 * selection, and what a stream attribute or setting says. Targets kept in records pass through
 * recordTarget or recordForcedTarget, so borrowRecords alone settles whether a record shares
 * ownership. Stream reads use attributeReads when it is set, else the stream itself. The methods
 * are const, yet forcedTargetAccepts writes a mutable flag, so threads must not share a context.
 */
#include "media_decisions/MediaDecisionContext.h"

#include "client_profiles/AttributeReads.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/media/NumberParsing.h"
#include "server_client/StreamSelection.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnStream.h"

std::shared_ptr<const TranscodeAudioVideoProfile> MediaDecisionContext::recordTarget(
    const std::shared_ptr<const TranscodeAudioVideoProfile>& target) const {
  // An unowned handle keeps nothing alive: the target's owner must outlive the record, or the
  // record must be made owning first.
  return borrowRecords ? UnownedHandle(target.get()) : target;
}

std::shared_ptr<const TranscodeAudioVideoProfile> MediaDecisionContext::recordForcedTarget() const {
  return borrowRecords ? forcedTarget.unowned() : forcedTarget.share();
}

std::shared_ptr<const TranscodeAudioVideoProfile> MediaDecisionContext::findRecordTarget(
    const TranscodeTargetList& targets, std::string_view protocol, const StreamSelection& selection) const {
  // FindTranscodeTarget, without the copy of the shared handle.
  for (const auto& target : targets) {
    // List order is priority, and null entries are skipped.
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
    // Only the first open entry counts. With A and B open in that order, forcing B sets the flag
    // and forcing A leaves it as it was; no call clears it.
    if (!target || !target->opensFor(context, protocol)) continue;
    if (target.get() != forcedTarget.get()) forcedTargetMattered = true;
    break;
  }
  return accepted;
}

bool MediaDecisionContext::isVideoItem() const { return item && item->isVideo(); }

std::string_view MediaDecisionContext::streamCodec(const TarnStream& stream) const {
  // Looked up once, on the first call, then shared by all contexts.
  static const uint8_t kCodecSlot = AttributeReadSlotOf("codec");
  if (!attributeReads || kCodecSlot == kNoAttributeReadSlot) return stream.getView("codec");
  return attributeReads->read(stream, kCodecSlot, "codec");
}

int32_t MediaDecisionContext::streamNumberOr(const TarnStream& stream, uint8_t slot, std::string_view name,
                                             int32_t defaultValue) const {
  if (!attributeReads || slot == kNoAttributeReadSlot) return stream.getOrDefault(name, defaultValue);
  const std::string_view text = attributeReads->read(stream, slot, name);
  if (text.empty()) return defaultValue;
  int32_t value = 0;
  // Text that fails to parse goes back to the stream, so getOrDefault settles the result.
  if (ParseWholeInt32(text, value)) return value;
  return stream.getOrDefault(name, defaultValue);
}

int32_t MediaDecisionContext::subtitlesMode() const {
  return settings ? settings->subtitles : MediaSettings::kSubtitlesAuto;
}
