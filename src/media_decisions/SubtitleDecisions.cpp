// The direct-play analysis of a part's subtitle streams.
#include "media_decisions/SubtitleDecisions.h"

#include <string>

#include "client_profiles/ClientProfile.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/DecisionLog.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/TarnStream.h"

// Works out, for each selected subtitle that names a format, whether it could be embedded,
// segmented or sent as a file after conversion, then sets that against what the client plays
// directly. Streams inside the part and streams in files of their own are judged by separate
// branches. List order matters: the first refusal stays in directPlayReason and also changes how
// later embedded streams are judged. Without a client profile both results stay as they were.
void DecideSubtitleStreams(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                           const std::shared_ptr<TarnPart>& part,
                           const std::vector<std::shared_ptr<TarnStream>>& subtitleStreams, std::string_view protocol,
                           std::string_view container, std::string_view videoCodec, std::string_view audioCodec,
                           bool burningAllowed, bool combinationPlayable, bool selectedStreamsOnly,
                           DecisionReason& directPlayReason, bool& burn) {
  if (!context.clientProfile) return;
  // Without settings the mode counts as auto. Burn mode has no flag here: it leaves all four
  // false, which closes all three conversion routes below.
  const int32_t mode = context.settings ? context.settings->subtitles : MediaSettings::kSubtitlesAuto;
  const bool modeAuto = mode == MediaSettings::kSubtitlesAuto;
  const bool modeSidecar = mode == MediaSettings::kSubtitlesSidecar;
  const bool modeSegmented = mode == MediaSettings::kSubtitlesSegmented;
  const bool modeEmbedded = mode == MediaSettings::kSubtitlesEmbedded;
  const bool isStatic = context.context == 2;
  const char* title = context.title.c_str();

  for (const auto& stream : subtitleStreams) {
    if (!stream) continue;
    const std::string format = stream->getFormat();
    const std::string id = stream->getOrDefault("id", "");
    const bool selected = stream->isSelected();
    const bool embedded = stream->getIndex();

    if (format.empty()) {
      if (selected) DecisionDebug(context, "MDE: %s: selected subtitle stream %s has no codec", title, id.c_str());
      continue;
    }

    if (!selected) {
      // With selectedStreamsOnly clear, sidecar or segmented mode refuses direct play here even
      // when the client could play the stream where it is.
      if (embedded && !selectedStreamsOnly &&
          (!context.canDirectPlayEmbeddedSubtitle(media, part, stream, protocol, container, "*", "*") ||
           modeSidecar || modeSegmented)) {
        DecisionDebug(context, "MDE: %s: non-selected embedded subtitle stream %s cannot be direct-played", title,
                      id.c_str());
        SetFirstReason(directPlayReason, ReasonSidecarSubtitleNotPlayable());
      }
      continue;
    }

    // The routes a selected subtitle could take when the part is converted.
    const bool embed = (modeAuto || modeEmbedded) && ChooseEmbeddedSubtitleTarget(context, media, part, stream);
    const bool segments = protocol == "hls" && (modeAuto || modeSidecar || modeSegmented) &&
                          ChooseSubtitleDeliveryTarget(context, media, part, stream, protocol);
    const bool sidecar =
        (modeAuto || modeSidecar) && ChooseSubtitleDeliveryTarget(context, media, part, stream, "http");
    const bool deliverable = sidecar || segments;
    // In burn mode, for example, embed, segments and sidecar are all false, so one selected
    // subtitle with a format sets burn as long as burningAllowed holds.
    if (burningAllowed && !deliverable && !embed) burn = true;
    // Nothing could carry it and burning is off: a streaming client simply
    // plays without it.
    const bool ignorable = !embed && !deliverable && !burningAllowed && !isStatic;

    if (context.options.subtitlesOnly) {
      if (sidecar) {
        DecisionDebug(context, "MDE: %s: transcoding selected subtitle stream", title);
        SetFirstReason(directPlayReason, ReasonSubtitleNeedsConversion());
      }
      continue;
    }

    if (embedded) {
      // An earlier reason or an unplayable codec pair also leads into this branch, so the
      // missing-profile reason below is stored only when neither of them already accounts for a
      // refusal.
      if (context.canDirectPlayEmbeddedSubtitle(media, part, stream, protocol, container, videoCodec, audioCodec) ||
          ignorable || directPlayReason.code != 0 || !combinationPlayable) {
        const bool directPlayStreamSelection =
            (context.clientProfile->settingFlags & ProfileSettingFlag::kDirectPlayStreamSelection) != 0;
        // With streams A and B and the flag clear, selecting B is refused and selecting A is not;
        // an ignorable subtitle passes either way.
        if (subtitleStreams.size() >= 2 && !directPlayStreamSelection && stream != subtitleStreams.front() &&
            !ignorable) {
          DecisionDebug(context, "MDE: %s: selected embedded subtitle stream is not the first embedded subtitle stream",
                        title);
          SetFirstReason(directPlayReason, ReasonSubtitleNotFirstEmbedded());
        } else if ((modeSidecar || modeSegmented) && deliverable && isStatic) {
          DecisionDebug(context, "MDE: %s: selected embedded subtitle stream will be extracted to sidecar", title);
          SetFirstReason(directPlayReason, ReasonSubtitleMustBeExtracted());
        }
      } else if (isStatic || !deliverable) {
        // The copies give %s the terminated strings that a string_view does not promise.
        const std::string p(protocol), c(container), v(videoCodec), a(audioCodec);
        DecisionDebug(context, "MDE: %s: no direct play video profile exists for %s/%s/%s/%s/%s", title, p.c_str(),
                      c.c_str(), v.c_str(), a.c_str(), format.c_str());
        SetFirstReason(directPlayReason, ReasonNoVideoProfileWithSubtitle(p, c, v, a, format));
      }
      continue;
    }

    MediaStreamDecisionInfo probe(stream);
    const bool playable = context.canDirectPlaySidecarSubtitle(media, part, probe, "http");
    // Being embeddable alone does not prevent this refusal, because embedding means converting the
    // part.
    if (!deliverable && !playable && !ignorable) {
      DecisionDebug(context, "MDE: %s: selected sidecar subtitle stream cannot be direct played", title);
      SetFirstReason(directPlayReason, ReasonSidecarSubtitleNotPlayable());
    } else if (playable || !segments) {
      // Embedded mode closes both delivery routes, so embed can be true here only for a file the
      // client could play itself; direct play is refused all the same, so that the file gets
      // embedded.
      if (modeEmbedded && embed) {
        DecisionDebug(context, "MDE: %s: selected sidecar subtitle stream will be embedded", title);
        SetFirstReason(directPlayReason, ReasonSidecarSubtitleMustBeEmbedded());
      }
    } else {
      // Segments win over a separate file: in auto mode over hls, with both routes open and a file
      // the client cannot play, the result is this refusal.
      DecisionDebug(context, "MDE: %s: selected sidecar subtitle stream will be segmented", title);
      SetFirstReason(directPlayReason, ReasonSidecarSubtitleMustBeSegmented());
    }
  }
}
