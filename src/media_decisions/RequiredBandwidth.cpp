// Bandwidth estimates of part and stream decisions, used to rank candidate
// decisions.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "media_decisions/MediaPartDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "media_decisions/SubtitleFormatRules.h"
#include "server_client/MediaAttributes.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

constexpr int32_t kNoEstimate = MediaStreamDecisionInfo::kNotSet;
constexpr int32_t kDummyStreamBandwidth = 40;
constexpr int32_t kSmallestWindow = 5000;

int32_t ClampToEstimate(int64_t value) {
  return value >= kNoEstimate ? kNoEstimate : static_cast<int32_t>(std::max<int64_t>(value, 0));
}

// Twice the bitrate, or no estimate when that does not fit.
int32_t Doubled(int32_t bitrate) { return bitrate <= 1073741823 ? 2 * bitrate : kNoEstimate; }

}  // namespace

int32_t MediaStreamDecisionInfo::requiredBandwidth(int32_t window, int32_t metadataType, int32_t deepAnalysisVersion,
                                                   bool estimateFromFileSize) const {
  if (dummy) return kDummyStreamBandwidth;
  if (decision != kTranscode && stream) {
    int32_t streamBitrate = 0;
    if (estimateFromFileSize && stream->get("bitrate", streamBitrate) && streamBitrate > 0) return streamBitrate;
    // Without an analysis version no list answers: it is not read.
    if (deepAnalysisVersion > 0) {
      const int32_t looked = LookupRequiredBandwidth(metadataType, stream->getView("requiredBandwidths"),
                                                     deepAnalysisVersion, window);
      if (looked != kUnknownRequiredBandwidth) return looked;
    }
  }
  const int32_t b = bitrate;
  if (b < 1) return kNoEstimate;
  const bool subtitle = streamType == kSubtitleStream;
  if (decision == kTranscode) {
    if (b != kNotSet) return b;
    return subtitle ? SubtitleBandwidth(*this) : kNoEstimate;
  }
  if (decision == kCopy && b == kNotSet && subtitle) return SubtitleBandwidth(*this);
  return Doubled(b);
}

int32_t MediaPartDecisionInfo::requiredBandwidth(int32_t window, int32_t metadataType,
                                                 bool estimateFromFileSize) const {
  int32_t version = 0;
  if (!part || !part->get("deepAnalysisVersion", version)) version = 0;

  if (kind == 0 && part) {
    if (estimateFromFileSize) {
      uint64_t size = 0;
      int32_t duration = 0;
      if (part->get("size", size) && size > 0 && part->get("duration", duration) && duration > 0) {
        // Bytes over milliseconds give kbit/s; the product wraps as unsigned
        // arithmetic does, and the result is kept within range.
        const uint64_t estimate = size * 8u / static_cast<uint64_t>(duration);
        return estimate >= static_cast<uint64_t>(kNoEstimate) ? kNoEstimate : static_cast<int32_t>(estimate);
      }
    }
    if (version > 0) {
      const int32_t looked =
          LookupRequiredBandwidth(metadataType, part->getView("requiredBandwidths"), version, window);
      if (looked != kUnknownRequiredBandwidth) return looked;
    }
  }

  // Sum over the streams that are delivered, each over its share of the
  // window.
  bool estimable = true;
  int64_t total = 0;
  // Ranking asks this of every candidate: a part's few streams fit without
  // an allocation.
  boost::container::small_vector<std::pair<const MediaStreamDecisionInfo*, int32_t>, 8> taken;
  taken.reserve(streamDecisions.size());
  for (const auto& decision : streamDecisions) {
    if (!decision) continue;
    const bool delivered = decision->decision == MediaStreamDecisionInfo::kCopy ||
                           decision->decision == MediaStreamDecisionInfo::kTranscode;
    if (!delivered && !(kind == 0 && decision->location != 1)) continue;
    const int32_t need = decision->requiredBandwidth(window, metadataType, version, estimateFromFileSize);
    if (need == kNoEstimate) {
      estimable = false;
      break;
    }
    taken.emplace_back(decision.get(), need);
    total += need;
  }
  if (estimable) {
    if (total == 0) return 0;
    // Without an analysis version a stream's need does not depend on the
    // window, so each share gives the need already summed (none negative).
    if (version <= 0) return ClampToEstimate(total);
    int64_t sum = 0;
    for (const auto& [decision, need] : taken) {
      const int64_t share = std::max<int64_t>(static_cast<int64_t>(need) * window / total, kSmallestWindow);
      sum += decision->requiredBandwidth(ClampToEstimate(share), metadataType, version, estimateFromFileSize);
      if (sum >= kNoEstimate) return kNoEstimate;
    }
    return ClampToEstimate(sum);
  }

  int32_t partBitrate = 0;
  if (!part || !part->get("bitrate", partBitrate) || partBitrate <= 0) return kNoEstimate;
  if (kind != 0) {
    for (const auto& decision : streamDecisions) {
      if (!decision || !decision->stream || decision->decision == MediaStreamDecisionInfo::kCopy) continue;
      int32_t type = 0;
      if (decision->stream->getStreamType(type) && (type == kVideoStream || type == kAudioStream)) {
        return kNoEstimate;
      }
    }
  }
  return Doubled(partBitrate);
}
