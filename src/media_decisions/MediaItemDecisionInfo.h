// The decision for one media version of an item: one decision per part and
// the part chosen. Refers only downward.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/container/small_vector.hpp>

#include "client_profiles/DecisionReason.h"
#include "media_decisions/MediaPartDecisionInfo.h"

class TarnItem;
class TarnMedia;

struct MediaItemDecisionInfo {
  // Flags clear, lists and handles empty, reasons 0.
  MediaItemDecisionInfo(std::shared_ptr<TarnItem> item, std::shared_ptr<TarnMedia> media, int32_t partIndex)
      : item(std::move(item)), media(std::move(media)), partIndex(partIndex) {}

  // Chooses the part decision: the only one, or the first when `partIndex`
  // is -1, else the one at `partIndex`; copies its two reasons into this
  // record. False (with an ERROR line) when there is none to choose from or
  // the index is out of range.
  bool selectPart(int32_t partIndex);

  std::shared_ptr<TarnItem> item;
  std::shared_ptr<TarnMedia> media;
  // -1 means all parts.
  int32_t partIndex = -1;
  // All parts of a media with several parts were requested: no direct play.
  bool concatenatedParts = false;
  // Only the part's selected streams count.
  bool selectedStreamsOnly = false;
  // Most media have one part: kept in the record for the common counts.
  using PartDecisionList = boost::container::small_vector<std::shared_ptr<MediaPartDecisionInfo>, 1>;
  PartDecisionList partDecisions;
  std::shared_ptr<MediaPartDecisionInfo> chosenPart;
  // Copies of the chosen part's reasons.
  DecisionReason directPlayReason;
  DecisionReason transcodeReason;
};
