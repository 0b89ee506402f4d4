// The ranking of candidate decisions: which of two part decisions serves the
// client better, and the order of a candidate list by it. Used to choose
// among the media versions of an item and among the conversion targets of a
// client profile.
//
// Threading: no state of its own; the decisions compared must not change
// while they are ranked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "media_decisions/MediaPartDecisionInfo.h"

class ClientProfile;
class MediaSettings;
class TarnItem;

// What a comparison needs beside the two decisions. Made for each sort.
struct DecisionRanking {
  // Reads the preference TranscoderCanOnlyRemuxVideo once, for every
  // comparison of this ranking.
  // The three objects are borrowed (each may be null). REQUIRES: they
  // outlive the ranking.
  DecisionRanking(const TarnItem* item, const MediaSettings* settings, int32_t context,
                  const ClientProfile* clientProfile);
  DecisionRanking(const std::shared_ptr<TarnItem>& item, const std::shared_ptr<const MediaSettings>& settings,
                  int32_t context, const std::shared_ptr<const ClientProfile>& clientProfile)
      : DecisionRanking(item.get(), settings.get(), context, clientProfile.get()) {}

  const TarnItem* item = nullptr;
  const MediaSettings* settings = nullptr;
  // 1 streaming, 2 static.
  int32_t context = 1;
  const ClientProfile* clientProfile = nullptr;
  // Video conversion is switched off: output sizes do not count.
  bool canOnlyRemuxVideo = false;
};

// One candidate as a ranking sees it: its decision and what the ranking
// reads of it beyond the decision's own fields (attribute reads, the
// bandwidth estimate), each read when a comparison first needs it and kept
// for the later comparisons of the same ranking.
// REQUIRES: the decision outlives it and does not change meanwhile.
class RankedSide {
 public:
  explicit RankedSide(const MediaPartDecisionInfo& decision) : decision_(&decision) {}
  const MediaPartDecisionInfo& decision() const { return *decision_; }

 private:
  friend struct RankedSideReads;
  const MediaPartDecisionInfo* decision_;
  int64_t sourceArea_ = 0;
  int64_t photoSize_ = 0;
  int32_t bandwidth_ = 0;
  // Which of the values above are read, and the flags read.
  uint8_t read_ = 0;
  bool accessible_ = false;
  bool proxy_ = false;
};

// Which of `a` and `b` wins: the first of a fixed series of tests that
// prefers one side decides (an accessible file; the streams present; not
// refused; no HDR conversion; output size; copied HDR; source over proxy
// media; direct play; video copy; conversion; output size; audio; subtitles;
// source size; bandwidth; position in the item; order of the profile's
// conversion targets). Empty when no test prefers either. This is not a
// strict weak ordering; rank lists with RankDecisions.
// REQUIRES: `a` and `b` are not empty.
std::shared_ptr<MediaPartDecisionInfo> CompareDecisions(const DecisionRanking& ranking,
                                                        const std::shared_ptr<MediaPartDecisionInfo>& a,
                                                        const std::shared_ptr<MediaPartDecisionInfo>& b);

// CompareDecisions as a number: -1 when `a` wins, 1 when `b` wins, 0 when
// neither does.
int CompareDecisionSides(const DecisionRanking& ranking, const MediaPartDecisionInfo& a,
                         const MediaPartDecisionInfo& b);
// The same for sides whose reads are kept between comparisons.
int CompareRankedSides(const DecisionRanking& ranking, RankedSide& a, RankedSide& b);

// Orders `candidates` by a stable merge sort in which an entry goes before
// an earlier one only when it wins against it (`partOf` gives the part
// decision an entry is ranked by). Entries that tie keep their order. Safe
// with a comparison that is not consistent: every entry stays in the list
// exactly once. Each candidate's attributes are read at most once.
template <typename Candidates, typename PartOf>
void RankDecisions(const DecisionRanking& ranking, Candidates& candidates, PartOf partOf) {
  using Entry = typename Candidates::value_type;
  const size_t count = candidates.size();
  if (count < 2) return;
  // Positions into `candidates` are sorted; the entries move once, at the end.
  boost::container::small_vector<RankedSide, 8> sides;
  sides.reserve(count);
  for (const Entry& candidate : candidates) sides.emplace_back(partOf(candidate));
  boost::container::small_vector<size_t, 8> order(count);
  boost::container::small_vector<size_t, 8> buffer(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  for (size_t width = 1; width < count; width *= 2) {
    for (size_t left = 0; left < count; left += 2 * width) {
      const size_t middle = std::min(left + width, count);
      const size_t end = std::min(left + 2 * width, count);
      size_t i = left;
      size_t j = middle;
      size_t out = left;
      while (i < middle && j < end) {
        // The later entry goes first only when it wins.
        if (CompareRankedSides(ranking, sides[order[j]], sides[order[i]]) < 0) {
          buffer[out++] = order[j++];
        } else {
          buffer[out++] = order[i++];
        }
      }
      while (i < middle) buffer[out++] = order[i++];
      while (j < end) buffer[out++] = order[j++];
    }
    order.swap(buffer);
  }
  // Entry `order[k]` goes to place k: each cycle of the permutation is
  // walked once, and a place done points to itself.
  for (size_t start = 0; start < count; ++start) {
    if (order[start] == start) continue;
    Entry held = std::move(candidates[start]);
    size_t place = start;
    while (order[place] != start) {
      const size_t from = order[place];
      candidates[place] = std::move(candidates[from]);
      order[place] = place;
      place = from;
    }
    candidates[place] = std::move(held);
    order[place] = place;
  }
}
