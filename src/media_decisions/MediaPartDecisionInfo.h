// The decision for one part of a media version: played directly, converted
// or refused, with the decisions of its streams. Refers only downward.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/container/small_vector.hpp>

#include "client_profiles/DecisionReason.h"
#include "media_decisions/MediaStreamDecisionInfo.h"

class TarnMedia;
class TarnPart;
class TranscodeAudioVideoProfile;
struct MediaDecisionOptions;

struct MediaPartDecisionInfo {
  // Every other field empty, 0 or absent; the maker sets `kind`.
  MediaPartDecisionInfo(std::shared_ptr<TarnMedia> media, std::shared_ptr<TarnPart> part, std::string protocol)
      : media(std::move(media)), part(std::move(part)), protocol(std::move(protocol)) {}

  // Points `videoDecision`, `audioDecision` and `subtitleDecision` at the
  // entries of `streamDecisions` whose streams are the part's selected ones
  // (TarnPart::selectedStreams), compared by identity. An entry without a
  // stream (a dummy) stands in for a kind that has no selected stream, but
  // only for the kind of its own `streamType`. Entries are walked in order
  // and a later match replaces an earlier one. `audioOnly` leaves the video
  // and subtitle slots alone, `subtitlesOnly` the video and audio slots.
  void selectStreamDecisions(const MediaDecisionOptions& options);

  std::shared_ptr<TarnMedia> media;
  std::shared_ptr<TarnPart> part;
  // 0 direct play, 1 conversion, 2 refused (PartDecisionKind of the reasons).
  int32_t kind = 0;
  // Empty for a missing file.
  std::string protocol;
  bool burnSubtitles = false;
  // In the order of the part's streams, dummy streams last. A part has a
  // few streams: their list lives in the record, not in an allocation of
  // its own, for the common counts.
  using StreamDecisionList = boost::container::small_vector<std::shared_ptr<MediaStreamDecisionInfo>, 4>;
  StreamDecisionList streamDecisions;
  std::shared_ptr<MediaStreamDecisionInfo> videoDecision;
  std::shared_ptr<MediaStreamDecisionInfo> audioDecision;
  std::shared_ptr<MediaStreamDecisionInfo> subtitleDecision;
  DecisionReason directPlayReason;
  DecisionReason transcodeReason;
  // Only for photo parts.
  std::shared_ptr<MediaStreamDecisionInfo> photoDecision;

  // The conversion target of the first of the video, audio, subtitle and
  // photo decisions that exists; empty when none exists or it has none.
  std::shared_ptr<const TranscodeAudioVideoProfile> transcodeTarget() const;

  // The bandwidth the part needs in kbit/s over `window` (kbit/s), for an
  // item of main-server metadata type `metadataType`:
  // - played directly: with `estimateFromFileSize` the part's size x 8 /
  //   duration, else its "requiredBandwidths" entry for the window;
  // - otherwise, and when those give nothing, the sum over the copied or
  //   converted streams (and, when played directly, those not in a sidecar
  //   file) of each stream's need over its share of the window (at least
  //   5000), when every one of them can be estimated;
  // - else twice the part's "bitrate", unless it is converted with a video
  //   or audio stream not copied.
  // MediaStreamDecisionInfo::kNotSet when nothing gives an estimate. Sums
  // saturate at kNotSet.
  int32_t requiredBandwidth(int32_t window, int32_t metadataType, bool estimateFromFileSize) const;
};
