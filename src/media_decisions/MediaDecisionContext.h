// The inputs of one decision for one protocol; made at the start of the
// decision and dropped at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client_profiles/ProfileLimitation.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/MediaDecisionOptions.h"

class AttributeReads;
class TarnStream;
class ClientProfile;
struct StreamSelection;
class MediaSettings;
class TarnContainer;
class TarnItem;
class TarnMedia;
class TarnPart;
class TarnStream;
struct MediaStreamDecisionInfo;
struct TranscodeAudioVideoProfile;

struct MediaDecisionContext {
  // Subtitle delivery (SubtitleDelivery.cpp). The settings' subtitles mode
  // decides which routes are open; `part` is the part the stream belongs to.

  // The client plays the embedded subtitle `stream` inside `container` with
  // the given video and audio codecs ("*" for any): no limitation refuses
  // the stream for direct play and a video direct-play entry takes the
  // combination with the stream's format.
  bool canDirectPlayEmbeddedSubtitle(const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                                     const std::shared_ptr<TarnStream>& stream, std::string_view protocol,
                                     std::string_view container, std::string_view videoCodec,
                                     std::string_view audioCodec) const;
  // The client plays the sidecar subtitle of `decision` as it is, in the
  // stream's own subtitle container: no limitation refuses it and a subtitle
  // direct-play entry takes protocol, container and format.
  bool canDirectPlaySidecarSubtitle(const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                                    const MediaStreamDecisionInfo& decision, std::string_view protocol) const;
  // Each fills `decision` (its `decision`, `location`, `target` and, except
  // for the embedded route, `transcodeTarget`) and returns true when the
  // route is open for the subtitles mode and a subtitle target fits;
  // otherwise returns false and leaves `decision` as it was.
  // - sidecar: a separate "http" file (`location` 1; 0 for subtitles-only
  //   requests);
  // - embedded: inside the converted output container (`location` 0);
  // - segmented: segments beside a segmented stream of `protocol`
  //   (`location` 2).
  bool decideSidecarSubtitle(const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                             MediaStreamDecisionInfo& decision) const;
  bool decideEmbeddedSubtitle(const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                              MediaStreamDecisionInfo& decision) const;
  bool decideSegmentedSubtitle(const std::shared_ptr<TarnMedia>& media, const std::shared_ptr<TarnPart>& part,
                               MediaStreamDecisionInfo& decision, std::string_view protocol) const;

  // `item` is of a video kind (false without an item).
  bool isVideoItem() const;
  // The "codec" of `stream` (a view into it), through attributeReads when
  // the decision keeps its reads: the steps of a decision read it of the
  // same streams again and again.
  std::string_view streamCodec(const TarnStream& stream) const;
  // stream.getOrDefault(name, defaultValue) for a 32-bit number, its text
  // read through attributeReads when the decision keeps its reads (a value
  // that is not a number is read and logged as getOrDefault does). `slot` is
  // AttributeReadSlotOf(name).
  int32_t streamNumberOr(const TarnStream& stream, uint8_t slot, std::string_view name, int32_t defaultValue) const;
  // The settings' subtitles mode (MediaSettings::kSubtitles...; automatic
  // without settings).
  int32_t subtitlesMode() const;

  // May be empty.
  std::shared_ptr<TarnContainer> sourceContainer;
  std::shared_ptr<TarnItem> item;
  // Borrowed from the caller for the length of the decision.
  BorrowedHandle<const ClientProfile> clientProfile;
  BorrowedHandle<const MediaSettings> settings;
  // Limitations derived from the settings (unless shared, below).
  ProfileLimitationList settingsLimitations;
  // REQUIRES: outlives the context.
  const MediaDecisionOptions& options;
  std::string protocol;
  // 1 streaming, 2 static.
  int32_t context = 1;
  // The item's display title for log lines; empty when quiet.
  std::string title;
  // A target tried explicitly; may be empty. Borrowed like the profile.
  BorrowedHandle<const TranscodeAudioVideoProfile> forcedTarget;
  // The records made borrow the profile, the settings and the conversion
  // targets instead of owning them (no reference count changes on objects
  // every deciding thread shares); MakeMediaDecision makes the record it
  // returns owning (OwnDecisionRecord). False for a context made by
  // MakeMediaDecisionContext: the steps called directly return owning
  // records.
  bool borrowRecords = false;

  // The handle a record keeps of `target` (the forced target or an entry of
  // one of the profile's target lists): a copy, or one without ownership
  // when the records borrow.
  std::shared_ptr<const TranscodeAudioVideoProfile> recordTarget(
      const std::shared_ptr<const TranscodeAudioVideoProfile>& target) const;
  // The forced target as a record keeps it (see recordTarget).
  std::shared_ptr<const TranscodeAudioVideoProfile> recordForcedTarget() const;
  // The first of `targets` that accepts the selection for this context and
  // `protocol` (FindTranscodeTarget), as a record keeps it.
  std::shared_ptr<const TranscodeAudioVideoProfile> findRecordTarget(
      const std::vector<std::shared_ptr<const TranscodeAudioVideoProfile>>& targets,
      std::string_view protocol, const StreamSelection& selection) const;

  // Whether the forced target (false when none) accepts the selection for
  // this context and `protocol`, asked by a step that otherwise searches
  // `targets` (null: searches none). Notes in `forcedTargetMattered` when
  // the step, without a forced target, might have chosen another target or
  // logged other lines: the forced target refused the selection (the search
  // that follows judges it again), or it is not the first entry of
  // `targets` open to this context and protocol.
  bool forcedTargetAccepts(const std::vector<std::shared_ptr<const TranscodeAudioVideoProfile>>* targets,
                           const StreamSelection& selection) const;
  // Set by forcedTargetAccepts; while it is false, the decision made with
  // the forced target is the one made without it.
  mutable bool forcedTargetMattered = false;
  // Limitations derived from the settings, shared with the other decisions
  // made with them; when set, they stand for settingsLimitations.
  std::shared_ptr<const ProfileLimitationList> sharedSettingsLimitations{};
  // The attribute values read so far by the decision under way, which
  // changes none of its objects (see AttributeReads); null for steps called
  // on their own.
  AttributeReads* attributeReads = nullptr;

  // The limitations derived from the settings.
  const ProfileLimitationList& settingsLimits() const {
    return sharedSettingsLimitations ? *sharedSettingsLimitations : settingsLimitations;
  }
};
